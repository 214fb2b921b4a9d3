// The layout store: theme and the workspace's view choices.
import { create } from 'zustand';
import { readChoice, THEME_KEY, writeStorage } from '../lib/storage';

export type ThemeMode = 'light' | 'dark' | 'system';
export const THEME_MODES = ['light', 'dark', 'system'] as const;

export function nextTheme(t: ThemeMode): ThemeMode {
  return t === 'light' ? 'system' : t === 'system' ? 'dark' : 'light';
}

export function storedTheme(): ThemeMode {
  return readChoice(THEME_KEY, THEME_MODES, 'light');
}

export type EditorView = string;
export type StoryboardLayout = string;

interface AppStore {
  theme: ThemeMode;
  editorView: EditorView;
  storyboardLayout: StoryboardLayout;
  storyboardShotId: number | null;
  toggleTheme: () => void;
  setEditorView: (v: EditorView) => void;
  setStoryboardLayout: (v: StoryboardLayout) => void;
  setStoryboardShotId: (id: number | null) => void;
}

export const useAppStore = /* @__PURE__ */ create<AppStore>((set, get) => ({
  theme: storedTheme(),
  editorView: 'content',
  storyboardLayout: 'studio',
  storyboardShotId: null,
  toggleTheme: () => {
    const theme = nextTheme(get().theme);
    writeStorage(THEME_KEY, theme);
    set({ theme });
  },
  setEditorView: (editorView) => set({ editorView }),
  setStoryboardLayout: (storyboardLayout) => set({ storyboardLayout }),
  setStoryboardShotId: (storyboardShotId) => set({ storyboardShotId }),
}));
