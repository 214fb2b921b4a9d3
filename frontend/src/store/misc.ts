// Small shared stores that outlive the pages that fill them.
import { create } from 'zustand';
import { providerApi } from '../api/providerApi';
import type { ApiProvider, TopicSuggestion } from '../api/types';

interface ProviderStore {
  providers: ApiProvider[];
  setProviders: (p: ApiProvider[]) => void;
}
export const useProviderStore = /* @__PURE__ */ create<ProviderStore>((set) => ({
  providers: [],
  setProviders: (providers) => set({ providers }),
}));

// Asks the back end for the provider list again and hands it to every picker that reads the store; after a save
// that changed providers the list the pickers hold is stale. Only the newest ask's answer is kept.
let providerAsks = 0;
export async function refreshProviders(): Promise<void> {
  const mine = ++providerAsks;
  const list = await providerApi.list();
  if (mine === providerAsks) useProviderStore.getState().setProviders(list);
}

// Among the providers of a kind (all when no kind): the default, else the first enabled, else the first.
export function pickProvider(providers: ApiProvider[], kind?: string): ApiProvider | undefined {
  const list = kind ? providers.filter((p) => p.kind === kind) : providers;
  return list.find((p) => p.is_default) ?? list.find((p) => p.enabled) ?? list[0];
}

export type BibleTab = 'character' | 'worldbuilding' | 'timeline';
interface BibleTabStore {
  tab: BibleTab;
  setTab: (t: BibleTab) => void;
}
export const useBibleTabStore = /* @__PURE__ */ create<BibleTabStore>((set) => ({ tab: 'character', setTab: (tab) => set({ tab }) }));

// What the topic page leaves for the outline page, and the outline page for the story setup page.
export interface TopicPrefs {
  genre?: string;
  length?: string;
}
export interface PendingSetup {
  outlineText: string;
  premise: string;
  genre: string;
}
interface HandoffStore {
  pendingPremise: string | null;
  pendingTopicPrefs: TopicPrefs | null;
  pendingSetup: PendingSetup | null;
  setPendingPremise: (v: string | null) => void;
  setPendingTopicPrefs: (v: TopicPrefs | null) => void;
  setPendingSetup: (v: PendingSetup | null) => void;
}
export const useHandoffStore = /* @__PURE__ */ create<HandoffStore>((set) => ({
  pendingPremise: null,
  pendingTopicPrefs: null,
  pendingSetup: null,
  setPendingPremise: (pendingPremise) => set({ pendingPremise }),
  setPendingTopicPrefs: (pendingTopicPrefs) => set({ pendingTopicPrefs }),
  setPendingSetup: (pendingSetup) => set({ pendingSetup }),
}));

interface TopicStore {
  topics: TopicSuggestion[];
  setTopics: (t: TopicSuggestion[]) => void;
}
export const useTopicStore = /* @__PURE__ */ create<TopicStore>((set) => ({ topics: [], setTopics: (topics) => set({ topics }) }));

// The two job progress rows live apart: the shell reads one of them, and a module the shell imports carries
// every store any page uses from it.
export { useBookGenStore, useSummaryGenStore, type GenProgressState } from './progress';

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

interface ModelOverrideStore {
  imageModel: string;
  videoModel: string;
  ttsModel: string;
  setImageModel: (m: string) => void;
  setVideoModel: (m: string) => void;
  setTtsModel: (m: string) => void;
}
export const useModelOverrideStore = /* @__PURE__ */ create<ModelOverrideStore>((set) => ({
  imageModel: '',
  videoModel: '',
  ttsModel: '',
  setImageModel: (imageModel) => set({ imageModel }),
  setVideoModel: (videoModel) => set({ videoModel }),
  setTtsModel: (ttsModel) => set({ ttsModel }),
}));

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

export { markOnboarded } from '../lib/onboarding';
