// A long text handed to a command without being made into one string: the transports write it into the call
// a slice at a time (jsonPieces), and any other way of sending arguments as JSON gets the whole text. The
// editor's document is such a source (it is never changed in place, so a save that is written later still
// sends the text it was started with).
export interface TextSource {
  readonly length: number;
  sliceString(from: number, to?: number): string;
  toString(): string;
}

export class LongText {
  constructor(readonly source: TextSource) {}

  get length(): number {
    return this.source.length;
  }

  slice(from: number, to: number): string {
    return this.source.sliceString(from, to);
  }

  toString(): string {
    return this.source.toString();
  }

  toJSON(): string {
    return this.source.toString();
  }
}

// Strings longer than this are written a slice at a time.
export const LONG_TEXT = 1 << 16;
const TEXT_SLICE = 1 << 14;
const SLICE_MS = 8;

// The JSON of a call's arguments in pieces when they hold long texts, or else whole as one string. Making the JSON of a chapter of millions of characters, and turning it into bytes,
// held the page for a second a save. Here its long strings are escaped a slice at a time, and the pieces are
// made in tasks of a few milliseconds, so the page answers keys and draws while a long chapter's save is being
// written. `paced` false writes them at once (a page going away: the call must leave before it is gone).
export function jsonPieces(args: unknown, paced = true): AsyncIterable<string> | string {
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
  return long.length === 0 ? json : pieces(json, mark, long, paced);
}

async function* pieces(json: string, mark: string, long: (string | LongText)[], paced: boolean): AsyncGenerator<string> {
  let from = 0;
  let sliceStart = performance.now();
  for (let i = 0; i < long.length; i++) {
    const quoted = JSON.stringify(mark + i);
    const at = json.indexOf(quoted, from);
    yield json.slice(from, at) + '"';
    from = at + quoted.length;
    const text = long[i];
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + TEXT_SLICE, text.length);
      let piece = text.slice(start, end);
      // A pair of surrogates stays in one slice (apart, each would be escaped as a lone one).
      const last = piece.charCodeAt(piece.length - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) piece = text.slice(start, ++end);
      yield JSON.stringify(piece).slice(1, -1);
      start = end;
      if (paced && performance.now() - sliceStart > SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
    }
    yield '"';
  }
  yield json.slice(from);
}

// Lets the browser run other tasks (input, drawing) before going on.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });
}
