// The writing page's rules, kept free of the view: saving and snapshots, the AI edit operations, job rows, the
// chapter list's groups and the texts derived from them.
import type { ChapterHead, ConflictItem, ReviewItem } from '../../api/types';
import type { GenProgressState } from '../../store/misc';
import { groupByVolume } from '../../lib/volumes';

export const SAVE_DELAY_MS = 800;
export const SNAPSHOT_INTERVAL_MS = 300_000;
export const SNAPSHOT_WORDS = 800;
export const UNTITLED = '未命名章节';
export const NO_CHAPTER = '请先选择章节';
// A save found the chapter changed elsewhere since the editor loaded it: the other text is in the history.
export const OTHER_WRITER_KEPT = '本章在别处被修改过，那边的文字已先存为历史版本（可在「历史版本」找回）';
// A change made elsewhere reached an editor with unsaved edits: they stay, and the other text is kept.
export const CHANGED_ELSEWHERE = '本章刚在别处被修改；你的修改保存时，那边的文字会先存为历史版本';
// The writer deleted the open chapter while its last edits could not be stored: it is not deleted.
export const UNSAVED_NOT_DELETED = '本章的修改未能保存，章节没有删除；请稍后再试';
// The open chapter was deleted elsewhere (an AI client): it moved to the deleted chapters, with or without
// edits the writer had not stored yet, which come back with it.
export const deletedElsewhere = (title: string, keptEdits: boolean): string =>
  keptEdits
    ? `章节「${title}」已在别处被删除（移入回收站）；你未保存的修改已保留，从「已删除的章节」恢复本章后会回到编辑器`
    : `章节「${title}」已在别处被删除（移入回收站），可从「已删除的章节」恢复`;

// The title a chapter is saved under: trimmed, or the untitled name when blank.
export function savedTitle(title: string): string {
  return title.trim() || UNTITLED;
}

export interface SnapshotBaseline {
  at: number;
  words: number;
}

// After a save of `words` words at `now`: whether an automatic snapshot is due (five minutes since the baseline,
// or a change of at least 800 words either way).
export function snapshotDue(baseline: SnapshotBaseline, now: number, words: number): boolean {
  return now - baseline.at >= SNAPSHOT_INTERVAL_MS || Math.abs(words - baseline.words) >= SNAPSHOT_WORDS;
}

// The text after an insertion at its end: two line breaks between, unless the old text is empty or already
// ends with a line break.
export function insertAtEnd(old: string, added: string): string {
  if (old === '' || old.endsWith('\n')) return old + added;
  return `${old}\n\n${added}`;
}

// A range clamped into a text of `length` characters: start into 0..length, end into start..length.
export function clampRange(length: number, start: number, end: number): { start: number; end: number } {
  const s = Math.min(Math.max(0, Math.trunc(start) || 0), length);
  const e = Math.min(Math.max(s, Math.trunc(end) || 0), length);
  return { start: s, end: e };
}

// A selection captured when a generation started, with the text it held then.
export interface CapturedRange {
  start: number;
  end: number;
  text: string;
}

// Where an adopted result goes in the text as it is now: the captured range while it still holds the captured
// text, else the one place the captured text occurs; null when it is gone or occurs more than once (the text
// typed meanwhile moved or changed it, and the old offsets would overwrite other words).
export function locateRange(text: string, range: CapturedRange): { start: number; end: number } | null {
  const { start, end } = clampRange(text.length, range.start, range.end);
  if (end - start === range.text.length && text.slice(start, end) === range.text) return { start, end };
  if (!range.text) return null;
  const first = text.indexOf(range.text);
  if (first < 0 || text.indexOf(range.text, first + 1) >= 0) return null;
  return { start: first, end: first + range.text.length };
}

export const RANGE_MOVED = '原选中文字已改动，结果已插入到正文末尾';

// A captured range as the stream slot keeps it (older slots may hold bare offsets).
export function capturedRange(v: unknown): CapturedRange | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Partial<CapturedRange>;
  if (typeof r.start !== 'number' || typeof r.end !== 'number') return null;
  return { start: r.start, end: r.end, text: typeof r.text === 'string' ? r.text : '' };
}

// "后台生成中 3/10 · 1 章失败 · 第三章" and its bar's percent.
export function jobLine(prefix: string, p: Pick<GenProgressState, 'current' | 'total' | 'failed' | 'title'>): string {
  let line = `${prefix}${p.current}/${p.total}`;
  if (p.failed > 0) line += ` · ${p.failed} 章失败`;
  if (p.title) line += ` · ${p.title}`;
  return line;
}

export function jobPercent(p: Pick<GenProgressState, 'current' | 'total'>): number {
  return p.total > 0 ? Math.round((p.current / p.total) * 100) : 0;
}

