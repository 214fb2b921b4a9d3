// AI output slots fed by the stream events, and the storyboard generation run.
import { create } from 'zustand';
import { aiApi, errorCode, reportError, storyboardApi } from '../api';
import type { StoryboardGenRequest } from '../api/types';
import { message } from '../lib/feedback';

export interface WorkspaceSlot {
  generating: boolean;
  output: string;
  mode: string;
  action: string;
  reviseRange: unknown;
  chapterId: number | null;
  revising: boolean;
  // Why the last run failed; kept until the next run starts or the output is adopted or cleared.
  error: string;
}
export interface OutlineSlot {
  generating: boolean;
  output: string;
}
// What a run keeps of the outline it replaces: the outline shown when it started (shown until the run's first
// piece arrives, and put back when the run fails), and the outline as the last finished run left it, so that
// edits made by hand since can be told apart.
export interface OutlineKept {
  previous: string;
  fresh: boolean;
  generated: string;
}

interface AiOutputStore {
  workspace: WorkspaceSlot;
  outline: OutlineSlot;
  outlineKept: OutlineKept;
  startWorkspace: (f: { mode: string; action: string; reviseRange?: unknown; chapterId?: number | null }) => void;
  appendWorkspace: (text: string) => void;
  finishWorkspace: (text: string) => void;
  failWorkspace: (error?: string) => void;
  markWorkspaceRevising: () => void;
  setWorkspaceOutput: (text: string) => void;
  clearWorkspace: () => void;
  startOutline: () => void;
  appendOutline: (text: string) => void;
  finishOutline: (text?: string) => void;
  // Answers whether the outline from before the run was put back.
  failOutline: () => boolean;
  setOutlineOutput: (text: string) => void;
}

const initialWorkspace: WorkspaceSlot = {
  generating: false,
  output: '',
  mode: 'snippet',
  action: '续写',
  reviseRange: null,
  chapterId: null,
  revising: false,
  error: '',
};

export const useAiOutputStore = /* @__PURE__ */ create<AiOutputStore>((set, get) => ({
  workspace: { ...initialWorkspace },
  outline: { generating: false, output: '' },
  outlineKept: { previous: '', fresh: false, generated: '' },
  startWorkspace: (f) =>
    set((s) => ({
      workspace: {
        ...s.workspace,
        generating: true,
        output: '',
        revising: false,
        error: '',
        mode: f.mode,
        action: f.action,
        reviseRange: f.reviseRange ?? null,
        chapterId: f.chapterId ?? null,
      },
    })),
  appendWorkspace: (text) =>
    set((s) => (s.workspace.generating ? { workspace: { ...s.workspace, output: s.workspace.output + text } } : s)),
  finishWorkspace: (text) =>
    set((s) => ({
      workspace: { ...s.workspace, generating: false, revising: false, error: '', output: text ? text : s.workspace.output },
    })),
  failWorkspace: (error) =>
    set((s) => ({ workspace: { ...s.workspace, generating: false, revising: false, error: error || s.workspace.error } })),
  markWorkspaceRevising: () => set((s) => ({ workspace: { ...s.workspace, revising: true } })),
  setWorkspaceOutput: (output) => set((s) => ({ workspace: { ...s.workspace, output } })),
  clearWorkspace: () => set((s) => ({ workspace: { ...s.workspace, output: '', generating: false, revising: false, error: '' } })),
  startOutline: () =>
    set((s) => ({
      outline: { generating: true, output: s.outline.output },
      outlineKept: { ...s.outlineKept, previous: s.outline.output, fresh: true },
    })),
  // The first piece of a run replaces the outline it started from.
  appendOutline: (text) =>
    set((s) => {
      if (!s.outline.generating) return s;
      const base = s.outlineKept.fresh ? '' : s.outline.output;
      return { outline: { ...s.outline, output: base + text }, outlineKept: { ...s.outlineKept, fresh: false } };
    }),
  // The run's own answer, when given, is the outline: streamed pieces of any other run that came meanwhile
  // are not part of it.
  finishOutline: (text) =>
    set((s) => {
      const output = text === undefined ? s.outline.output : text;
      return { outline: { generating: false, output }, outlineKept: { previous: '', fresh: false, generated: output } };
    }),
  // A failed run gives back the outline it started from; with none, what arrived so far stays.
  failOutline: () => {
    const { outline, outlineKept } = get();
    const restore = outlineKept.previous.trim() !== '';
    set({
      outline: { generating: false, output: restore ? outlineKept.previous : outline.output },
      outlineKept: { ...outlineKept, previous: '', fresh: false },
    });
    return restore;
  },
  // An edit made before the run's first piece is part of the outline the run would give back.
  setOutlineOutput: (output) =>
    set((s) => ({
      outline: { ...s.outline, output },
      outlineKept: s.outline.generating && s.outlineKept.fresh ? { ...s.outlineKept, previous: output } : s.outlineKept,
    })),
}));

interface StoryboardGenStore {
  generatingChapterId: number | null;
  completed: { chapterId: number; token: number } | null;
  start: (f: { providerId?: number | null; projectId: number; chapterId: number }) => void;
  // Ends the running generation: the back end stops asking the model and nothing is saved.
  stop: () => void;
  clearCompleted: () => void;
}

export const useStoryboardGenStore = /* @__PURE__ */ create<StoryboardGenStore>((set, get) => ({
  generatingChapterId: null,
  completed: null,
  start: ({ providerId, projectId, chapterId }) => {
    if (get().generatingChapterId !== null) {
      message().warning('已有分镜在后台生成中，请稍候');
      return;
    }
    set({ generatingChapterId: chapterId });
    const request: StoryboardGenRequest = { project_id: projectId, chapter_id: chapterId };
    if (providerId !== undefined && providerId !== null) request.provider_id = providerId;
    (async () => {
      try {
        const drafts = await aiApi.generateStoryboard(request);
        if (!drafts || drafts.length === 0) {
          message().info('未拆出分镜，可补充本章正文后重试');
        } else {
          const saved = await storyboardApi.saveFromDraft(projectId, chapterId, drafts, true);
          const token = (get().completed?.token ?? 0) + 1;
          set({ completed: { chapterId, token } });
          message().success(`已生成 ${saved.length} 个分镜`);
        }
      } catch (e) {
        if (errorCode(e) === 'CANCELLED') message().info('已停止拆分镜，本章分镜未改动');
        else reportError(e, { dialogs: false });
      } finally {
        if (get().generatingChapterId === chapterId) set({ generatingChapterId: null });
      }
    })();
  },
  stop: () => {
    const chapterId = get().generatingChapterId;
    // A stop that does not reach the back end says so: the run goes on.
    if (chapterId !== null) void aiApi.cancelStoryboard(chapterId).catch((e) => reportError(e, { dialogs: false }));
  },
  clearCompleted: () => set({ completed: null }),
}));
