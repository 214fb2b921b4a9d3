// Base operations of the page API: commands, events, file URLs and the shell services the shell itself calls
// (window, process, updater, version).
import type { EventName, Events } from './events';
import { transport, type EventCallback, type Unlisten } from './transport';
import type { DownloadEvent, UpdateInfo } from './types';

type Args = Record<string, unknown>;

// Keys whose value is undefined are left out; wrappers that must send null pass null explicitly.
function clean(args: Args | undefined): Args {
  const out: Args = {};
  if (!args) return out;
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

export function invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
  return transport().invoke(cmd, clean(args)) as Promise<T>;
}

export function listen<E extends EventName>(event: E, handler: EventCallback<Events[E]>): Promise<Unlisten> {
  return transport().listen(event, handler as EventCallback);
}

// Registers a listener from a component. Call at mount; call the returned function at unmount. A registration
// that completes after the unmount is removed at once and its handler never runs after the unmount.
export function subscribe<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void {
  let mounted = true;
  let unlisten: Unlisten | null = null;
  listen(event, (e) => {
    if (mounted) handler(e.payload);
  }).then(
    (fn) => {
      if (mounted) unlisten = fn;
      else fn();
    },
    () => {},
  );
  return () => {
    mounted = false;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

export function convertFileSrc(path: string): string {
  return transport().convertFileSrc(path);
}

// One operation of a shell service; the pages' own services (dialogs, opener, paths) are in pageServices.ts.
export function service<T = unknown>(name: string, op: string, args?: Args): Promise<T> {
  return transport().service(name, op, clean(args)) as Promise<T>;
}

// Emitted by the shell after every resize of the window.
export const WINDOW_RESIZED = 'tz://resize' satisfies EventName;

export const appWindow = {
  minimize: () => service<null>('window', 'minimize'),
  toggleMaximize: () => service<null>('window', 'toggleMaximize'),
  isMaximized: () => service<boolean>('window', 'isMaximized'),
  close: () => service<null>('window', 'close'),
  hide: () => service<null>('window', 'hide'),
  startDragging: () => service<null>('window', 'startDragging'),
  onResized: (cb: () => void) => listen(WINDOW_RESIZED, () => cb()),
};

export const processApi = {
  exit: (code = 0) => service<null>('process', 'exit', { code }),
  relaunch: () => service<null>('process', 'relaunch'),
};

export function getVersion(): Promise<string> {
  return service<string>('app', 'getVersion');
}

export const updaterService = {
  check: () => service<UpdateInfo | null>('updater', 'check'),
  // Progress arrives as events while the download runs.
  download: async (onEvent: (e: DownloadEvent) => void) => {
    const stop = await listen('tz://update-progress', (e) => onEvent(e.payload));
    try {
      await service<null>('updater', 'download');
    } finally {
      stop();
    }
  },
  install: () => service<null>('updater', 'install'),
  // Ends a running download; its call then fails with the back end's cancel text.
  cancel: () => service<null>('updater', 'cancel'),
};
