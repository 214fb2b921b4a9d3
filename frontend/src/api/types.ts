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
  cover_path?: string | null;
  content_type?: string | null;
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

// A chapter as list_chapters answers it with `heads`: everything but its text. A long work's list stays small;
// the page reads the text of the chapter it opens alone.
export type ChapterHead = Omit<Chapter, 'content'>;

// A chapter as get_chapter answers it: with the digest of its text, which saves hand back.
export type ListedChapter = Chapter & { digest?: string };

// What update_chapter answers a page's save (one that names its fields or base).
export type ChapterSaved = { word_count: number; digest: string; kept_version_id: number | null; other_writer: boolean };

// "chapter://changed": a chapter's stored text after any write of it, by whoever; and its summary after a job
// stored one. `title` and `volume` come when the back end read the whole record; `listChanged`: another writer
// made or moved the chapter; `deleted`: another writer deleted it (digest empty, word count 0).
export interface ChapterChanged {
  chapterId: number;
  projectId: number;
  digest: string;
  wordCount: number;
  summary?: string;
  title?: string;
  volume?: string;
  listChanged?: boolean;
  deleted?: boolean;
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
  time_label: string;
  event: string;
  related_chapter_id?: number | null;
  order_index?: number | null;
}

export interface CharacterSeed {
  name: string;
  role: string;
  one_liner: string;
  appearance: string;
  personality: string;
  relations: string;
  traits: string[];
  notes: string;
}

export interface WorldSeed {
  category: string;
  term: string;
  description: string;
}

export interface TimelineSeed {
  time_label: string;
  event: string;
}

// What the story-bible drafts answer and what create_bible_from_draft takes (absent lists read as empty).
export interface SettingDraft {
  characters: CharacterSeed[];
  worldbuilding: WorldSeed[];
  timeline: TimelineSeed[];
}

// Entries written per section.
export interface BibleImportResult {
  characters: number;
  worldbuilding: number;
  timeline: number;
}

