// The transport of the loopback harness (`tz-dev serve`): commands as POST /__ipc/<cmd>, shell services as
// POST /__shell/<service>/<op>, events as server-sent events. See transport.ts for the interface.
import { jsonPieces, nextTask } from './longText';
import { harnessAssetUrl, type EventCallback, type ShellEvent, type Transport } from './transport';

const TOKEN_HEADER = 'X-TZ-Token';
const LONG_BODY = 1 << 16;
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
// a save. A body with long texts is made of its pieces (jsonPieces), each turned into bytes on its own. A page
// that is hidden (going away, perhaps) writes it at once: the request must leave before the page is gone.
export function requestBody(args: unknown): string | Blob | Promise<Blob> {
  const paced = typeof document === 'undefined' || document.visibilityState !== 'hidden';
  const json = jsonPieces(args, paced);
  if (typeof json !== 'string') return blobOf(json);
  return json.length > LONG_BODY ? new Blob([json]) : json;
}

async function blobOf(pieces: AsyncIterable<string>): Promise<Blob> {
  const parts: Blob[] = [];
  for await (const piece of pieces) parts.push(new Blob([piece]));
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
