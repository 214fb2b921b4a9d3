// JSON records of the command interface. Record keys are snake_case as the back end writes them; ids are integers.

export interface AppErrorInfo {
  code: string;
  message: string;
  kind?: string;
}

export interface CommandError {
  code: string;
  message: string;
  kind?: string;
}

export interface SystemInfo {
  os: string;
  arch: string;
  app_version: string;
  data_dir: string;
}

export interface AppConfig {
  key: string;
  value: string;
}

export type ContentTypeId = 'novel' | 'science_video' | 'product' | 'course' | 'kids';

export interface Project {
  id: number;
  title: string;
  genre: string;
  summary: string;
  word_goal: number;
  status: string;
  cover_path: string | null;
  art_style: string;
  style_prompt: string;
  style_sample: string;
  bgm_path: string | null;
  bgm_volume: number;
  content_type: string;
  word_count: number;
  chapter_count: number;
  created_at: string;
  updated_at: string;
}

export interface ProjectInput {
  title: string;
  genre?: string | null;
  summary?: string | null;
  word_goal?: number | null;
  status?: string | null;
  art_style?: string | null;
  style_prompt?: string | null;
  style_sample?: string | null;
  content_type?: string | null;
  [key: string]: unknown;
}

export interface Chapter {
  id: number;
  project_id: number;
  volume: string;
  title: string;
  content: string;
  word_count: number;
  order_index: number;
  outline: string;
  summary: string;
  created_at: string;
  updated_at: string;
}

export interface ChapterInput {
  project_id: number;
  volume?: string | null;
  title: string;
  content?: string | null;
  outline?: string | null;
  order_index?: number | null;
}

export interface ChapterVersion {
  id: number;
  chapter_id: number;
  title: string;
  content: string;
  word_count: number;
  source: string;
  created_at: string;
}

export type ChapterVersionMeta = Omit<ChapterVersion, 'content'>;

export interface Character {
  id: number;
  project_id: number;
  name: string;
  role: string;
  one_liner: string;
  appearance: string;
  personality: string;
  relations: string;
  traits: string[];
  notes: string;
  ref_image_path: string | null;
  seed: string | null;
  lora_tag: string | null;
  image_prompt: string;
  voice_id: string;
  voice_style: string;
  created_at: string;
  updated_at: string;
}

export interface CharacterInput {
  project_id: number;
  name: string;
  role?: string | null;
  one_liner?: string | null;
  appearance?: string | null;
  personality?: string | null;
  relations?: string | null;
  notes?: string | null;
  traits?: string[] | null;
}

export interface Worldbuilding {
  id: number;
  project_id: number;
  category: string;
  term: string;
  description: string;
  created_at: string;
  updated_at: string;
}

export interface WorldbuildingInput {
  project_id: number;
  category?: string | null;
  term: string;
  description?: string | null;
}

export interface Timeline {
  id: number;
  project_id: number;
  time_label: string;
  event: string;
  related_chapter_id: number | null;
  order_index: number;
  created_at: string;
  updated_at: string;
}

export interface TimelineInput {
  project_id: number;
  time_label?: string | null;
  event: string;
  related_chapter_id?: number | null;
  order_index?: number | null;
}

export interface CharacterSeed {
  [key: string]: unknown;
}
export interface WorldSeed {
  [key: string]: unknown;
}
export interface TimelineSeed {
  [key: string]: unknown;
}

export interface SettingDraft {
  characters?: CharacterSeed[];
  worldbuilding?: WorldSeed[];
  timeline?: TimelineSeed[];
  [key: string]: unknown;
}

export interface BibleImportResult {
  [key: string]: unknown;
}

export interface StoryboardShot {
  id: number;
  project_id: number;
  chapter_id: number;
  shot_no: number;
  order_index: number;
  scene: string;
  shot_type: string;
  visual_kind?: string;
  characters: string[];
  action: string;
  dialogue: string;
  narration: string;
  emotion: string;
  camera: string;
  angle: string;
  composition: string;
  lens: string;
  lighting: string;
  speaker: string;
  image_prompt: string;
  negative_prompt: string;
  notes: string;
  image_path: string | null;
  status: string;
  seed: string | null;
  created_at: string;
  updated_at: string;
}

