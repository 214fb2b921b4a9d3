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
}
export interface OutlineSlot {
  generating: boolean;
  output: string;
}

interface AiOutputStore {
  workspace: WorkspaceSlot;
  outline: OutlineSlot;
  startWorkspace: (f: { mode: string; action: string; reviseRange?: unknown; chapterId?: number | null }) => void;
  appendWorkspace: (text: string) => void;
  finishWorkspace: (text: string) => void;
  failWorkspace: () => void;
  markWorkspaceRevising: () => void;
  setWorkspaceOutput: (text: string) => void;
  clearWorkspace: () => void;
  startOutline: () => void;
  appendOutline: (text: string) => void;
  finishOutline: (text?: string) => void;
  failOutline: () => void;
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
};

export const useAiOutputStore = /* @__PURE__ */ create<AiOutputStore>((set) => ({
  workspace: { ...initialWorkspace },
  outline: { generating: false, output: '' },
  startWorkspace: (f) =>
    set((s) => ({
      workspace: {
        ...s.workspace,
        generating: true,
        output: '',
        revising: false,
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
      workspace: { ...s.workspace, generating: false, revising: false, output: text ? text : s.workspace.output },
    })),
  failWorkspace: () => set((s) => ({ workspace: { ...s.workspace, generating: false, revising: false } })),
  markWorkspaceRevising: () => set((s) => ({ workspace: { ...s.workspace, revising: true } })),
  setWorkspaceOutput: (output) => set((s) => ({ workspace: { ...s.workspace, output } })),
  clearWorkspace: () => set((s) => ({ workspace: { ...s.workspace, output: '', generating: false, revising: false } })),
  startOutline: () => set({ outline: { generating: true, output: '' } }),
  appendOutline: (text) =>
    set((s) => (s.outline.generating ? { outline: { ...s.outline, output: s.outline.output + text } } : s)),
  // The run's own answer, when given, is the outline: streamed pieces of any other run that came meanwhile
  // are not part of it.
  finishOutline: (text) =>
    set((s) => ({ outline: { generating: false, output: text === undefined ? s.outline.output : text } })),
  failOutline: () => set((s) => ({ outline: { ...s.outline, generating: false } })),
  setOutlineOutput: (output) => set((s) => ({ outline: { ...s.outline, output } })),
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
    if (chapterId !== null) void aiApi.cancelStoryboard(chapterId).catch(() => {});
  },
  clearCompleted: () => set({ completed: null }),
}));
