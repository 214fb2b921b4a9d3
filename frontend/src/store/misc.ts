// The small shared stores, each in a file of its own, under one name for the modules that take several.
export { pickProvider, useProviderStore, useVoiceStore } from './providers';
export { useBibleTabStore, type BibleTab } from './bibleTab';
export { useHandoffStore, useTopicStore, type PendingSetup, type TopicPrefs } from './handoff';
export { useBookGenStore, useSummaryGenStore, type GenProgressState } from './progress';
export { useBusyStore } from './busy';
export { useModelOverrideStore } from './modelOverride';
export { useBackgroundRunStore, type RunResult } from './backgroundRun';
