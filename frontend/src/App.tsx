import { useEffect } from 'react';
import { subscribe } from './api/client';
import { CloseBehaviorDialog } from './components/CloseBehaviorDialog';
import { NativeTitleTooltips } from './components/NativeTitleTooltips';
import { PageErrorBoundary } from './components/PageErrorBoundary';
import { useResolvedTheme } from './hooks/useResolvedTheme';
import { AppRouter } from './router';
import { useAppStore } from './store/app';
import { useProjectStore } from './store/project';

type GlobalEvents = typeof import('./lib/globalEvents');
let handlers: GlobalEvents | null = null;
let waiting: ((h: GlobalEvents) => void)[] | null = null;

// The handlers of the shared events, with the progress and AI output stores they fill, are loaded with the
// first such event (nothing streams before the user starts a job); events that arrive meanwhile are handled
// in their order once the handlers are in.
function handle<T>(pick: (h: GlobalEvents) => (payload: T) => void): (payload: T) => void {
  return (payload) => {
    if (handlers) return pick(handlers)(payload);
    if (!waiting) {
      waiting = [];
      import('./lib/globalEvents').then(
        (h) => {
          handlers = h;
          const calls = waiting ?? [];
          waiting = null;
          for (const call of calls) call(h);
        },
        () => (waiting = null),
      );
    }
    waiting.push((h) => pick(h)(payload));
  };
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return !!target.closest('input, textarea') || target.isContentEditable;
}

// The component library's provider (zh-CN, the resolved theme) is not here: it comes with the library, around
// each page, dialog, tooltip and message built on it (src/kit), so the first screen paints without loading it.
export function AppRoot() {
  const mode = useAppStore((s) => s.theme);
  const resolved = useResolvedTheme(mode);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', resolved);
  }, [resolved]);

  useEffect(() => {
    void useProjectStore.getState().restore();
    const stops = [
      subscribe('ai://book-gen', handle((h) => h.onBookGen)),
      subscribe('ai://summary-gen', handle((h) => h.onSummaryGen)),
      subscribe('ai://stream', handle((h) => h.onWorkspaceStream)),
      subscribe('ai://chapter-stream', handle((h) => h.onWorkspaceStream)),
      subscribe('ai://outline-stream', handle((h) => h.onOutlineStream)),
    ];
    const onContextMenu = (e: MouseEvent) => {
      if (!isEditable(e.target)) e.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => {
      stops.forEach((s) => s());
      document.removeEventListener('contextmenu', onContextMenu);
    };
  }, []);

  return (
    <>
      <PageErrorBoundary>
        <CloseBehaviorDialog />
        <AppRouter />
      </PageErrorBoundary>
      <NativeTitleTooltips />
    </>
  );
}
