// The rules of a chapter's film, its exports, the task centre and the material library that both storyboard
// layouts share: the transitions each offers, the progress texts of a film run, when a film is stale, the rows of
// the task centre, and how tags are typed.
import type { FilmTask, MediaTask, StoryboardShot } from '../../api/types';
import { FOOTAGE_KINDS } from '../../lib/contentTypes';
import { taskStatusLabel } from '../storyboard/model';

// Which storyboard layout a piece is shown in: the two differ in a few texts and reloads.
export type Layout = 'list' | 'studio';

export interface TransitionOption {
  label: string;
  value: string;
}

export const TRANSITIONS: Record<Layout, TransitionOption[]> = {
  list: [
    { label: '叠化（推荐）', value: 'fade' },
    { label: '黑场过渡', value: 'fadeblack' },
    { label: '左滑', value: 'slideleft' },
    { label: '无（硬切）', value: 'none' },
  ],
  studio: [
    { label: '叠化（推荐）', value: 'fade' },
    { label: '黑场过渡', value: 'fadeblack' },
    { label: '白场过渡', value: 'fadewhite' },
    { label: '无（硬切）', value: 'none' },
  ],
};
export const DEFAULT_TRANSITION = 'fade';
// The length of every transition, in seconds.
export const TRANSITION_SECS = 0.3;

// The active-job key of a chapter's film run.
export const filmKey = (chapterId: number) => `film:${chapterId}`;

// The progress text of a film run after one "film://progress" event; null for a phase it does not show.
export function filmProgressText(p: { phase: string; current: number; total: number } | null | undefined): string | null {
  if (!p) return null;
  if (p.phase === 'mux') return `合成分镜 ${p.current}/${p.total}`;
  if (p.phase === 'concat') return '拼接成片中…';
  if (p.phase === 'done') return '即将完成…';
  return null;
}

// The film confirmation's text: ffmpeg found (or its state unknown) reads as the usual promise; when the probe
// found none, no download is promised and the package that brings ffmpeg is named.
export const FILM_CONFIRM_TEXT = '将把本章已出视频的分镜（含配音）用 ffmpeg 拼成竖屏成片 mp4。首次会自动下载 ffmpeg（约 80MB，需联网），合成按镜耗时。';
export const FILM_CONFIRM_NO_FFMPEG_TEXT = '将把本章已出视频的分镜（含配音）用 ffmpeg 拼成竖屏成片 mp4，合成按镜耗时。';
export const FFMPEG_MISSING_TEXT = '本机未找到 ffmpeg：请先安装 ffmpeg 软件包（Debian/Ubuntu：sudo apt install ffmpeg），装好后再生成。';

// The progress text of an ffmpeg download event.
export function ffmpegProgressText(p: { message?: string | null } | null | undefined): string {
  const m = p?.message ?? '';
  return m ? m : '处理 ffmpeg…';
}

// What the list layout's film button reads.
export function filmButtonLabel(busy: boolean, progress: string, keyActive: boolean): string {
  if (busy) return progress || '成片中…';
  return keyActive ? '后台成片中…' : '生成本章成片';
}

const blank = (t: string | null | undefined) => !(t ?? '').trim();

// The newest film task of a list that comes newest first.
export const newestFilm = (films: readonly FilmTask[]): FilmTask | undefined => films[0];

// A film task that can be played and exported.
export const filmReady = (f: FilmTask | null | undefined): f is FilmTask & { result_path: string } =>
  !!f && f.status === 'done' && !blank(f.result_path);

// The newest done film with a file.
export const newestDoneFilm = (films: readonly FilmTask[]) => films.find(filmReady);

export const STALE_FILM_TIP = '有分镜在当前成片生成之后才完成，成片未包含它们，建议重新生成成片';

// A film is stale when a clip of the chapter was finished after it: some done "video" task updated later (as
// text) than the newest done film (its creation time when it has no update time). No done film: not stale.
export function filmStale(films: readonly FilmTask[], tasks: readonly Pick<MediaTask, 'kind' | 'status' | 'updated_at'>[]): boolean {
  const film = newestDoneFilm(films);
  if (!film) return false;
  const made = film.updated_at || film.created_at;
  return tasks.some((t) => t.kind === 'video' && t.status === 'done' && t.updated_at > made);
}

