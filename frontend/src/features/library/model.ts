// The shelf's own rules: the header's totals, a card's footer, badge and placeholder. Pure functions of the
// first-screen grid (the dialogs' rules are in workForm.ts, loaded with them).
import type { Project } from '../../api/types';
import { formatWan, formatWordCount } from '../../lib/format';

// "{n} 部作品 · 共 {w} 万字": always in 万字 with one decimal, also for no words.
export function headerTotals(projects: Pick<Project, 'word_count'>[]): string {
  const words = projects.reduce((n, p) => n + (p.word_count || 0), 0);
  return `${projects.length} 部作品 · 共 ${formatWan(words)} 万字`;
}

// A work without chapters invites to start writing instead of counting words.
export function cardFooter(p: Pick<Project, 'word_count' | 'chapter_count'>): { text: string; empty: boolean } {
  if (!p.chapter_count) return { text: '待开写 · 去生成章节', empty: true };
  return { text: `${formatWordCount(p.word_count)} · ${p.chapter_count} 章`, empty: false };
}

// Badge colour of a status: serialising in the brand colour, finished in the success colour, any other (as a
// draft) in the warning colour.
export function statusTone(status: string): 'brand' | 'success' | 'warning' {
  return status === '连载中' ? 'brand' : status === '已完结' ? 'success' : 'warning';
}

// Which of the five placeholder gradients a work without a cover shows.
export function placeholderIndex(id: number): number {
  return ((id % 5) + 5) % 5;
}
