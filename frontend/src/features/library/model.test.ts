// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { cardFooter, headerTotals, placeholderIndex, statusTone } from './model';
import { withRestored } from './shelf';
import { blurbFill, coverPrompt, genreField, NOVEL_GENRES, workInput } from './workForm';

describe('shelf header and cards', () => {
  it.each([
    [[], '0 部作品 · 共 0.0 万字'],
    [[{ word_count: 0 }, { word_count: 0 }], '2 部作品 · 共 0.0 万字'],
    [[{ word_count: 9_999 }], '1 部作品 · 共 1.0 万字'],
    [[{ word_count: 12_000 }, { word_count: 3_000 }], '2 部作品 · 共 1.5 万字'],
  ])('header of %j reads %s', (works, text) => {
    expect(headerTotals(works)).toBe(text);
  });

  it.each([
    [{ word_count: 0, chapter_count: 0 }, '待开写 · 去生成章节', true],
    // Chapters written but none counted: still the counts, not the invitation.
    [{ word_count: 0, chapter_count: 2 }, '0 字 · 2 章', false],
    [{ word_count: 9_999, chapter_count: 3 }, '9999 字 · 3 章', false],
    [{ word_count: 10_000, chapter_count: 1 }, '1.0 万字 · 1 章', false],
    // A work without chapters invites to write even if a stale count says otherwise.
    [{ word_count: 500, chapter_count: 0 }, '待开写 · 去生成章节', true],
  ])('footer of %j reads %s', (work, text, empty) => {
    expect(cardFooter(work)).toEqual({ text, empty });
  });

  it.each([
    ['连载中', 'brand'],
    ['已完结', 'success'],
    ['草稿', 'warning'],
    ['', 'warning'],
    ['暂停', 'warning'],
  ])('status %j has the %s badge', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it.each([
    [5, 0],
    [7, 2],
    [14, 4],
  ])('work %i shows placeholder gradient %i', (id, n) => {
    expect(placeholderIndex(id)).toBe(n);
  });
});

describe('create-and-edit dialog rules', () => {
  it.each([
    [{}, '竖版小说封面插画，氛围契合、构图精美、高质量插画，画面不含任何文字'],
    [{ genre: '  ', title: ' ', summary: '\n' }, '竖版小说封面插画，氛围契合、构图精美、高质量插画，画面不含任何文字'],
    [
      { genre: ' 玄幻 ', title: ' 长夜 ', summary: ' 少年复仇 ' },
      '竖版小说封面插画，玄幻题材，《长夜》，少年复仇，氛围契合、构图精美、高质量插画，画面不含任何文字',
    ],
    [{ title: '长夜' }, '竖版小说封面插画，《长夜》，氛围契合、构图精美、高质量插画，画面不含任何文字'],
  ])('cover prompt of %j', (fields, prompt) => {
    expect(coverPrompt(fields)).toBe(prompt);
  });

  it.each([
    [{ title: ' ', genre: '', summary: '\t' }, {}],
    [null, {}],
    [{ title: ' 新名 ', genre: '', summary: ' 简介 ' }, { title: '新名', summary: '简介' }],
    [{ title: 'A', genre: '武侠', summary: 'B' }, { title: 'A', genre: '武侠', summary: 'B' }],
  ])('an AI suggestion %j fills %j', (draft, fill) => {
    expect(blurbFill(draft)).toEqual(fill);
  });

  it('creating sends the kind; only a novel sends a word goal; editing never sends the kind', () => {
    const form = { content_type: 'kids', title: '书', genre: '童话故事', status: '草稿', word_goal: 50_000, summary: '' };
    expect(workInput(form, true, 'novel')).toEqual({
      content_type: 'novel',
      title: '书',
      genre: '童话故事',
      status: '草稿',
      word_goal: 50_000,
      summary: '',
    });
    expect(workInput(form, true, 'kids')).toEqual({ content_type: 'kids', title: '书', genre: '童话故事', status: '草稿', summary: '' });
    expect(workInput(form, false, 'novel')).toEqual({ title: '书', genre: '童话故事', status: '草稿', word_goal: 50_000, summary: '' });
    expect(workInput({ ...form, word_goal: null }, false, 'novel')).not.toHaveProperty('word_goal');
  });

  it.each([
    ['novel', '题材', NOVEL_GENRES],
    [null, '题材', NOVEL_GENRES],
    ['unknown', '题材', NOVEL_GENRES],
    ['kids', '主题类型', ['不限', '习惯养成', '情绪管理', '科普启蒙', '勇气冒险', '亲子情感', '童话故事']],
  ])('the genre field of %j is %s', (type, label, genres) => {
    expect(genreField(type)).toEqual({ label, genres });
  });
});

describe('a work restored from the recycle bin', () => {
  const w = (id: number, updated_at: string) => ({ id, updated_at });
  const shelf = [w(1, '2026-03-05 10:00:00'), w(2, '2026-03-04 10:00:00'), w(3, '2026-03-01 10:00:00')];
  it.each([
    ['newest of all', w(9, '2026-03-06 00:00:00'), [9, 1, 2, 3]],
    ['between two', w(9, '2026-03-02 00:00:00'), [1, 2, 9, 3]],
    ['after others of the same time', w(9, '2026-03-04 10:00:00'), [1, 2, 9, 3]],
    ['oldest of all', w(9, '2020-01-01 00:00:00'), [1, 2, 3, 9]],
    ['already listed', w(2, '2026-03-06 00:00:00'), [2, 1, 3]],
  ])('goes where the shelf order puts it: %s', (_name, back, ids) => {
    expect(withRestored(shelf, back).map((p) => p.id)).toEqual(ids);
  });
  it('goes onto an empty shelf', () => {
    expect(withRestored([], w(4, '2026-03-01 00:00:00')).map((p) => p.id)).toEqual([4]);
  });
});