// Export menu items, in order (null: a divider).
export const EXPORT_MENU: ({ key: string; label: string } | null)[] = [
  { key: 'jianying', label: '导出剪映草稿（可继续编辑）' },
  { key: 'zoriv', label: '导出条漫长图 (.png)' },
  null,
  { key: 'md', label: '导出脚本 Markdown (.md)' },
  { key: 'txt', label: '导出脚本纯文本 (.txt)' },
  { key: 'json', label: '导出脚本 JSON (.json)' },
  null,
  { key: 'set-jy-dir', label: '设置剪映草稿目录…' },
];

// Task centre.
export type TaskRowKind = 'film' | 'image' | 'video' | 'voice';

export interface TaskRow {
  key: string;
  kind: TaskRowKind;
  type: string;
  owner: string;
  status: string;
  statusLabel: string;
  time: string;
  shotId: number | null;
  error: string | null;
}

export const TASK_TYPE_COLOURS: Record<TaskRowKind, string> = { film: 'purple', video: 'blue', image: 'cyan', voice: 'green' };

const mediaRowKind = (kind: string): TaskRowKind => (kind === 'image' ? 'image' : kind === 'video' ? 'video' : 'voice');
const ROW_TYPES: Record<TaskRowKind, string> = { film: '成片', image: '出图', video: '视频', voice: '配音' };

// The studio's task centre reads "完成" for a done task.
export function layoutStatusLabel(status: string, layout: Layout): string {
  return layout === 'studio' && status === 'done' ? '完成' : taskStatusLabel(status);
}

// One row per media task and per film task, newest first by time text.
export function taskCenterRows(
  media: readonly MediaTask[],
  films: readonly FilmTask[],
  shots: readonly Pick<StoryboardShot, 'id' | 'shot_no'>[],
  layout: Layout,
): TaskRow[] {
  const shotNo = new Map(shots.map((s) => [s.id, s.shot_no]));
  const rows: TaskRow[] = [
    ...media.map((t): TaskRow => {
      const kind = mediaRowKind(t.kind);
      const no = shotNo.get(t.shot_id);
      return {
        key: `m${t.id}`,
        kind,
        type: ROW_TYPES[kind],
        owner: no !== undefined ? `镜${no}` : `镜#${t.shot_id}`,
        status: t.status,
        statusLabel: layoutStatusLabel(t.status, layout),
        time: t.updated_at,
        shotId: t.shot_id,
        error: t.error,
      };
    }),
    ...films.map(
      (f): TaskRow => ({
        key: `f${f.id}`,
        kind: 'film',
        type: ROW_TYPES.film,
        owner: '本章',
        status: f.status,
        statusLabel: layoutStatusLabel(f.status, layout),
        time: f.updated_at,
        shotId: null,
        error: f.error,
      }),
    ),
  ];
  // Stable: rows of the same time keep the order they came in.
  return rows.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0));
}

// Material library.
export const MATERIAL_FILTER = { name: '素材', extensions: ['mp4', 'mov', 'webm', 'mkv', 'm4v', 'jpg', 'jpeg', 'png', 'webp'] };

export const materialKindLabel = (kind: string) => (kind === 'video' ? '视频' : '图片');

// Tags as typed: split at "," and "，", each trimmed, blanks dropped.
export function splitTags(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((t) => t.trim())
    .filter(Boolean);
}

export const joinTags = (tags: readonly string[] | null | undefined) => (tags ?? []).join(', ');

export const MATERIAL_TITLE_MAX = 80;

// Whether "一键成画" draws pictures first: some shot has an image prompt and a visual kind that is not filled from
// footage.
export function needsAiPictures(shots: readonly Pick<StoryboardShot, 'image_prompt' | 'visual_kind'>[]): boolean {
  return shots.some((s) => !blank(s.image_prompt) && !FOOTAGE_KINDS.includes((s.visual_kind ?? '').trim()));
}
