// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  INITIAL_FORM,
  acceptedMessage,
  buildOutlineRequest,
  genreOptions,
  lengthOptions,
  outlineModeOf,
  outlineWords,
  prefillForm,
  singleChapterContent,
  singleChapterTitle,
} from './outlineMode';
import { parseOutline } from './parseOutline';

describe('outline modes', () => {
  it.each([
    [undefined, 'novel'],
    ['', 'novel'],
    ['novel', 'novel'],
    ['science_video', 'script'],
    ['product', 'script'],
    ['course', 'script'],
    ['kids', 'picture'],
  ])('content type %s is %s mode', (type, mode) => {
    expect(outlineModeOf(type)).toBe(mode);
  });

  it.each([
    ['novel', 'series', '一句话设定', '请输入一句话设定', '篇幅', '章节数', '约 10 章'],
    ['script', 'series', '系列主题', '请输入系列主题', '每集时长', '分集数', '约 10 集'],
    ['script', 'single', '一句话核心', '请输入这条视频的核心', '目标时长', '段落数', '约 10 段'],
    ['picture', 'series', '合集主题', '请输入故事主题', '每本篇幅', '故事数', '约 10 个故事'],
    ['picture', 'single', '故事主题', '请输入故事主题', '篇幅', '页数', '约 10 页'],
  ] as const)('%s %s: labels', (mode, form, premise, required, length, count, option) => {
    const w = outlineWords(mode, form);
    expect([w.premiseLabel, w.premiseRequired, w.lengthLabel, w.countLabel, w.countOption('10')]).toEqual([
      premise,
      required,
      length,
      count,
      option,
    ]);
  });

  it('offers the work own genre first when the list lacks it; script lengths from the profile or the shared list', () => {
    expect(genreOptions(' 仙侠 ')[0]).toBe('仙侠');
    expect(genreOptions('武侠')[0]).toBe('玄幻');
    expect(lengthOptions('picture', 'kids')[0]).toBe('约8页');
    expect(lengthOptions('script', 'unknown')).toEqual(['约1分钟', '短·约3分钟', '中·约8分钟', '长·10分钟+']);
  });
});

describe('filling the form', () => {
  const work = { summary: '作品简介', genre: ' 仙侠 ' };

  it('takes the hand-overs of the topic page before the work', () => {
    const f = prefillForm(INITIAL_FORM, {
      mode: 'novel',
      contentType: 'novel',
      work,
      pendingPremise: '选题设定',
      pendingPrefs: { genre: '都市', length: '中篇' },
    });
    expect(f).toMatchObject({ premise: '选题设定', genre: '都市', length: '中篇' });
  });

  it('without hand-overs fills an empty premise and the default genre from the work', () => {
    const f = prefillForm(INITIAL_FORM, { mode: 'novel', contentType: 'novel', work, pendingPremise: null, pendingPrefs: null });
    expect(f).toMatchObject({ premise: '作品简介', genre: '仙侠' });
    const typed = prefillForm({ ...INITIAL_FORM, premise: '我写的', genre: '科幻' }, {
      mode: 'novel',
      contentType: 'novel',
      work,
      pendingPremise: null,
      pendingPrefs: null,
    });
    expect(typed).toMatchObject({ premise: '我写的', genre: '科幻' });
  });

  it('preferences with only a length keep the genre; a script work starts with its profile first length', () => {
    const f = prefillForm(INITIAL_FORM, {
      mode: 'picture',
      contentType: 'kids',
      work,
      pendingPremise: null,
      pendingPrefs: { length: '约16页' },
    });
    expect(f).toMatchObject({ genre: '玄幻', length: '约16页' });
    const stale = prefillForm(INITIAL_FORM, { mode: 'script', contentType: 'course', work, pendingPremise: null, pendingPrefs: null });
    expect(stale.length).toBe('约1分钟');
  });
});

describe('the generation request', () => {
  const form = { ...INITIAL_FORM, premise: '少年', chapterCount: '20' };

  it('a novel sends its four fields and a number of chapters; no model when none is chosen', () => {
    expect(buildOutlineRequest({ form, mode: 'novel', formMode: 'series', model: '', projectId: 3, contentType: 'novel' })).toEqual({
      project_id: 3,
      premise: '少年',
      genre: '玄幻',
      length: '长篇（多卷）',
      perspective: '第三人称',
      tone: '热血爽文',
      chapter_count: 20,
      content_type: 'novel',
    });
  });

  it('a script sends length, the form mode and the chosen model; "不限" sends no count; no work, no id', () => {
    const r = buildOutlineRequest({
      form: { ...form, chapterCount: '不限', length: '约1分钟' },
      mode: 'script',
      formMode: 'single',
      model: 'm1',
      projectId: null,
      contentType: 'product',
    });
    expect(r).toEqual({ model: 'm1', premise: '少年', length: '约1分钟', content_type: 'product', content_mode: 'single' });
  });
});

describe('accepting a single video or book', () => {
  it('writes each chapter as a heading with its key points, or the raw text when nothing parsed', () => {
    const text = '1. 开场 | 抛出问题\n2. 解答\n';
    expect(singleChapterContent(parseOutline(text).volumes, text)).toBe('【开场】\n（要点：抛出问题）\n\n【解答】\n');
    expect(singleChapterContent(parseOutline('# 只有卷').volumes, '# 只有卷')).toBe('# 只有卷');
  });

  it('titles and messages by wording', () => {
    expect(singleChapterTitle('script', '')).toBe('口播脚本');
    expect(singleChapterTitle('picture', '')).toBe('绘本故事');
    expect(singleChapterTitle('picture', '小兔子')).toBe('小兔子');
    expect(acceptedMessage('script', 'series', 6)).toBe('已生成 6 集，逐集写口播稿 → 拆分镜 → 各自成片');
    expect(acceptedMessage('picture', 'series', 4)).toBe('已生成 4 个故事，逐个写故事 → 拆页出图 → 各自成片');
  });
});
