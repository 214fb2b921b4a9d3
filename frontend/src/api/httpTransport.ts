// The transport of the loopback harness (`tz-dev serve`): commands as POST /__ipc/<cmd>, shell services as
// POST /__shell/<service>/<op>, events as server-sent events. See transport.ts for the interface.
import { LongText } from './longText';
import { harnessAssetUrl, type EventCallback, type ShellEvent, type Transport } from './transport';

const TOKEN_HEADER = 'X-TZ-Token';
const LONG_BODY = 1 << 16;
// Strings longer than this are written into the body in slices.
const LONG_TEXT = 1 << 16;
const TEXT_SLICE = 1 << 14;

// Answers of the harness: 200 with {"ok":true,"data":...} or {"ok":false,"error":...}.
async function readEnvelope(resp: Response): Promise<unknown> {
  let body: unknown;
  try {
    body = await resp.json();
  } catch {
    throw `HTTP ${resp.status}`;
  }
  const env = body as { ok?: boolean; data?: unknown; error?: unknown };
  if (resp.ok && env && env.ok === true) return env.data ?? null;
  if (env && 'error' in env) throw env.error;
  throw `HTTP ${resp.status}`;
}

// The JSON of a call's arguments as a request body. A long body goes as a blob: Chromium's fetch turns a string
// body into bytes on the page's thread, which for a chapter of millions of characters held the page for seconds
// a save. Its long strings are escaped and turned into bytes a slice at a time, each slice in a task of a few
// milliseconds, so the page answers keys and draws while a long chapter's save is being written. A page that
// is hidden (going away, perhaps) writes it at once: the request must leave before the page is gone.
export function requestBody(args: unknown): string | Blob | Promise<Blob> {
  const long: (string | LongText)[] = [];
  // Stands for a long text in the JSON of the rest; random, so no text of the caller's can match it.
  const mark = `tz-long-text-${Math.random().toString(36).slice(2)}-`;
  // Long texts are taken out before the rest is written (a long text's own JSON would be its whole string).
  const marked = (v: unknown): unknown => {
    if (v instanceof LongText || (typeof v === 'string' && v.length > LONG_TEXT)) {
      long.push(v);
      return mark + (long.length - 1);
    }
    if (Array.isArray(v)) return v.map(marked);
    if (v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) {
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v)) out[k] = marked(x);
      return out;
    }
    return v;
  };
  const json = JSON.stringify(marked(args));
  if (long.length === 0) return json.length > LONG_BODY ? new Blob([json]) : json;
  const sliced = typeof document === 'undefined' || document.visibilityState !== 'hidden';
  return slicedBody(json, mark, long, sliced);
}

async function slicedBody(json: string, mark: string, long: (string | LongText)[], sliced: boolean): Promise<Blob> {
  const parts: (string | Blob)[] = [];
  let from = 0;
  let sliceStart = performance.now();
  for (let i = 0; i < long.length; i++) {
    const quoted = JSON.stringify(mark + i);
    const at = json.indexOf(quoted, from);
    parts.push(json.slice(from, at), '"');
    from = at + quoted.length;
    const text = long[i];
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + TEXT_SLICE, text.length);
      let piece = text.slice(start, end);
      // A pair of surrogates stays in one slice (apart, each would be escaped as a lone one).
      const last = piece.charCodeAt(piece.length - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) piece = text.slice(start, ++end);
      const escaped = JSON.stringify(piece);
      parts.push(new Blob([escaped.slice(1, -1)]));
      start = end;
      if (sliced && performance.now() - sliceStart > SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
    }
    parts.push('"');
  }
  parts.push(json.slice(from));
  return new Blob(parts);
}