// Distinct non-blank volume names of the list, in order, that hold the typed text.
export function volumeSuggestions(chapters: readonly ChapterHead[], typed: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const c of chapters) {
    const v = c.volume.trim();
    if (!v || seen.has(v)) continue;
    seen.add(v);
    if (v.includes(typed.trim())) out.push(v);
  }
  return out;
}

// The list's groups, made once per list: the store keeps the same list across visits of the page and between
// saves that change nothing, and a work of tens of thousands of chapters should not be grouped again each time.
const groupsOf = new WeakMap<readonly ChapterHead[], { volume: string; chapters: ChapterHead[] }[]>();
const orderOf = new WeakMap<readonly ChapterHead[], ChapterHead[]>();

export function volumeGroups(chapters: readonly ChapterHead[]): { volume: string; chapters: ChapterHead[] }[] {
  let groups = groupsOf.get(chapters);
  if (!groups) groupsOf.set(chapters, (groups = groupByVolume(chapters)));
  return groups;
}

// The chapters in the order the sidebar shows them.
function shownOrder(chapters: readonly ChapterHead[]): ChapterHead[] {
  let shown = orderOf.get(chapters);
  if (!shown) orderOf.set(chapters, (shown = volumeGroups(chapters).flatMap((g) => g.chapters)));
  return shown;
}

// The neighbours of a chapter as the sidebar shows the list: grouped by volume, in the order of each volume's
// first chapter.
export function neighbours(chapters: readonly ChapterHead[], id: number | null): { prev: ChapterHead | null; next: ChapterHead | null } {
  const shown = shownOrder(chapters);
  const i = id === null ? -1 : shown.findIndex((c) => c.id === id);
  if (i < 0) return { prev: null, next: null };
  return { prev: shown[i - 1] ?? null, next: shown[i + 1] ?? null };
}

// "12,345": a word count with thousands separators.
export function groupedNumber(n: number): string {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// The panel's hint under the actions.
export function selectionHint(selected: string): string {
  const n = Array.from(selected.trim()).length;
  return n > 0 ? `已选 ${n} 字 · 润色/扩写将针对选中替换` : '提示：润色 / 扩写前请先在正文中选中文字';
}

// Review items handed to the repair as findings.
export function reviewFindings(items: readonly ReviewItem[]): ConflictItem[] {
  return items.map((i) => ({ setting: '', category: i.level, location: i.location, issue: i.issue, suggestion: i.suggestion }));
}

// The colour of a review item's badge.
export function reviewLevelColor(level: string): 'error' | 'warning' | 'brand' {
  if (level.includes('冲突')) return 'error';
  if (level.includes('衔接')) return 'warning';
  return 'brand';
}

// A version's badge: its label and colour variable.
export function versionBadge(source: string): { label: string; color: string } {
  switch (source) {
    case 'ai_chapter':
      return { label: 'AI 整章', color: 'var(--brand)' };
    case 'ai_revise':
      return { label: 'AI 审校', color: 'var(--warning)' };
    case 'auto':
      return { label: '自动', color: 'var(--text-muted)' };
    default:
      return { label: '手动', color: 'var(--success)' };
  }
}

// Rows of the chapter list: a header per volume, then its chapters unless the volume is collapsed.
export type ListRow = { kind: 'volume'; volume: string; count: number; collapsed: boolean } | { kind: 'chapter'; chapter: ChapterHead };

// The rows of groups with no volume collapsed (how the page opens), made once per list.
const openRows = new WeakMap<readonly unknown[], ListRow[]>();

export function listRows(groups: readonly { volume: string; chapters: ChapterHead[] }[], collapsed: ReadonlySet<string>): ListRow[] {
  if (collapsed.size === 0) {
    let rows = openRows.get(groups);
    if (!rows) openRows.set(groups, (rows = makeRows(groups, collapsed)));
    return rows;
  }
  return makeRows(groups, collapsed);
}

function makeRows(groups: readonly { volume: string; chapters: ChapterHead[] }[], collapsed: ReadonlySet<string>): ListRow[] {
  const rows: ListRow[] = [];
  for (const g of groups) {
    const shut = collapsed.has(g.volume);
    rows.push({ kind: 'volume', volume: g.volume, count: g.chapters.length, collapsed: shut });
    if (!shut) for (const chapter of g.chapters) rows.push({ kind: 'chapter', chapter });
  }
  return rows;
}

// Markdown link targets the preview keeps: web and mail addresses only; anything else (javascript:, data:,
// file:, relative paths) leaves the link without a target.
export function safeUrl(url: string): string {
  const u = url.trim();
  return /^(https?:|mailto:)/i.test(u) ? u : '';
}