export interface StoryboardShot {
  id: number;
  project_id: number;
  chapter_id: number;
  shot_no: number;
  order_index: number;
  scene: string;
  shot_type: string;
  // The back end leaves the key out when it is empty; the wrappers fill in "".
  visual_kind: string;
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

// On update every absent (or null) field keeps its stored value and an empty text or list clears it: a page sends
// only what the user changed (lib/shotInput.ts builds it).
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

export type ProviderKind = 'chat' | 'image' | 'video' | 'tts';

export interface ApiProvider {
  id: number;
  name: string;
  endpoint: string;
  model: string;
  kind: string;
  enabled: boolean;
  is_default: boolean;
  has_key: boolean;
  extra: string;
  created_at: string;
  updated_at: string;
}

export interface ApiProviderInput {
  name: string;
  endpoint: string;
  model: string;
  kind?: string | null;
  enabled?: boolean | null;
  is_default?: boolean | null;
  api_key?: string | null;
  extra?: string | null;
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

// The relay settings; absent fields keep what is stored.
export interface OrvantaConfigInput {
  endpoint?: string | null;
  api_key?: string | null;
  chat_model?: string | null;
  image_model?: string | null;
  video_model?: string | null;
  tts_model?: string | null;
}

// Model names by kind; also the shape of the stored model catalogue.
export interface OrvantaModels {
  chat: string[];
  image: string[];
  video: string[];
  tts: string[];
}

export interface SharePreview {
  name: string;
  endpoint: string;
  model: string;
  kind: string;
  hasKey: boolean;
  format: string;
  protocol: string;
}

export interface ShotDraft {
  scene: string;
  shot_type: string;
  visual_kind: string;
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
}

export interface CharacterDraft {
  role: string;
  one_liner: string;
  appearance: string;
  personality: string;
  relations: string;
  traits: string[];
  notes: string;
}

export interface BlurbDraft {
  title: string;
  genre: string;
  summary: string;
}

export interface TopicSuggestion {
  title: string;
  genre: string;
  audience: string;
  logline: string;
  selling_point: string;
  cheat: string;
  edge: string;
  recommended: boolean;
  key_points: string[];
  hook: string;
  duration: string;
}

export interface ReviewItem {
  level: string;
  location: string;
  issue: string;
  suggestion: string;
}

export interface ConflictItem {
  setting: string;
  category: string;
  location: string;
  issue: string;
  suggestion: string;
}

// Requests of the ai_* commands. provider_id absent: the back end picks the chat provider.
export interface GenerateRequest {
  provider_id?: number | null;
  model?: string | null;
  action: string;
  content: string;
  instruction?: string | null;
  project_id?: number | null;
  chapter_id?: number | null;
  context?: string | null;
}

export interface OutlineRequest {
  provider_id?: number | null;
  model?: string | null;
  project_id?: number | null;
  premise: string;
  genre?: string | null;
  length?: string | null;
  perspective?: string | null;
  tone?: string | null;
  chapter_count?: number | null;
  content_type?: string | null;
  content_mode?: string | null;
}

export interface ChapterGenRequest {
  provider_id?: number | null;
  model?: string | null;
  project_id: number;
  chapter_id: number;
  instruction?: string | null;
  auto_revise?: boolean | null;
}

export interface TopicRequest {
  provider_id?: number | null;
  model?: string | null;
  idea?: string | null;
  genre?: string | null;
  audience?: string | null;
  length?: string | null;
  market?: string | null;
  count?: number | null;
  content_type?: string | null;
}

export interface CharacterGenRequest {
  provider_id?: number | null;
  project_id?: number | null;
  name: string;
  hint?: string | null;
}

export interface SettingGenRequest {
  provider_id?: number | null;
  project_id?: number | null;
  premise: string;
  genre?: string | null;
  kinds?: string[] | null;
}

export interface WorldGenRequest {
  provider_id?: number | null;
  project_id?: number | null;
  term: string;
  hint?: string | null;
}

export interface TimelineGenRequest {
  provider_id?: number | null;
  project_id?: number | null;
  label?: string | null;
  hint?: string | null;
}

export interface ReviewRequest {
  provider_id?: number | null;
  project_id: number;
  chapter_id: number;
}

export interface ReviseRequest {
  provider_id?: number | null;
  model?: string | null;
  project_id: number;
  chapter_id: number;
  conflicts: ConflictItem[];
}

export interface ExtractRequest {
  provider_id?: number | null;
  project_id?: number | null;
  text: string;
  kinds?: string[] | null;
}

export interface BlurbRequest {
  provider_id?: number | null;
  project_id: number;
}

export interface StoryboardGenRequest {
  provider_id?: number | null;
  project_id: number;
  chapter_id: number;
  instruction?: string | null;
}

export interface CharacterPromptRequest {
  provider_id?: number | null;
  project_id?: number | null;
  name: string;
  appearance?: string | null;
  traits?: string[] | null;
}

export interface VoiceDraftRequest {
  provider_id?: number | null;
  name: string;
  role?: string;
  one_liner?: string;
  appearance?: string;
  personality?: string;
  traits?: string[];
}

export interface VoiceOption {
  id: string;
  label: string;
  gender: string;
}

export interface ShotImagePreview {
  prompt: string;
  negative_prompt: string;
  ref_images: string[];
}

export interface ShotVideoPreview {
  prompt: string;
  duration: number;
  has_first_frame: boolean;
  supports_last_frame: boolean;
  next_shot_id: number | null;
  next_shot_has_image: boolean;
}

export interface JianyingDraftResult {
  draftPath: string;
  draftName: string;
  included: number;
  total: number;
}

export interface FfmpegStatus {
  installed: boolean;
  path: string;
  source: string;
}

export interface MaterialLibraryItem {
  id: number;
  file_path: string;
  kind: string;
  visual_kind: string;
  source: string;
  title: string;
  description: string;
  tags: string[];
  keywords: string;
  duration: number | null;
  thumbnail: string | null;
  created_at: string;
  updated_at: string;
}

export interface MaterialInput {
  title?: string | null;
  description?: string | null;
  tags?: string[] | null;
  keywords?: string | null;
  visual_kind?: string | null;
}

export interface MaterialFillResult {
  total: number;
  filled: number;
  already: number;
  low_confidence: number[];
  unmatched: number[];
}

export interface ChapterPreview {
  title: string;
  word_count: number;
}

// How much of a chosen novel file is text: its characters, and how many are control or replacement characters.
export interface NovelFileCheck {
  chars: number;
  odd_chars: number;
  mostly_text: boolean;
}

// Front matter of an imported novel.
export interface NovelMeta {
  title: string;
  genre: string;
  summary: string;
  cover: string;
  characters: CharacterSeed[];
  worldbuilding: WorldSeed[];
  timeline: TimelineSeed[];
}

export type ImportMode = 'file' | 'folder';

export interface BatchImportUnit {
  source: string;
  suggested_title: string;
  meta: NovelMeta | null;
  chapters: ChapterPreview[];
  has_front_matter: boolean;
  warning: string;
}

export interface BatchImportItem {
  source: string;
  title?: string;
  genre?: string;
  summary?: string;
}

export interface BatchImportRequest {
  mode?: ImportMode;
  rule?: string;
  custom_regex?: string | null;
  items: BatchImportItem[];
}

export interface BatchImportOne {
  source: string;
  project_id: number;
  title: string;
  chapters: number;
  characters: number;
  worldbuilding: number;
  timeline: number;
}

export interface BatchImportFail {
  source: string;
  title: string;
  error: string;
}

export interface BatchImportResult {
  created: BatchImportOne[];
  failed: BatchImportFail[];
}

export interface ExportOptions {
  normalize_titles?: boolean;
  append_word_count?: boolean;
  strip_ai_marks?: boolean;
}

export interface PackageImportResult {
  project_id: number;
  title: string;
  chapters: number;
  characters: number;
  worldbuilding: number;
  timeline: number;
  shots: number;
  media: number;
}

export interface McpTokenInfo {
  id: string;
  name: string;
  read_only: boolean;
  project_ids: number[] | null;
  created_at: string;
  last_used_at: string | null;
  revoked: boolean;
}

// The plain token is shown once, here.
export interface McpTokenCreated {
  info: McpTokenInfo;
  token: string;
}

export interface McpAuditEntry {
  id: number;
  source: string;
  tool: string;
  args: string;
  ok: boolean;
  kind: string | null;
  created_at: string;
}

export interface McpEndpointInfo {
  running: boolean;
  url: string | null;
  port: number | null;
}

export interface SidecarInfo {
  found: boolean;
  path: string | null;
  kind: string;
  exists: boolean;
  flavor: string;
  entryName: string;
}

export interface SetupInput {
  client: string;
  scope?: string | null;
  projectPath?: string | null;
  configPath?: string | null;
  tokenName?: string | null;
}

export interface SetupResult {
  configPath: string;
  tokenId: string;
  tokenName: string;
  replacedCount: number;
}

export interface ClientStatus {
  client: string;
  label: string;
  connected: boolean;
  configPath: string;
  // Why the client's file could not be read (then `connected` is false); only then present.
  error?: string;
}

export interface RemoveResult {
  configPath: string;
  removed: boolean;
}

export interface InstanceTarget {
  configPath: string;
  isGlobal: boolean;
  instanceNumber: number | null;
  integrated: boolean;
}

// Event payloads.
export interface StreamEvent {
  kind: 'delta' | 'revising' | 'done' | 'error';
  text: string;
  // On a done event whose text the provider cut at its output limit.
  notice?: string;
}
export interface BookGenProgress {
  phase: string;
  current: number;
  total: number;
  title: string;
  error: string;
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
  error: string;
}
// resultPath and error are "" when there is nothing to report.
export interface MediaProgress {
  taskId: number;
  shotId: number;
  kind: string;
  phase: string;
  resultPath: string;
  error: string;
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
// The window's size in device pixels, and its place.
export interface WindowSize {
  width: number;
  height: number;
}
export interface WindowPosition {
  x: number;
  y: number;
}

// The program's own updates (the updater service, not a command): what a check offers, and the payloads of
// "tz://update-progress" while the package downloads.
export interface UpdateInfo {
  version: string;
  body: string;
  date: string | null;
}
export interface UpdateStarted {
  phase: 'started';
  contentLength: number | null;
}
export interface UpdateChunk {
  phase: 'progress';
  chunkLength: number;
}
export interface UpdateFinished {
  phase: 'finished';
}
export type DownloadEvent = UpdateStarted | UpdateChunk | UpdateFinished;
