// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { BatchImportOne, BatchImportUnit } from '../../api/types';
import { bookText } from './aiBible';
import {
  batchOutcome,
  createdLine,
  editable,
  emptyPreviewWarning,
  importable,
  importItems,
  metaTags,
  needingBible,
} from './batchModel';
import {
  bibleBuilt,
  customFor,
  exportFileName,
  groupedWords,
  nameAndTitle,
  packageFileName,
  packageImported,
  pickWork,
  previewSummary,
} from './model';

describe('single import', () => {
  it.each([
    ['/home/me/小说/长夜.txt', '长夜.txt', '长夜'],
    ['C:\\Users\\me\\小说\\长夜.TXT', '长夜.TXT', '长夜'],
    ['D:/书/夜.Md', '夜.Md', '夜'],
    ['/tmp/a.md.txt', 'a.md.txt', 'a.md'],
    ['/tmp/notes', 'notes', 'notes'],
    ['/tmp/x.txt.bak', 'x.txt.bak', 'x.txt.bak'],
    ['/', '导入作品', '导入作品'],
  ])('%s is named %s and suggests the title %s', (path, name, title) => {
    expect(nameAndTitle(path)).toEqual({ name, title });
  });

  it.each([
    ['regex', '^第', '^第'],
    ['regex', '', undefined],
    ['chapter', '^第', undefined],
    ['blank', 'x', undefined],
  ])('rule %s with pattern %j sends %j', (rule, custom, sent) => {
    expect(customFor(rule, custom)).toBe(sent);
  });

  it('summarises the preview in 万字 and groups the digits of each chapter', () => {
    const chapters = [
      { title: '一', word_count: 12_345 },
      { title: '二', word_count: 2_655 },
    ];
    expect(previewSummary('长夜.txt', chapters)).toBe('✓ 长夜.txt · 识别到 2 章 · 1.5 万字');
    expect(previewSummary('空.txt', [])).toBe('✓ 空.txt · 识别到 0 章 · 0.0 万字');
    expect(groupedWords(12_345)).toBe('12,345 字');
    expect(groupedWords(999)).toBe('999 字');
  });

  it.each([
    [null, '导入成功'],
    [{ characters: 3, worldbuilding: 2, timeline: 5 }, '导入成功 · AI 建档：角色 3 · 世界观 2'],
  ])('the AI step %j reports %s', (result, text) => {
    expect(bibleBuilt(result)).toBe(text);
  });

  it('joins the non-empty chapter texts with one empty line', () => {
    expect(bookText([{ content: '甲' }, { content: '' }, { content: '乙\n丙' }])).toBe('甲\n\n乙\n丙');
    expect(bookText([{ content: '' }])).toBe('');
  });
});

describe('export card and package import', () => {
  const works = [{ id: 3 }, { id: 5 }, { id: 9 }];
  it.each([
    [works, 5, 9, 5],
    [works, 4, 9, 9],
    [works, null, 9, 9],
    [works, 4, 8, 3],
    [works, null, null, 3],
    [[], 5, 5, null],
  ])('list %j, chosen %j, current %j selects %j', (list, previous, current, picked) => {
    expect(pickWork(list, previous, current)).toBe(picked);
  });

  it('names the files to save', () => {
    expect(exportFileName('长夜', 'txt')).toBe('长夜.txt');
    expect(exportFileName('', 'md')).toBe('作品.md');
    expect(packageFileName('长夜')).toBe('长夜-工程包.zip');
  });

  it('reports what a package brought', () => {
    const r = { project_id: 2, title: '长夜', chapters: 3, characters: 1, worldbuilding: 2, timeline: 0, shots: 4, media: 5 };
    expect(packageImported(r)).toBe('已导入「长夜」：3 章 · 角1·世2·时0 · 分镜4 · 媒体5');
  });
});

