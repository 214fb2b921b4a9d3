// The outline page's modes and the wording, fields and options of each. A novel gets volumes and chapter outlines
// (then the story setup step); every other kind of work gets the structure of a video series or a single video,
// and a picture book (kids) its own words for the same.
import { LENGTH_CHOICES, topicProfile } from '../../lib/contentTypes';
import type { OutlineChapter, OutlineVolume } from './parseOutline';

export type OutlineMode = 'novel' | 'script' | 'picture';
export type FormMode = 'series' | 'single';

export function outlineModeOf(contentType: string | null | undefined): OutlineMode {
  if (!contentType || contentType === 'novel') return 'novel';
  return contentType === 'kids' ? 'picture' : 'script';
}

export interface OutlineForm {
  premise: string;
  genre: string;
  length: string;
  perspective: string;
  tone: string;
  chapterCount: string;
}

export const UNLIMITED = '不限';
export const DEFAULT_GENRE = '玄幻';
export const INITIAL_FORM: OutlineForm = {
  premise: '',
  genre: DEFAULT_GENRE,
  length: '长篇（多卷）',
  perspective: '第三人称',
  tone: '热血爽文',
  chapterCount: UNLIMITED,
};
export const PREMISE_MAX = 1000;

const NOVEL_GENRES = ['玄幻', '武侠', '都市', '科幻', '悬疑', '奇幻', '历史'];
const NOVEL_LENGTHS = ['长篇（多卷）', '中篇', '短篇'];
export const PERSPECTIVES = ['第三人称', '第一人称'];
export const TONES = ['热血爽文', '沉郁史诗', '轻松诙谐', '悬疑烧脑'];
const NOVEL_COUNTS = [UNLIMITED, '10', '20', '30', '50', '80'];
const SCRIPT_COUNTS = [UNLIMITED, '3', '5', '6', '8', '10', '12'];

// The work's own genre comes first when the list does not hold it.
export function genreOptions(workGenre: string | null | undefined): string[] {
  const own = (workGenre ?? '').trim();
  return own && !NOVEL_GENRES.includes(own) ? [own, ...NOVEL_GENRES] : NOVEL_GENRES;
}

export function lengthOptions(mode: OutlineMode, contentType: string | null | undefined): string[] {
  if (mode === 'novel') return NOVEL_LENGTHS;
  return topicProfile(contentType)?.lengths ?? LENGTH_CHOICES;
}

export const countOptions = (mode: OutlineMode): string[] => (mode === 'novel' ? NOVEL_COUNTS : SCRIPT_COUNTS);

// What each mode calls things; `single` picks the wording of a single video or book.
export interface OutlineWords {
  panelTitle: string;
  premiseLabel: string;
  premiseRequired: string;
  lengthLabel: string;
  countLabel: string;
  countOption: (n: string) => string;
  info: [string, string, string];
  generate: string;
  previewTitle: string;
  previewLine: string;
  emptyHint: string;
  accept: string;
  nothingToAccept: string;
}

export function outlineWords(mode: OutlineMode, form: FormMode): OutlineWords {
  const single = form === 'single';
  if (mode === 'novel') {
    return {
      panelTitle: '大纲生成器',
      premiseLabel: '一句话设定',
      premiseRequired: '请输入一句话设定',
      lengthLabel: '篇幅',
      countLabel: '章节数',
      countOption: (n) => `约 ${n} 章`,
      info: ['满意后采纳大纲，先产出', ' 角色 / 世界观 / 时间线 ', '设定，再生成章节骨架。'],
      generate: '生成大纲',
      previewTitle: '大纲预览',
      previewLine: '可在下方微调原文 · 采纳后进入设定集步骤',
      emptyHint: '填写左侧设定，点「生成大纲」，AI 将流式产出分卷与章纲',
      accept: '采纳大纲 → 下一步：设定集',
      nothingToAccept: '还没有大纲内容',
    };
  }
  if (mode === 'script') {
    return {
      panelTitle: '脚本结构生成器',
      premiseLabel: single ? '一句话核心' : '系列主题',
      premiseRequired: single ? '请输入这条视频的核心' : '请输入系列主题',
      lengthLabel: single ? '目标时长' : '每集时长',
      countLabel: single ? '段落数' : '分集数',
      countOption: single ? (n) => `约 ${n} 段` : (n) => `约 ${n} 集`,
      info: single
        ? ['满意后采纳，整条脚本', '建一个章节', '，逐段写口播稿（不用设定集）。']
        : ['满意后采纳，按分集', '建多个章节', '，逐集写口播稿、各自拆分镜成片（不用设定集）。'],
      generate: '生成脚本结构',
      previewTitle: '脚本结构预览',
      previewLine: '可在下方微调脚本原文 · 采纳后进入写作',
      emptyHint: '填写左侧设定，点「生成脚本结构」，AI 将产出脚本段落/分集结构',
      accept: '采纳脚本 → 开始写作',
      nothingToAccept: '还没有脚本内容',
    };
  }
  return {
    panelTitle: '绘本结构规划',
    premiseLabel: single ? '故事主题' : '合集主题',
    premiseRequired: '请输入故事主题',
    lengthLabel: single ? '篇幅' : '每本篇幅',
    countLabel: single ? '页数' : '故事数',
    countOption: single ? (n) => `约 ${n} 页` : (n) => `约 ${n} 个故事`,
    info: single
      ? ['满意后采纳，整本', '建一个章节', '，写完故事拆页出图（可去设定集定主角）。']
      : ['满意后采纳，按故事', '建多个章节', '，逐个写故事、各自拆页出图成片。'],
    generate: '生成绘本结构',
    previewTitle: '绘本结构预览',
    previewLine: '可在下方微调故事原文 · 采纳后进入创作',
    emptyHint: '填写左侧设定，点「生成绘本结构」，AI 将产出绘本分页/合集结构',
    accept: '采纳 → 开始创作',
    nothingToAccept: '还没有脚本内容',
  };
}

