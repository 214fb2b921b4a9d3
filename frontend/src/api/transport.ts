// How the page reaches the back end. Two implementations share one small interface:
//  - `ipc`: the desktop window, through the page API the window shell injects as `window.__TZ__`;
//  - `http`: the loopback harness (`tz-dev serve`), commands as POST /__ipc/<cmd>, events as server-sent events.
// What each side expects of the other is written down in README.md beside this file.

import { jsonPieces } from './longText';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface Transport {
  readonly name: 'ipc' | 'http' | 'none';
  // Calls a back-end command. Resolves with its JSON result; rejects with the error value as received
  // (a CommandError object, or a plain string when the call never reached a command body).
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Subscribes to a back-end event; resolves once the subscription is in place.
  listen(event: string, cb: EventCallback): Promise<Unlisten>;
  // Calls one operation of a built-in shell service (window, process, dialog, opener, path, app, updater).
  service(service: string, op: string, args?: Record<string, unknown>): Promise<unknown>;
  // The URL under which the page can load an absolute file path of the data folder.
  convertFileSrc(path: string): string;
}

// The page API that the window shell injects as `window.__TZ__` (only the members this interface uses).
export interface TzPageApi {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // A call given its arguments' JSON: whole, or in pieces that the window writes into the call one at a time.
  invokeJson?(cmd: string, json: string | AsyncIterable<string>): Promise<unknown>;
  listen(event: string, cb: EventCallback): Promise<Unlisten>;
  convertFileSrc(path: string): string;
  window: Record<string, (...args: unknown[]) => Promise<unknown>>;
  dialog: Record<string, (...args: unknown[]) => Promise<unknown>>;
  opener: Record<string, (...args: unknown[]) => Promise<unknown>>;
  process: Record<string, (...args: unknown[]) => Promise<unknown>>;
  path: Record<string, (...args: unknown[]) => Promise<unknown>>;
  app: Record<string, (...args: unknown[]) => Promise<unknown>>;
  updater?: Record<string, (...args: unknown[]) => Promise<unknown>>;
}

declare global {
  interface Window {
    __TZ__?: TzPageApi;
  }
}

// The asset scheme form: host localhost, the absolute path as one encoded URL component.
export function assetUrl(path: string, base = 'asset://localhost/'): string {
  return base + encodeURIComponent(path);
}

// Maps a service operation onto the shell's page API; the argument objects are those of the http form.
export function callPageApi(api: TzPageApi, service: string, op: string, args: Record<string, unknown>): Promise<unknown> {
  const group = (api as unknown as Record<string, Record<string, (...a: unknown[]) => Promise<unknown>> | undefined>)[
    service
  ];
  const fn = group?.[op];
  if (typeof fn !== 'function') return Promise.reject(`shell operation ${service}.${op} is not available`);
  const call = (...a: unknown[]) => Promise.resolve().then(() => fn.apply(group, a));
  if (service === 'path' && op === 'join') return call(...((args.parts as string[]) ?? []));
  if (service === 'dialog' && op === 'message') {
    const { message, ...rest } = args;
    return call(message, rest);
  }
  if (service === 'dialog') return call(args);
  if (service === 'process' && op === 'exit') return call(args.code ?? 0);
  if (service === 'opener' && op === 'openUrl') return call(args.url, args.with);
  if (service === 'opener' && op === 'revealItemInDir') return call(args.path);
  return call();
}

export function ipcTransport(api: TzPageApi): Transport {
  return {
    name: 'ipc',
    // Arguments with long texts go in pieces, written a slice per task.
    invoke: (cmd, args) => {
      if (!api.invokeJson) return api.invoke(cmd, args);
      const paced = typeof document === 'undefined' || document.visibilityState !== 'hidden';
      return api.invokeJson(cmd, jsonPieces(args, paced));
    },
    listen: (event, cb) => api.listen(event, cb),
    service: (service, op, args) => callPageApi(api, service, op, args ?? {}),
    convertFileSrc: (path) => (api.convertFileSrc ? api.convertFileSrc(path) : assetUrl(path)),
  };
}

const TOKEN_STORAGE = 'tz-dev.token';

// The per-run token of the harness comes with the start URL (?token=...) and is kept for reloads of the tab.
export function harnessToken(loc: Location = window.location): string {
  const fromUrl = new URLSearchParams(loc.search).get('token');
  try {
    if (fromUrl) sessionStorage.setItem(TOKEN_STORAGE, fromUrl);
    return fromUrl ?? sessionStorage.getItem(TOKEN_STORAGE) ?? '';
  } catch {
    return fromUrl ?? '';
  }
}

// Files of the data folder through the harness.
export function harnessAssetUrl(path: string, token: string, origin = ''): string {
  return `${origin}/__asset/${encodeURIComponent(path)}?token=${encodeURIComponent(token)}`;
}

// The harness's transport serves only browser tests under tz-dev serve, never the window: it is loaded with
// the first call instead of with the first screen.
function deferredHttpTransport(token: string): Transport {
  let loaded: Promise<Transport> | null = null;
  const real = () => (loaded ??= import('./httpTransport').then((m) => m.httpTransport(token)));
  return {
    name: 'http',
    invoke: (cmd, args) => real().then((t) => t.invoke(cmd, args)),
    listen: (event, cb) => real().then((t) => t.listen(event, cb)),
    service: (service, op, args) => real().then((t) => t.service(service, op, args)),
    convertFileSrc: (path) => harnessAssetUrl(path, token),
  };
}

// Without any back end (a plain browser on the built files) every call is refused as a shell refusal would be.
export function noTransport(): Transport {
  const refuse = () => Promise.reject('no back end available');
  return {
    name: 'none',
    invoke: refuse,
    listen: async () => () => {},
    service: refuse,
    convertFileSrc: (path) => assetUrl(path),
  };
}

let current: Transport | null = null;

export function transport(): Transport {
  if (current) return current;
  if (typeof window !== 'undefined' && window.__TZ__) current = ipcTransport(window.__TZ__);
  else if (typeof window !== 'undefined' && window.location.protocol.startsWith('http')) {
    current = deferredHttpTransport(harnessToken());
  } else current = noTransport();
  return current;
}

// Tests swap the transport in.
export function setTransport(t: Transport | null): void {
  current = t;
}