const unit = (over: Partial<BatchImportUnit>): BatchImportUnit => ({
  source: '/b/x.md',
  suggested_title: 'x',
  meta: null,
  chapters: [{ title: '一', word_count: 1 }],
  has_front_matter: false,
  warning: '',
  ...over,
});
const meta = (c: number, w: number, t: number) => ({
  title: '',
  genre: '玄幻',
  summary: '简介',
  cover: '',
  characters: Array.from({ length: c }, (_, i) => ({
    name: `人${i}`,
    role: '',
    one_liner: '',
    appearance: '',
    personality: '',
    relations: '',
    traits: [],
    notes: '',
  })),
  worldbuilding: Array.from({ length: w }, (_, i) => ({ category: '', term: `词${i}`, description: '' })),
  timeline: Array.from({ length: t }, (_, i) => ({ time_label: '', event: `事${i}` })),
});

describe('batch import', () => {
  it('edits start from the suggested title and the front matter', () => {
    const [a, b] = editable([unit({ suggested_title: '长夜', meta: meta(0, 0, 0) }), unit({ source: '/b/y.md' })]);
    expect([a.title, a.genre, a.summary]).toEqual(['长夜', '玄幻', '简介']);
    expect([b.title, b.genre, b.summary]).toEqual(['x', '', '']);
  });

  it('units without chapters stay listed but are neither counted nor sent; edits are sent trimmed', () => {
    const units = editable([
      unit({ source: '/b/a.md' }),
      unit({ source: '/b/empty.md', chapters: [], warning: '读取失败' }),
      unit({ source: '/b/c.md' }),
    ]);
    units[2].title = '  丙 ';
    units[2].genre = ' 武侠 ';
    expect(importable(units)).toHaveLength(2);
    expect(importItems(units)).toEqual([
      { source: '/b/a.md', title: 'x', genre: '', summary: '' },
      { source: '/b/c.md', title: '丙', genre: '武侠', summary: '' },
    ]);
  });

  it.each([
    [{ has_front_matter: true, meta: meta(1, 1, 1) }, { frontMatter: true, seeds: '角1·世1·时1' }],
    [{ has_front_matter: true, meta: meta(2, 0, 0) }, { frontMatter: true, seeds: '角2·世0·时0' }],
    [{ has_front_matter: true, meta: meta(0, 0, 0) }, { frontMatter: true, seeds: null }],
    [{ has_front_matter: false, meta: null }, { frontMatter: false, seeds: null }],
    [{ has_front_matter: false, meta: meta(1, 0, 0) }, { frontMatter: false, seeds: null }],
  ])('metadata of %j', (u, tags) => {
    expect(metaTags(u)).toEqual(tags);
  });

  it.each([
    ['file', '未发现可导入文件'],
    ['folder', '所选目录下未发现作品（需含 .md）'],
  ] as const)('an empty %s preview warns %s', (mode, text) => {
    expect(emptyPreviewWarning(mode)).toBe(text);
  });

  const one = (id: number, c: number, w: number, t: number): BatchImportOne => ({
    source: `/b/${id}.md`,
    project_id: id,
    title: `书${id}`,
    chapters: 2,
    characters: c,
    worldbuilding: w,
    timeline: t,
  });

  it('the AI fill takes only works that brought no seed at all', () => {
    expect(needingBible([one(1, 0, 0, 0), one(2, 1, 0, 0), one(3, 0, 0, 1), one(4, 0, 0, 0)]).map((c) => c.project_id)).toEqual([1, 4]);
  });

  it.each([
    [[one(1, 0, 0, 0), one(2, 0, 0, 0)], [], 0, true, '成功导入 2 部'],
    [[one(1, 0, 0, 0)], [], 1, true, '成功导入 1 部 · AI 补设定 1 部'],
    [[one(1, 0, 0, 0)], [{ source: '/b/z.md', title: '', error: '没有章节' }], 0, false, '导入完成：成功 1 · 失败 1'],
    [[], [{ source: '/b/z.md', title: 'z', error: 'x' }], 2, false, '导入完成：成功 0 · 失败 1 · AI 补设定 2 部'],
  ])('created %j, failed %j, filled %i', (created, failed, filled, ok, text) => {
    expect(batchOutcome({ created, failed }, filled)).toEqual({ ok, text });
  });

  it('lists a created work with its counts', () => {
    expect(createdLine(one(3, 1, 2, 3))).toBe('✓ 书3（2 章 · 角1·世2·时3）');
  });
});
