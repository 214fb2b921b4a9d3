// What the topic page leaves for the outline page, and the outline page for the story setup page, and the topics
// the topic page found (kept for the next visit).
import { create } from 'zustand';
import type { TopicSuggestion } from '../api/types';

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
