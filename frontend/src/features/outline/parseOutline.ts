// Reading an outline text into volumes and chapters, line by line, with the same rule as the back end's outline
// import, so the preview counts the chapters that accepting the outline creates. Text streamed in grows at its
// end, so the parser keeps what it read and reads only the lines added since (OutlineParser).

export interface OutlineChapter {
  title: string;
  summary: string;
}

export interface OutlineVolume {
  // Empty for the chapters before any heading (shown as "未分卷").
  name: string;
  chapters: OutlineChapter[];
}

export interface ParsedOutline {
  volumes: OutlineVolume[];
  total: number;
}

// Unicode White_Space: what the back end trims (the ideographic space included).
const WS = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const TRIM = new RegExp(`^[${WS}]+|[${WS}]+$`, 'g');
// An item number: digits, optional blanks, one separator, blanks. Digits without a separator stay in the title.
const ITEM_NUMBER = new RegExp(`^[0-9]+[${WS}]*[.、)）：:][${WS}]*`);
const MAX_VOLUME_HEADING_CHARS = 20;

export const trimWhite = (s: string): string => s.replace(TRIM, '');

// Counts Unicode scalar values (a character beyond the basic plane is one), up to a bound.
function charsAtMost(s: string, max: number): boolean {
  if (s.length <= max) return true;
  if (s.length > 2 * max) return false;
  let n = 0;
  for (const _ of s) if (++n > max) return false;
  return true;
}

function firstBar(s: string, from = 0): number {
  const a = s.indexOf('|', from);
  const b = s.indexOf('｜', from);
  if (a < 0) return b;
  if (b < 0) return a;
  return Math.min(a, b);
}

type Line = { volume: string } | { chapter: OutlineChapter } | null;

// One line: a volume heading, a chapter, or nothing (blank, or no title).
export function parseOutlineLine(raw: string): Line {
  const line = trimWhite(raw);
  if (!line) return null;
  if (line[0] === '#') return { volume: trimWhite(line.replace(/^#+/, '')) };
  if (line[0] === '第' && line.includes('卷') && firstBar(line) < 0 && charsAtMost(line, MAX_VOLUME_HEADING_CHARS)) {
    return { volume: line };
  }
  const rest = line.replace(ITEM_NUMBER, '');
  const bar = firstBar(rest);
  let title = rest;
  let summary = '';
  if (bar >= 0) {
    title = rest.slice(0, bar);
    const after = rest.slice(bar + 1);
    const second = firstBar(after);
    summary = second >= 0 ? after.slice(0, second) : after;
  }
  title = trimWhite(title);
  if (!title) return null;
  return { chapter: { title, summary: trimWhite(summary) } };
}

// Adds one line's volume or chapter; answers the number of chapters added.
function addLine(volumes: OutlineVolume[], raw: string): number {
  const r = parseOutlineLine(raw);
  if (!r) return 0;
  if ('volume' in r) {
    volumes.push({ name: r.volume, chapters: [] });
    return 0;
  }
  if (volumes.length === 0) volumes.push({ name: '', chapters: [] });
  volumes[volumes.length - 1].chapters.push(r.chapter);
  return 1;
}

// Keeps the volumes of the complete lines it has read; a text that only grew is read from its last complete
// line on, any other text from the start.
export class OutlineParser {
  private read = '';
  private volumes: OutlineVolume[] = [];
  private total = 0;

  update(text: string): ParsedOutline {
    if (!text.startsWith(this.read)) {
      this.read = '';
      this.volumes = [];
      this.total = 0;
    }
    const end = text.lastIndexOf('\n') + 1;
    for (let start = this.read.length; start < end; ) {
      const nl = text.indexOf('\n', start);
      this.total += addLine(this.volumes, text.slice(start, nl));
      start = nl + 1;
    }
    if (end > this.read.length) this.read = text.slice(0, end);

    // Answers own their last volume (the only one later lines change), so an earlier answer stays as it was.
    const volumes = this.volumes.slice();
    const n = volumes.length;
    if (n) volumes[n - 1] = { name: volumes[n - 1].name, chapters: volumes[n - 1].chapters.slice() };
    // The line still being written counts as it stands; it is read again once it is complete.
    const added = addLine(volumes, text.slice(end));
    return { volumes, total: this.total + added };
  }
}

export function parseOutline(text: string): ParsedOutline {
  return new OutlineParser().update(text);
}
