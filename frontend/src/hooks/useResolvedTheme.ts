import { useEffect, useState } from 'react';
import type { ThemeMode } from '../store/app';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

// "system" follows the desktop while the theme stays "system"; fixed themes are used as they are.
export function useResolvedTheme(mode: ThemeMode): 'light' | 'dark' {
  const [dark, setDark] = useState(systemDark);
  useEffect(() => {
    if (mode !== 'system') return;
    let mq: MediaQueryList;
    try {
      mq = window.matchMedia(DARK_QUERY);
    } catch {
      return;
    }
    setDark(mq.matches);
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, [mode]);
  if (mode === 'system') return dark ? 'dark' : 'light';
  return mode;
}
