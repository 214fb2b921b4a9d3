import { describe, expect, it } from 'vitest';
import type { Chapter, Character, ReviewItem } from '../../api/types';
import {
  batchSummary,
  batchTargets,
  chapterCheckLabel,
  characterForm,
  characterInput,
  checkSummary,
  completionNotice,
  draftLine,
  editorTitle,
  eligibleChapters,
  keptItems,
  mergeOver,
  percent,
  portraitFileName,
  styleChanged,
  timelineInput,
  worldInput,
  writtenText,
} from './model';

describe('what the forms send', () => {
  it('a character: trimmed, blank optional fields left out, tags split at both commas', () => {
    expect(
      characterInput(3, {
        name: ' 林夜 ',
        role: '主角',
        one_liner: '  ',
        traits: [' 冷峻 ', '黑发,金瞳', '寡言，夜行', ''],
        appearance: '白衣\n',
        personality: '',
        relations: undefined,
        notes: ' 备注 ',
      }),
    ).toEqual({ project_id: 3, name: '林夜', role: '主角', appearance: '白衣', notes: '备注', traits: ['冷峻', '黑发', '金瞳', '寡言', '夜行'] });
  });

  it('world-building and timeline entries', () => {
    expect(worldInput(1, { category: '', term: ' 引魂灯 ', description: '  ' })).toEqual({ project_id: 1, term: '引魂灯' });
    expect(worldInput(1, { category: '物品', term: '灯', description: '照魂' })).toEqual({
      project_id: 1,
      term: '灯',
      category: '物品',
      description: '照魂',
    });
    expect(timelineInput(1, { time_label: ' ', event: ' 师父遇害 ' })).toEqual({ project_id: 1, time_label: '', event: '师父遇害' });
  });

  it('a save over an entry changed since the drawer opened keeps the user’s fields and the stored rest', () => {
    const opened = { name: '林夜', appearance: '黑发', traits: ['冷峻'] };
    const cases: { typed: typeof opened; stored: typeof opened; values: typeof opened; elsewhere: boolean }[] = [
      // Nothing changed elsewhere: what the user typed, as typed.
      { typed: { ...opened, name: '林野' }, stored: opened, values: { ...opened, name: '林野' }, elsewhere: false },
      // Changed elsewhere in a field the user left alone: the stored text stays.
      { typed: { ...opened, name: '林野' }, stored: { ...opened, appearance: '银发' }, values: { name: '林野', appearance: '银发', traits: ['冷峻'] }, elsewhere: true },
      // Both changed the same field: the user's text wins.
      { typed: { ...opened, appearance: '白发' }, stored: { ...opened, appearance: '银发' }, values: { ...opened, appearance: '白发' }, elsewhere: true },
      // Lists compare by their items.
      { typed: { ...opened, traits: ['冷峻'] }, stored: { ...opened, traits: ['冷峻', '寡言'] }, values: { ...opened, traits: ['冷峻', '寡言'] }, elsewhere: true },
    ];
    for (const c of cases) expect(mergeOver(opened, c.typed, c.stored)).toEqual({ values: c.values, elsewhere: c.elsewhere });
  });

  it('a new character starts as a supporting role; a stored one without a role too', () => {
    expect(characterForm(null).role).toBe('配角');
    expect(characterForm({ name: '甲', role: '', traits: ['x'] } as unknown as Character)).toMatchObject({ name: '甲', role: '配角', traits: ['x'] });
    expect(characterForm({ name: '乙', role: '反派', traits: [] } as unknown as Character).role).toBe('反派');
  });
});

describe('texts of the page', () => {
  it.each([
    ['character', true, '新建角色'],
    ['character', false, '编辑角色'],
    ['worldbuilding', true, '新建世界观词条'],
    ['timeline', false, '编辑大事记'],
  ] as const)('editor title of %s (new: %s) reads %s', (kind, isNew, title) => {
    expect(editorTitle(kind, isNew)).toBe(title);
  });

  it.each([
    [true, true, 'AI 已补全并生成出图提示词、配音音色，可微调后保存'],
    [true, false, 'AI 已补全并生成出图提示词，可微调后保存'],
    [false, true, 'AI 已补全并生成配音音色，可微调后保存'],
    [false, false, 'AI 已补全，可微调后保存'],
  ])('completion notice (prompt %s, voice %s)', (prompt, voice, text) => {
    expect(completionNotice(prompt, voice)).toBe(text);
  });

  it.each([
    ['林夜', 'character_refs/7_20260101.PNG', '林夜_参考图.png'],
    ['  ', 'character_refs/7_20260101.webp', '角色_参考图.webp'],
    ['白鸦', 'character_refs/noext', '白鸦_参考图.png'],
  ])('portrait file name of %j at %s', (name, path, file) => {
    expect(portraitFileName(name, path)).toBe(file);
  });

  it('a style field is written only when its trimmed text changed', () => {
    expect(styleChanged('傲娇', ' 傲娇 ')).toBe(false);
    expect(styleChanged('', '  ')).toBe(false);
    expect(styleChanged('傲娇', '气声')).toBe(true);
  });
});