export function httpTransport(token: string, origin = ''): Transport {
  const post = async (path: string, args: Record<string, unknown>) => {
    const body = requestBody(args);
    const resp = await fetch(origin + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: body instanceof Promise ? await body : body,
    });
    return readEnvelope(resp);
  };

  // One event stream per page; handlers are kept per event name. The stream is read with fetch rather than
  // EventSource: a browser hands every event of a received block to EventSource in one task, so a burst of
  // thousands of streamed pieces would hold the page for as long as they all take. Here the events are handed
  // out in order in slices of a few milliseconds, each slice its own task, as the window delivers them.
  const handlers = new Map<string, Set<EventCallback>>();
  let opened: Promise<void> | null = null;
  let nextId = 1;
  const deliver = (data: string) => {
    let parsed: { event?: string; payload?: unknown };
    try {
      parsed = JSON.parse(data);
    } catch {
      return;
    }
    if (!parsed.event) return;
    const set = handlers.get(parsed.event);
    if (!set) return;
    const ev: ShellEvent = { event: parsed.event, id: nextId++, payload: parsed.payload ?? null };
    for (const cb of [...set]) {
      try {
        cb(ev);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const ensureSource = (): Promise<void> => {
    if (opened) return opened;
    opened = new Promise<void>((resolve) => {
      void readEvents(`${origin}/__events?token=${encodeURIComponent(token)}`, resolve, deliver);
    });
    return opened;
  };

  return {
    name: 'http',
    invoke: (cmd, args) => post(`/__ipc/${encodeURIComponent(cmd)}`, args),
    listen: async (event, cb) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(cb);
      await ensureSource();
      return () => {
        handlers.get(event)?.delete(cb);
      };
    },
    service: (service, op, args) =>
      post(`/__shell/${encodeURIComponent(service)}/${encodeURIComponent(op)}`, args ?? {}),
    convertFileSrc: (path) => harnessAssetUrl(path, token, origin),
  };
}


const SLICE_MS = 8;
const RETRY_MS = 1000;

// Lets the browser run other tasks (input, drawing) before going on.
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });
}

const NEWLINE = 10;

// Where the first "\n\n" at or after `from` starts, or -1.
function blankLine(bytes: Uint8Array, from: number): number {
  for (let i = bytes.indexOf(NEWLINE, from); i >= 0; i = bytes.indexOf(NEWLINE, i + 1)) {
    if (bytes[i + 1] === NEWLINE) return i;
  }
  return -1;
}

function joinBytes(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

// Reads the server-sent events of `url` for the life of the page, reconnecting after a failure. `opened` is
// called once the first connection answers or fails (a stream that cannot open leaves listeners registered but
// silent, as a missing shell would).
async function readEvents(url: string, opened: () => void, deliver: (data: string) => void): Promise<void> {
  for (;;) {
    try {
      const resp = await fetch(url, { headers: { Accept: 'text/event-stream' }, cache: 'no-store' });
      opened();
      if (!resp.ok || !resp.body) throw new Error(`HTTP ${resp.status}`);
      // The bytes are cut into events first and each event decoded on its own: a block of a burst can hold a
      // megabyte of events, and decoding it at once would hold the page as long. An event ends at a blank line,
      // and a newline byte is never part of a longer UTF-8 sequence.
      const reader = resp.body.getReader();
      const decoder = new TextDecoder();
      let rest: Uint8Array = new Uint8Array(0);
      let sliceStart = performance.now();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const bytes = rest.length ? joinBytes(rest, value) : value;
        // The harness writes each event as one "data:" line and a blank line; ": keep-alive" blocks carry none.
        let from = 0;
        for (let end = blankLine(bytes, 0); end >= 0; end = blankLine(bytes, from)) {
          const block = decoder.decode(bytes.subarray(from, end));
          from = end + 2;
          if (block.startsWith('data:')) deliver(block.slice(block[5] === ' ' ? 6 : 5));
          if (performance.now() - sliceStart > SLICE_MS) {
            await nextTask();
            sliceStart = performance.now();
          }
        }
        rest = bytes.slice(from);
      }
    } catch {
      opened();
    }
    await new Promise((r) => setTimeout(r, RETRY_MS));
  }
}