// The two forms of a script-like work, with the hint under the switch.
export function formModeChoices(mode: OutlineMode): { value: FormMode; label: string; hint: string }[] {
  return mode === 'picture'
    ? [
        { value: 'series', label: '合集 · 多个小故事', hint: '把主题拆成多个小故事，每个故事一本（各自出图成片）' },
        { value: 'single', label: '单本绘本', hint: '只做一本完整绘本（分页出图）' },
      ]
    : [
        {
          value: 'series',
          label: '系列 · 多条短视频',
          hint: '把主题拆成多个分集，每集一条独立短视频（各自成片，1 分钟更省成本）',
        },
        { value: 'single', label: '单条视频', hint: '只做一条完整视频（段落作内部分镜切分）' },
      ];
}

export interface OutlineRequestInput {
  form: OutlineForm;
  mode: OutlineMode;
  formMode: FormMode;
  model: string;
  projectId: number | null;
  contentType: string | null | undefined;
}

// The request of a generation: the fields the mode shows, optional ones left out when blank.
export function buildOutlineRequest({ form, mode, formMode, model, projectId, contentType }: OutlineRequestInput) {
  const request: {
    model?: string;
    project_id?: number;
    premise: string;
    genre?: string;
    length?: string;
    perspective?: string;
    tone?: string;
    chapter_count?: number;
    content_type?: string;
    content_mode?: string;
  } = { premise: form.premise };
  const put = <K extends keyof typeof request>(key: K, value: (typeof request)[K] | null | undefined) => {
    if (value === undefined || value === null || value === '') return;
    request[key] = value;
  };
  put('model', model.trim());
  put('project_id', projectId);
  if (mode === 'novel') {
    put('genre', form.genre);
    put('length', form.length);
    put('perspective', form.perspective);
    put('tone', form.tone);
  } else {
    put('length', form.length);
  }
  if (form.chapterCount !== UNLIMITED) put('chapter_count', Number(form.chapterCount));
  put('content_type', contentType);
  if (mode !== 'novel') put('content_mode', formMode);
  return request;
}

// The one chapter of a single video or book: each parsed chapter as "【title】" with its key points, or the raw
// text when nothing parsed.
export function singleChapterContent(volumes: OutlineVolume[], text: string): string {
  const chapters: OutlineChapter[] = volumes.flatMap((v) => v.chapters);
  if (chapters.length === 0) return text;
  return chapters.map((c) => `【${c.title}】\n` + (c.summary ? `（要点：${c.summary}）\n` : '')).join('\n');
}

export function singleChapterTitle(mode: OutlineMode, workTitle: string | null | undefined): string {
  return workTitle || (mode === 'picture' ? '绘本故事' : '口播脚本');
}

export function acceptedMessage(mode: OutlineMode, form: FormMode, n: number): string {
  if (form === 'single') {
    return mode === 'picture'
      ? '已生成故事骨架，写细故事后可去「设定集」定主角形象（保跨页一致）'
      : '已生成脚本骨架，按段把口播稿写细吧（可用右侧「续写/扩写」）';
  }
  return mode === 'picture'
    ? `已生成 ${n} 个故事，逐个写故事 → 拆页出图 → 各自成片`
    : `已生成 ${n} 集，逐集写口播稿 → 拆分镜 → 各自成片`;
}

export interface PrefillInput {
  mode: OutlineMode;
  contentType: string | null | undefined;
  work: { summary: string; genre: string } | null | undefined;
  pendingPremise: string | null;
  pendingPrefs: { genre?: string; length?: string } | null;
}

// The form after the hand-overs of the topic page (each taken once) and the work's own summary and genre.
export function prefillForm(form: OutlineForm, { mode, contentType, work, pendingPremise, pendingPrefs }: PrefillInput): OutlineForm {
  const next = { ...form };
  if (pendingPremise !== null) next.premise = pendingPremise;
  if (pendingPrefs) {
    if (pendingPrefs.genre) next.genre = pendingPrefs.genre;
    if (pendingPrefs.length) next.length = pendingPrefs.length;
  }
  if (mode !== 'novel') {
    const lengths = lengthOptions(mode, contentType);
    if (!lengths.includes(next.length)) next.length = lengths[0];
  }
  if (pendingPremise === null && !next.premise && work?.summary) next.premise = work.summary;
  const ownGenre = (work?.genre ?? '').trim();
  if (!pendingPrefs && next.genre === DEFAULT_GENRE && ownGenre) next.genre = ownGenre;
  return next;
}
