// Actions running under a key (a character's portrait, a shot's picture): a page shown again sees them still
// running.
import { create } from 'zustand';

interface BusyStore {
  active: Record<string, true>;
  begin: (key: string) => void;
  end: (key: string) => void;
}
export const useBusyStore = /* @__PURE__ */ create<BusyStore>((set) => ({
  active: {},
  begin: (key) => set((s) => ({ active: { ...s.active, [key]: true } })),
  end: (key) =>
    set((s) => {
      const active = { ...s.active };
      delete active[key];
      return { active };
    }),
}));