export interface StoryboardShotInput {
  project_id: number;
  chapter_id: number;
  shot_no?: number | null;
  order_index?: number | null;
  scene?: string | null;
  shot_type?: string | null;
  visual_kind?: string | null;
  characters?: string[] | null;
  action?: string | null;
  dialogue?: string | null;
  narration?: string | null;
  emotion?: string | null;
  camera?: string | null;
  angle?: string | null;
  composition?: string | null;
  lens?: string | null;
  lighting?: string | null;
  speaker?: string | null;
  image_prompt?: string | null;
  negative_prompt?: string | null;
  notes?: string | null;
}

export type ProviderKind = 'chat' | 'image' | 'video' | 'tts' | string;

export interface ApiProvider {
  id: number;
  name: string;
  endpoint: string;
  model: string;
  kind: ProviderKind;
  enabled: boolean;
  is_default: boolean;
  has_key: boolean;
  extra: string;
  created_at: string;
  updated_at: string;
}

export interface ApiProviderInput {
  name: string;
  endpoint?: string | null;
  model?: string | null;
  kind?: string | null;
  api_key?: string | null;
  enabled?: boolean | null;
  is_default?: boolean | null;
  extra?: string | null;
  [key: string]: unknown;
}

export interface MediaTask {
  id: number;
  shot_id: number;
  kind: string;
  provider_id: number | null;
  external_task_id: string | null;
  status: string;
  result_path: string | null;
  error: string | null;
  created_at: string;
  updated_at: string;
}

export interface FilmTask {
  id: number;
  project_id: number;
  chapter_id: number;
  status: string;
  result_path: string | null;
  error: string | null;
  created_at: string;
  updated_at: string;
}

// Records whose fields belong to the pages that use them; carried through as the back end writes them.
type Open = { [key: string]: unknown };
export type OrvantaConfigInput = Open;
export type OrvantaModels = Open;
export type SharePreview = Open;
export type ShotDraft = Open;
export type CharacterDraft = Open;
export type BlurbDraft = Open;
export type TopicSuggestion = Open;
export type ReviewItem = Open;
export type ConflictItem = Open;
export type GenerateRequest = Open;
export type OutlineRequest = Open;
export type ChapterGenRequest = Open;
export type TopicRequest = Open;
export type CharacterGenRequest = Open;
export type SettingGenRequest = Open;
export type WorldGenRequest = Open;
export type TimelineGenRequest = Open;
export type ReviewRequest = Open;
export type ReviseRequest = Open;
export type ExtractRequest = Open;
export type BlurbRequest = Open;
export type StoryboardGenRequest = Open;
export type CharacterPromptRequest = Open;
export type VoiceDraftRequest = Open;
export type VoiceOption = Open;
export type ShotImagePreview = Open;
export type ShotVideoPreview = Open;
export type JianyingDraftResult = Open;
export type MaterialLibraryItem = Open;
export type MaterialInput = Open;
export type MaterialFillResult = Open;
export type ChapterPreview = Open;
export type ImportMode = 'file' | 'folder';
export type BatchImportUnit = Open;
export type BatchImportRequest = Open;
export type BatchImportResult = Open;
export type ExportOptions = Open;
export type PackageImportResult = Open;
export type McpTokenCreated = Open;
export type McpTokenInfo = Open;
export type McpAuditEntry = Open;
export type McpEndpointInfo = Open;
export type SidecarInfo = Open;
export type SetupInput = Open;
export type SetupResult = Open;
export type ClientStatus = Open;
export type RemoveResult = Open;
export type InstanceTarget = Open;

// Event payloads.
export interface StreamEvent {
  kind: 'delta' | 'revising' | 'done' | 'error';
  text: string;
}
export interface BookGenProgress {
  phase: string;
  current: number;
  total: number;
  title: string;
  error: string | null;
}
export interface StoryboardProgress {
  chapterId: number;
  shots: number;
  done: boolean;
}
export interface ImageProgress {
  shotId: number;
  index: number;
  total: number;
  phase: string;
  ok: boolean;
  error: string | null;
}
export interface MediaProgress {
  taskId: number;
  shotId: number;
  kind: string;
  phase: string;
  resultPath: string | null;
  error: string | null;
}
export interface FilmProgress {
  phase: string;
  current: number;
  total: number;
}
export interface FfmpegProgress {
  phase: string;
  message: string;
}
