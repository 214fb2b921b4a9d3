// Rules of the import-and-export page: the split rules and export formats, the title a chosen file suggests, the
// preview's summary, the work the export card selects, and the texts of finished imports.
import type { BibleImportResult, ChapterPreview, NovelFileCheck, PackageImportResult, Project } from '../../api/types';
import { formatWan } from '../../lib/format';
import { lastSegment } from '../../lib/paths';

export const SPLIT_RULES = [
  { value: 'chapter', label: '按「第X章」' },
  { value: 'blank', label: '按空行' },
  { value: 'regex', label: '自定义正则' },
];

export type ExportFormat = 'txt' | 'md' | 'zip';

export const EXPORT_FORMATS: { value: ExportFormat; label: string; desc: string; ext: string }[] = [
  { value: 'txt', label: '纯文本 .txt', desc: '投稿网站通用', ext: 'txt' },
  { value: 'md', label: 'Markdown .md', desc: '保留排版结构', ext: 'md' },
  { value: 'zip', label: '工程包 .zip', desc: '含正文 + 设定集，可跨设备迁移', ext: 'zip' },
];

export const EXPORT_OPTIONS = [
  { key: 'normalize_titles', label: '章节标题规范化（补「第N章」）' },
  { key: 'append_word_count', label: '每章末附字数统计' },
  { key: 'strip_ai_marks', label: '去 AI 痕迹（清 Markdown 残留 + 压缩空行）' },
] as const;

export const PACKAGE_FILTER = { name: 'TessalyAI漫剧创作 工程包', extensions: ['zip'] };
export const PREVIEW_SHOWN = 8;

// The custom pattern goes along only with the custom rule, and only when there is one.
export function customFor(rule: string, custom: string): string | undefined {
  return rule === 'regex' && custom ? custom : undefined;
}

// A chosen novel file's name, and the work title it suggests (the name without ".txt" or ".md").
export function nameAndTitle(path: string): { name: string; title: string } {
  const name = lastSegment(path) || '导入作品';
  return { name, title: name.replace(/\.(txt|md)$/i, '') };
}

export function previewSummary(name: string, chapters: ChapterPreview[]): string {
  const words = chapters.reduce((n, c) => n + c.word_count, 0);
  return `✓ ${name} · 识别到 ${chapters.length} 章 · ${formatWan(words)} 万字`;
}

// The warning over the preview of a file that is mostly not text (a picture or other binary file picked by
// mistake), with the share of characters that are control or replacement characters.
export function notTextWarning(check: Pick<NovelFileCheck, 'chars' | 'odd_chars'>): string {
  const pct = check.chars ? Math.round((check.odd_chars / check.chars) * 100) : 0;
  return `这个文件大部分内容不像文字（${pct}% 是控制符或无法识别的字符），可能是图片或其他非文本文件，导入后会是一堆乱码。`;
}

// "12,345 字": digits grouped.
export function groupedWords(n: number): string {
  return `${n.toLocaleString('en-US')} 字`;
}

// The export card's work after the list is (re)loaded: the one chosen before when still listed, else the current
// work when listed, else the first, else none.
export function pickWork(list: Pick<Project, 'id'>[], previous: number | null, current: number | null): number | null {
  const listed = (id: number | null) => id !== null && list.some((p) => p.id === id);
  if (listed(previous)) return previous;
  if (listed(current)) return current;
  return list.length ? list[0].id : null;
}

export function workLabel(p: Pick<Project, 'title' | 'chapter_count'>): string {
  return `${p.title}（${p.chapter_count} 章）`;
}

export function exportFileName(title: string, ext: string): string {
  return `${title || '作品'}.${ext}`;
}

export function packageFileName(title: string): string {
  return `${title}-工程包.zip`;
}

export function packageImported(r: PackageImportResult): string {
  return `已导入「${r.title}」：${r.chapters} 章 · 角${r.characters}·世${r.worldbuilding}·时${r.timeline} · 分镜${r.shots} · 媒体${r.media}`;
}

// The message after a single import with the AI step: its counts, or plain success when there was no text.
export function bibleBuilt(result: BibleImportResult | null): string {
  return result ? `导入成功 · AI 建档：角色 ${result.characters} · 世界观 ${result.worldbuilding}` : '导入成功';
}
