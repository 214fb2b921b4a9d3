// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chapterRecord } from '../../test/records';
import {
  clampRange,
  insertAtEnd,
  jobLine,
  jobPercent,
  locateRange,
  neighbours,
  safeUrl,
  savedTitle,
  selectionHint,
  snapshotDue,
  volumeSuggestions,
} from './model';

const MIN = 60_000;

describe('writing rules', () => {
  it.each([
    ['empty chapter: no separator', '', '甲乙丙', '甲乙丙'],
    ['text ending with a line break: none', '旧\n', '新', '旧\n新'],
    ['otherwise two line breaks', '旧文', '甲乙丙', '旧文\n\n甲乙丙'],
    ['a single trailing space still gets them', '旧 ', '新', '旧 \n\n新'],
  ])('insert at the end: %s', (_case, old, added, want) => {
    expect(insertAtEnd(old, added)).toBe(want);
  });

  it.each([
    [10, 2, 5, { start: 2, end: 5 }],
    [10, 8, 40, { start: 8, end: 10 }],
    [10, 40, 50, { start: 10, end: 10 }],
    [10, -3, 4, { start: 0, end: 4 }],
    [10, 6, 2, { start: 6, end: 6 }],
  ])('a range in a text of %i characters: %i..%i', (len, s, e, want) => {
    expect(clampRange(len, s, e)).toEqual(want);
  });

  it.each([
    ['unchanged text: the captured range', 'AAA BBB CCC', { start: 4, end: 7, text: 'BBB' }, { start: 4, end: 7 }],
    ['text typed before it: its one occurrence', 'XXAAA BBB CCC', { start: 4, end: 7, text: 'BBB' }, { start: 6, end: 9 }],
    ['selection moved, text unchanged: still the captured range', 'BBB BBB', { start: 4, end: 7, text: 'BBB' }, { start: 4, end: 7 }],
    ['moved and occurring twice: nowhere', 'X BBB BBB', { start: 4, end: 7, text: 'BBB' }, null],
    ['the selected words were edited away: nowhere', 'AAA BxB CCC', { start: 4, end: 7, text: 'BBB' }, null],
    ['offsets past the end of a shortened text', 'AB', { start: 4, end: 7, text: 'AB' }, { start: 0, end: 2 }],
  ])('where an adopted result goes: %s', (_case, text, range, want) => {
    expect(locateRange(text, range)).toEqual(want);
  });

  it.each([
    ['799 more words within five minutes', 0, 4 * MIN, 799, false],
    ['800 more words', 0, 1000, 800, true],
    ['800 fewer words', 900, 1000, 100, true],
    ['five minutes since the baseline', 0, 5 * MIN, 1, true],
    ['just under five minutes', 0, 5 * MIN - 1, 1, false],
  ])('automatic snapshot after a save: %s', (_case, base, now, words, want) => {
    expect(snapshotDue({ at: 0, words: base }, now, words)).toBe(want);
  });

  it('a blank title is stored as the untitled name', () => {
    expect(savedTitle('  \u3000 ')).toBe('未命名章节');
    expect(savedTitle(' 第一章 ')).toBe('第一章');
  });

  it.each([
    [{ current: 3, total: 10, failed: 0, title: '' }, '后台生成中 3/10', 30],
    [{ current: 1, total: 3, failed: 2, title: '第三章' }, '后台生成中 1/3 · 2 章失败 · 第三章', 33],
    [{ current: 0, total: 0, failed: 0, title: '' }, '后台生成中 0/0', 0],
  ])('job row %#', (p, line, percent) => {
    expect(jobLine('后台生成中 ', p)).toBe(line);
    expect(jobPercent(p)).toBe(percent);
  });

  it('volume suggestions: distinct, non-blank, holding the typed text', () => {
    const list = ['第一卷', '', '第一卷', '第二部', '  '].map((volume, i) => chapterRecord({ id: i + 1, volume }));
    expect(volumeSuggestions(list, '')).toEqual(['第一卷', '第二部']);
    expect(volumeSuggestions(list, '部')).toEqual(['第二部']);
  });

  it('the selection hint counts the trimmed selection by character', () => {
    expect(selectionHint('  𠀀字 ')).toBe('已选 2 字 · 润色/扩写将针对选中替换');
    expect(selectionHint(' \n ')).toBe('提示：润色 / 扩写前请先在正文中选中文字');
  });

  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['HTTP://X', 'HTTP://X'],
    ['javascript:alert(1)', ''],
    [' JavaScript:alert(1)', ''],
    ['java\tscript:alert(1)', ''],
    ['data:text/html,x', ''],
    ['vbscript:x', ''],
    ['file:///etc/passwd', ''],
    ['/relative', ''],
  ])('a preview link keeps %j as %j', (url, want) => {
    expect(safeUrl(url)).toBe(want);
  });
});

describe('neighbours', () => {
  // Stored order 甲 乙 丙 丁; the sidebar shows 第一卷 (甲, 丙) before 第二卷 (乙, 丁).
  const list = [
    chapterRecord({ id: 1, title: '甲', volume: '第一卷' }),
    chapterRecord({ id: 2, title: '乙', volume: '第二卷' }),
    chapterRecord({ id: 3, title: '丙', volume: '第一卷' }),
    chapterRecord({ id: 4, title: '丁', volume: '第二卷' }),
  ];
  it.each([
    [1, null, '丙'],
    [3, '甲', '乙'],
    [2, '丙', '丁'],
    [4, '乙', null],
  ])('chapter %i: the one above and below it in the sidebar', (id, prev, next) => {
    const n = neighbours(list, id);
    expect([n.prev?.title ?? null, n.next?.title ?? null]).toEqual([prev, next]);
  });
});
