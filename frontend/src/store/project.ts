// The current work and the chapters of the workspace.
import { create } from 'zustand';
import { configApi, projectApi } from '../api/coreApi';
import type { ChapterHead, Project } from '../api/types';
import { startupConfig } from '../lib/startupConfig';

// Remembers the last work in the background; failures do not matter.
export function rememberLastProject(id: number | null): void {
  const p = id === null ? configApi.delete('last_project_id') : configApi.set('last_project_id', String(id));
  p.catch(() => {});
}

const RESTORE_TIMEOUT_MS = 8000;

function withTimeout<T>(p: Promise<T>, ms = RESTORE_TIMEOUT_MS): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('恢复上次作品超时')), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

interface ProjectStore {
  currentProjectId: number | null;
  currentProject: Project | null;
  restored: boolean;
  setCurrentProject: (p: Project | null) => void;
  clearCurrentProject: () => void;
  restore: () => Promise<void>;
}

let restoreStarted = false;
// Counts the user's own choices of the current work (picking or leaving one).
let userChoices = 0;

export const useProjectStore = /* @__PURE__ */ create<ProjectStore>((set) => ({
  currentProjectId: null,
  currentProject: null,
  restored: false,
  setCurrentProject: (p) => {
    userChoices += 1;
    set({ currentProject: p, currentProjectId: p ? p.id : null });
    rememberLastProject(p ? p.id : null);
  },
  clearCurrentProject: () => {
    userChoices += 1;
    set({ currentProject: null, currentProjectId: null });
    rememberLastProject(null);
  },
  restore: async () => {
    if (restoreStarted) return;
    restoreStarted = true;
    const choicesBefore = userChoices;
    try {
      const raw = await withTimeout(startupConfig('last_project_id'));
      const id = Number(raw);
      if (raw !== '' && Number.isFinite(id) && id > 0) {
        const project = await withTimeout(projectApi.get(id));
        // A work the user chose (or left) while this was loading wins over the remembered one.
        if (userChoices === choicesBefore) set({ currentProject: project, currentProjectId: project.id });
      }
    } catch {
      // no current work
    } finally {
      set({ restored: true });
    }
  },
}));

// The work's chapters as the writing page lists them: their heads, without text (the open chapter's text is the
// editor's).
interface ChapterStore {
  chapters: ChapterHead[];
  currentChapterId: number | null;
  currentChapter: ChapterHead | null;
  setChapters: (c: ChapterHead[]) => void;
  setCurrentChapter: (c: ChapterHead | null) => void;
  patchChapter: (id: number, fields: Partial<ChapterHead>) => void;
  clear: () => void;
}

export const useChapterStore = /* @__PURE__ */ create<ChapterStore>((set) => ({
  chapters: [],
  currentChapterId: null,
  currentChapter: null,
  setChapters: (chapters) => set({ chapters }),
  setCurrentChapter: (c) => set({ currentChapter: c, currentChapterId: c ? c.id : null }),
  // A patch that changes nothing keeps the list as it is: everything derived from a long list is made again
  // only when it changed.
  patchChapter: (id, fields) =>
    set((s) => {
      const at = s.chapters.findIndex((c) => c.id === id);
      const differs = (c: ChapterHead | null | undefined) =>
        !!c && (Object.keys(fields) as (keyof ChapterHead)[]).some((k) => c[k] !== fields[k]);
      const current = s.currentChapter && s.currentChapter.id === id ? s.currentChapter : null;
      if (!differs(s.chapters[at]) && !differs(current)) return s;
      let chapters = s.chapters;
      if (at >= 0) {
        chapters = [...s.chapters];
        chapters[at] = { ...chapters[at], ...fields };
      }
      return { chapters, currentChapter: current ? { ...current, ...fields } : s.currentChapter };
    }),
  clear: () => set({ chapters: [], currentChapterId: null, currentChapter: null }),
}));
