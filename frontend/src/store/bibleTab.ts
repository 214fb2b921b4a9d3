// The story bible's open tab, kept while the writer visits other pages.
import { create } from 'zustand';

export type BibleTab = 'character' | 'worldbuilding' | 'timeline';
interface BibleTabStore {
  tab: BibleTab;
  setTab: (t: BibleTab) => void;
}
export const useBibleTabStore = /* @__PURE__ */ create<BibleTabStore>((set) => ({ tab: 'character', setTab: (tab) => set({ tab }) }));
