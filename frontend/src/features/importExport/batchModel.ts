// Rules of the batch import card: the units as the table edits them, which of them are sent, the metadata column,
// which created works get an AI-drafted story bible, and the texts of the finished import.
import type { BatchImportItem, BatchImportOne, BatchImportResult, BatchImportUnit, ImportMode } from '../../api/types';

export const BATCH_MODES: { value: ImportMode; label: string }[] = [
  { value: 'file', label: '每个 md = 一部' },
  { value: 'folder', label: '每个文件夹 = 一部' },
];

export const BATCH_RULES = [
  { value: 'markdown', label: '按 Markdown 标题（# / ##）' },
  { value: 'chapter', label: '按「第X章」' },
  { value: 'blank', label: '按空行' },
  { value: 'regex', label: '自定义正则' },
];

export const FRONT_MATTER_SAMPLE = [
  '---',
  'title: 长夜尽头',
  'genre: 玄幻',
  'summary: 一句话简介',
  'characters:',
  '  - { name: 林轩, role: 主角, one_liner: 背负灭门之仇的剑修 }',
  'worldbuilding:',
  '  - { category: 势力, term: 天机阁, description: 隐世门派 }',
  'timeline:',
  '  - { time_label: 第一年, event: 林家被灭门 }',
  '---',
  '## 第一章 灭门之夜',
  '正文……',
];

// A previewed unit with the user's edits, which start from the suggested values.
export interface EditedUnit extends BatchImportUnit {
  title: string;
  genre: string;
  summary: string;
}

export function editable(units: BatchImportUnit[]): EditedUnit[] {
  return units.map((u) => ({ ...u, title: u.suggested_title, genre: u.meta?.genre ?? '', summary: u.meta?.summary ?? '' }));
}

// Only units that split into at least one chapter are imported.
export function importable<U extends Pick<BatchImportUnit, 'chapters'>>(units: U[]): U[] {
  return units.filter((u) => u.chapters.length > 0);
}

export function importItems(units: EditedUnit[]): BatchImportItem[] {
  return importable(units).map((u) => ({
    source: u.source,
    title: u.title.trim(),
    genre: u.genre.trim(),
    summary: u.summary.trim(),
  }));
}

// The metadata column: "front-matter" with the seed counts when there are any, else "无".
export function metaTags(u: Pick<BatchImportUnit, 'has_front_matter' | 'meta'>): { frontMatter: boolean; seeds: string | null } {
  if (!u.has_front_matter || !u.meta) return { frontMatter: false, seeds: null };
  const { characters, worldbuilding, timeline } = u.meta;
  const any = characters.length + worldbuilding.length + timeline.length > 0;
  return { frontMatter: true, seeds: any ? `角${characters.length}·世${worldbuilding.length}·时${timeline.length}` : null };
}

export function emptyPreviewWarning(mode: ImportMode): string {
  return mode === 'folder' ? '所选目录下未发现作品（需含 .md）' : '未发现可导入文件';
}

// Created works that brought no story bible of their own.
export function needingBible(created: BatchImportOne[]): BatchImportOne[] {
  return created.filter((c) => c.characters === 0 && c.worldbuilding === 0 && c.timeline === 0);
}

export function batchOutcome(result: BatchImportResult, filled: number): { ok: boolean; text: string } {
  const suffix = filled > 0 ? ` · AI 补设定 ${filled} 部` : '';
  if (result.failed.length === 0) return { ok: true, text: `成功导入 ${result.created.length} 部${suffix}` };
  return { ok: false, text: `导入完成：成功 ${result.created.length} · 失败 ${result.failed.length}${suffix}` };
}

export function createdLine(c: BatchImportOne): string {
  return `✓ ${c.title}（${c.chapters} 章 · 角${c.characters}·世${c.worldbuilding}·时${c.timeline}）`;
}
