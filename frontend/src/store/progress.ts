// Progress of the whole-book and summary jobs, filled from their events and read by the shell (an update
// waits while a book is being written) and the workspace.
import { create } from 'zustand';

export interface GenProgressState {
  running: boolean;
  current: number;
  total: number;
  title: string;
  failed: number;
  skipped: number;
}
interface GenProgressStore extends GenProgressState {
  setProgress: (f: Partial<Pick<GenProgressState, 'current' | 'total' | 'title'>>) => void;
  markFailed: () => void;
  markSkipped: () => void;
  reset: () => void;
}
const initialProgress: GenProgressState = { running: false, current: 0, total: 0, title: '', failed: 0, skipped: 0 };
const progressStore = () =>
  create<GenProgressStore>((set) => ({
    ...initialProgress,
    setProgress: (f) => set((s) => ({ ...s, ...f, running: true })),
    markFailed: () => set((s) => ({ running: true, failed: s.failed + 1 })),
    markSkipped: () => set((s) => ({ running: true, skipped: s.skipped + 1 })),
    reset: () => set({ ...initialProgress }),
  }));
export const useBookGenStore = /* @__PURE__ */ progressStore();
export const useSummaryGenStore = /* @__PURE__ */ progressStore();
