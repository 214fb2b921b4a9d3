// The rules of the create-and-edit dialog: the fixed lists, the genre field of each kind of work, the values sent
// as `input`, the AI cover's prompt and what an AI suggestion fills in.
import type { BlurbDraft, Project, ProjectInput } from '../../api/types';
import { DEFAULT_CONTENT_TYPE, topicProfile } from '../../lib/contentTypes';

export const NOVEL_GENRES = ['玄幻', '武侠', '都市', '科幻', '悬疑', '奇幻', '历史', '游戏', '其他'];
export const STATUSES = ['连载中', '草稿', '已完结'];
export const NEW_WORK_GENRE = '玄幻';
export const NEW_WORK_STATUS = '草稿';
export const DEFAULT_BGM_VOLUME = 0.2;

// The genre field of a kind of work: its label and choices (a novel's own nine genres).
export function genreField(contentType: string | null | undefined): { label: string; genres: string[] } {
  const profile = topicProfile(contentType);
  return profile ? { label: profile.genreLabel, genres: profile.genres } : { label: '题材', genres: NOVEL_GENRES };
}

// A work's kind: its own, else the one chosen in the dialog, else a novel.
export function effectiveType(project: Pick<Project, 'content_type'> | null, chosen?: string | null): string {
  return project?.content_type || chosen || DEFAULT_CONTENT_TYPE;
}

export interface WorkForm {
  content_type?: string;
  title: string;
  genre?: string;
  status?: string;
  word_goal?: number | null;
  summary?: string;
}

// The values sent as `input`: those of the fields shown. The kind is chosen only when creating; only a novel
// has a word goal.
export function workInput(form: WorkForm, creating: boolean, type: string): ProjectInput {
  const input: ProjectInput = creating ? { content_type: type, title: form.title } : { title: form.title };
  input.genre = form.genre;
  input.status = form.status;
  if (type === 'novel' && typeof form.word_goal === 'number') input.word_goal = form.word_goal;
  input.summary = form.summary;
  return input;
}

// The AI cover's prompt from the work's current fields.
export function coverPrompt(fields: { genre?: string | null; title?: string | null; summary?: string | null }): string {
  const genre = (fields.genre ?? '').trim();
  const title = (fields.title ?? '').trim();
  const summary = (fields.summary ?? '').trim();
  const parts = ['竖版小说封面插画'];
  if (genre) parts.push(`${genre}题材`);
  if (title) parts.push(`《${title}》`);
  if (summary) parts.push(summary);
  parts.push('氛围契合、构图精美、高质量插画，画面不含任何文字');
  return parts.join('，');
}

type Suggested = Partial<Record<'title' | 'genre' | 'summary', string>>;

// The fields of an AI suggestion worth writing into the form: those not blank, trimmed.
export function blurbFill(draft: Partial<BlurbDraft> | null | undefined): Suggested {
  const out: Suggested = {};
  for (const key of ['title', 'genre', 'summary'] as const) {
    const v = draft?.[key];
    if (typeof v === 'string' && v.trim()) out[key] = v.trim();
  }
  return out;
}