describe('portrait batch', () => {
  const c = (id: number, ref: string | null) => ({ id, name: `角色${id}`, ref_image_path: ref }) as Character;

  it('draws only the characters without a portrait, in list order', () => {
    expect(batchTargets([c(1, 'a.png'), c(2, null), c(3, ''), c(4, null)]).map((x) => x.id)).toEqual([2, 3, 4]);
  });

  it.each([
    [3, [], { level: 'success', text: '参考图补全完成：共 3 个' }],
    [0, [], null],
    [1, ['甲（超时）', '乙（审核未通过）'], { level: 'warning', text: '完成 1 个，失败 2 个：甲（超时）；乙（审核未通过）' }],
    [0, ['甲（超时）'], { level: 'warning', text: '完成 0 个，失败 1 个：甲（超时）' }],
  ] as const)('%i drawn, failures %j', (done, failures, summary) => {
    expect(batchSummary(done, failures)).toEqual(summary);
  });
});

describe('setting drafts and the consistency check', () => {
  const chapter = (id: number, content: string, word_count: number) => ({ id, title: `第${id}章`, content, word_count }) as Chapter;

  it('extraction reads every chapter with text, one empty line apart', () => {
    expect(writtenText([chapter(1, '甲', 1), chapter(2, '', 0), chapter(3, '乙\n丙', 2)])).toBe('甲\n\n乙\n丙');
    expect(writtenText([chapter(1, '', 0)])).toBe('');
  });

  it('the draft line counts each list', () => {
    expect(draftLine({ characters: [{} as never, {} as never], worldbuilding: [{} as never], timeline: [] })).toBe(
      '角色 2 个 · 世界观 1 条 · 时间线 0 条（追加存入，不覆盖已有；可逐条剔除）',
    );
  });

  it('a chapter with text but a stored count of 0 is eligible; blank text with no count is not', () => {
    const list = [chapter(1, '正文', 0), chapter(2, '   ', 0), chapter(3, '', 1200), chapter(4, '', 0)];
    expect(eligibleChapters(list).map((x) => x.id)).toEqual([1, 3]);
    expect(chapterCheckLabel(list[2])).toBe('第3章（1200 字）');
    expect(chapterCheckLabel({ title: '无数', word_count: undefined as unknown as number })).toBe('无数（0 字）');
  });

  it('keeps conflicts and continuity, never polish; counts what is kept', () => {
    const item = (level: string) => ({ level, location: '', issue: level, suggestion: '' }) as ReviewItem;
    const kept = keptItems([item('冲突'), item('润色'), item('衔接'), item('其他')]);
    expect(kept.map((i) => i.level)).toEqual(['冲突', '衔接']);
    const one = [{ chapter: { id: 1, title: 'a' }, items: [kept[0]] }];
    const cases: [Parameters<typeof checkSummary>[0], ReturnType<typeof checkSummary>][] = [
      [{ findings: one, total: 2, checked: 2, firstError: '' }, { level: 'warning', text: '体检完成：1 章共 1 处待核对' }],
      [{ findings: [], total: 3, checked: 3, firstError: '' }, { level: 'success', text: '体检完成：未发现明显的设定冲突/衔接问题' }],
      // Every review failed: a failure with the first error, never a clean result.
      [{ findings: [], total: 2, checked: 0, firstError: 'HTTP 401 无效的令牌' }, { level: 'error', text: '体检失败：2 章均未能检查（HTTP 401 无效的令牌）' }],
      // Some failed: the count of chapters checked comes with the result.
      [
        { findings: [], total: 3, checked: 1, firstError: '超时' },
        { level: 'warning', text: '体检完成：已检查 1/3 章，未发现明显的设定冲突/衔接问题；2 章未能检查（超时）' },
      ],
      [{ findings: one, total: 2, checked: 1, firstError: '超时' }, { level: 'warning', text: '体检完成：已检查 1/2 章，1 章共 1 处待核对；1 章未能检查（超时）' }],
    ];
    for (const [run, expected] of cases) expect(checkSummary(run)).toEqual(expected);
    expect(percent(1, 3)).toBe(33);
    expect(percent(0, 0)).toBe(0);
  });
});
