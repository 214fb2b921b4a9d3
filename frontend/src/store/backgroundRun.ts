// Tasks that outlive the page that started them: one run per key at a time, its result kept until a visit of
// the page takes it.
import { create } from 'zustand';

export type RunResult = { ok: true; value: unknown; token: number } | { ok: false; error: unknown; token: number };
interface BackgroundRunStore {
  running: Record<string, boolean>;
  results: Record<string, RunResult>;
  run: (key: string, task: () => Promise<unknown>) => void;
  clear: (key: string) => void;
}
export const useBackgroundRunStore = /* @__PURE__ */ create<BackgroundRunStore>((set, get) => ({
  running: {},
  results: {},
  run: (key, task) => {
    if (get().running[key]) return;
    set((s) => ({ running: { ...s.running, [key]: true } }));
    const finish = (r: { ok: true; value: unknown } | { ok: false; error: unknown }) =>
      set((s) => {
        const token = (s.results[key]?.token ?? 0) + 1;
        return {
          results: { ...s.results, [key]: { ...r, token } as RunResult },
          running: { ...s.running, [key]: false },
        };
      });
    Promise.resolve()
      .then(task)
      .then(
        (value) => finish({ ok: true, value }),
        (error) => finish({ ok: false, error }),
      );
  },
  clear: (key) =>
    set((s) => {
      const results = { ...s.results };
      delete results[key];
      return { results };
    }),
}));
