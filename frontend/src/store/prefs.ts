// Preferences kept in local storage: what closing the window means, and automatic revision.
import { create } from 'zustand';
import { AUTO_REVISE_KEY, CLOSE_BEHAVIOR_KEY, readChoice, readStorage, writeStorage } from '../lib/storage';

export type CloseBehavior = 'ask' | 'minimize' | 'exit';
export const CLOSE_BEHAVIORS = ['ask', 'minimize', 'exit'] as const;

export function storedCloseBehavior(): CloseBehavior {
  return readChoice(CLOSE_BEHAVIOR_KEY, CLOSE_BEHAVIORS, 'ask');
}

export function storedAutoRevise(): boolean {
  return readStorage(AUTO_REVISE_KEY) !== '0';
}

interface PrefsStore {
  closeBehavior: CloseBehavior;
  autoRevise: boolean;
  setCloseBehavior: (b: CloseBehavior) => void;
  setAutoRevise: (on: boolean) => void;
}

export const usePrefsStore = /* @__PURE__ */ create<PrefsStore>((set) => ({
  closeBehavior: storedCloseBehavior(),
  autoRevise: storedAutoRevise(),
  setCloseBehavior: (closeBehavior) => {
    writeStorage(CLOSE_BEHAVIOR_KEY, closeBehavior);
    set({ closeBehavior });
  },
  setAutoRevise: (autoRevise) => {
    writeStorage(AUTO_REVISE_KEY, autoRevise ? '1' : '0');
    set({ autoRevise });
  },
}));
