// Records as the back end answers them, for component tests; each with its own fields over sensible defaults.
import type { Project } from '../api/types';

export const projectRecord = (id: number, over: Partial<Project> = {}): Project => ({
  id,
  title: `书${id}`,
  genre: '玄幻',
  summary: '',
  word_goal: 0,
  status: '草稿',
  cover_path: null,
  art_style: '',
  style_prompt: '',
  style_sample: '',
  bgm_path: null,
  bgm_volume: 0.2,
  content_type: 'novel',
  word_count: 0,
  chapter_count: 0,
  created_at: '2026-01-01 10:00:00',
  updated_at: '2026-01-01 10:00:00',
  ...over,
});
