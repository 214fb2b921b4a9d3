// Local storage of the interface's own settings. A storage that cannot be read or written is ignored.
export const THEME_KEY = 'tessalycomic.theme';
export const CLOSE_BEHAVIOR_KEY = 'tessalycomic.closeBehavior';
export const AUTO_REVISE_KEY = 'tessalycomic.autoRevise';

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: defaults apply next time
  }
}

// A stored value outside its list counts as absent.
export function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const v = readStorage(key);
  return v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}
