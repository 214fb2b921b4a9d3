// One wrapper per command, grouped by area. Top-level argument keys are camelCase; structured arguments carry the
// snake_case fields of their records. Wrappers marked "or null" send an explicit null for a missing value.
import { invoke, mediaSrc, updaterService } from './client';
import type * as T from './types';

export * from './client';
export * from './errors';
export type * from './types';

const orNull = <V>(v: V | undefined | null): V | null => (v === undefined ? null : v);
const nullIfEmpty = (v: string | undefined | null): string | null => (v ? v : null);

export const systemApi = {
  greet: (name: string) => invoke<string>('greet', { name }),
  getSystemInfo: () => invoke<T.SystemInfo>('get_system_info'),
};

export const configApi = {
  getAll: () => invoke<T.AppConfig[]>('get_all_config'),
  get: (key: string) => invoke<string>('get_config', { key }),
  set: (key: string, value: string) => invoke<null>('set_config', { key, value: String(value) }),
  delete: (key: string) => invoke<null>('delete_config', { key }),
};

export const updaterApi = {
  checkUpdate: () => updaterService.check(),
};

export const projectApi = {
  list: (search?: string) => invoke<T.Project[]>('list_projects', { search }),
  get: (id: number) => invoke<T.Project>('get_project', { id }),
  create: (input: T.ProjectInput) => invoke<number>('create_project', { input }),
  update: (id: number, input: T.ProjectInput) => invoke<null>('update_project', { id, input }),
  delete: (id: number) => invoke<null>('delete_project', { id }),
  listDeleted: () => invoke<T.Project[]>('list_deleted_projects'),
  restore: (id: number) => invoke<null>('restore_project', { id }),
  hardDelete: (id: number) => invoke<null>('hard_delete_project', { id }),
  importCover: (projectId: number, srcPath: string) =>
    invoke<string>('import_project_cover', { projectId, srcPath }),
  generateCover: (projectId: number, prompt?: string) =>
    invoke<string>('generate_project_cover', { projectId, prompt }),
  readCover: (projectId: number) => invoke<string>('read_project_cover', { projectId }),
  clearCover: (projectId: number) => invoke<null>('clear_project_cover', { projectId }),
  importBgm: (projectId: number, srcPath: string) => invoke<string>('import_project_bgm', { projectId, srcPath }),
  clearBgm: (projectId: number) => invoke<null>('clear_project_bgm', { projectId }),
  setBgmVolume: (projectId: number, volume: number) =>
    invoke<null>('set_project_bgm_volume', { projectId, volume }),
};

export const chapterApi = {
  list: (projectId: number) => invoke<T.Chapter[]>('list_chapters', { projectId }),
  get: (id: number) => invoke<T.Chapter>('get_chapter', { id }),
  create: (input: T.ChapterInput) => invoke<number>('create_chapter', { input }),
  update: (id: number, input: T.ChapterInput) => invoke<null>('update_chapter', { id, input }),
  saveContent: (id: number, content: string) => invoke<number>('save_chapter_content', { id, content }),
  delete: (id: number) => invoke<null>('delete_chapter', { id }),
  createFromOutline: (projectId: number, outline: string) =>
    invoke<number>('create_chapters_from_outline', { projectId, outline }),
  snapshotVersion: (chapterId: number, source: string) => invoke<number>('snapshot_chapter', { chapterId, source }),
  listVersions: (chapterId: number) => invoke<T.ChapterVersionMeta[]>('list_chapter_versions', { chapterId }),
  getVersion: (versionId: number) => invoke<T.ChapterVersion>('get_chapter_version', { versionId }),
  restoreVersion: (versionId: number) => invoke<null>('restore_chapter_version', { versionId }),
  deleteVersion: (versionId: number) => invoke<null>('delete_chapter_version', { versionId }),
  summarizeChapter: (chapterId: number, providerId?: number | null) =>
    invoke<string>('ai_summarize_chapter', { chapterId, providerId }),
};

export const providerApi = {
  list: () => invoke<T.ApiProvider[]>('list_providers'),
  get: (id: number) => invoke<T.ApiProvider>('get_provider', { id }),
  create: (input: T.ApiProviderInput) => invoke<number>('create_provider', { input }),
  update: (id: number, input: T.ApiProviderInput) => invoke<null>('update_provider', { id, input }),
  setKey: (id: number, key: string) => invoke<null>('set_provider_key', { id, key }),
  revealKey: (id: number) => invoke<string>('reveal_provider_key', { id }),
  setDefault: (id: number) => invoke<null>('set_default_provider', { id }),
  setActive: (id: number) => invoke<null>('set_active_provider', { id }),
  delete: (id: number) => invoke<null>('delete_provider', { id }),
  exportConfig: (id: number, passphrase?: string) =>
    invoke<string>('export_provider_config', { id, passphrase: nullIfEmpty(passphrase) }),
  importConfig: (share: string, passphrase?: string) =>
    invoke<T.ApiProvider>('import_provider_config', { share, passphrase: nullIfEmpty(passphrase) }),
  previewShare: (share: string) => invoke<T.SharePreview>('preview_provider_share', { share }),
  testShare: (share: string, endpoint: string, model: string, protocol: string) =>
    invoke<null>('test_provider_share', { share, endpoint, model, protocol }),
  importShare: (share: string, name: string, endpoint: string, model: string, protocol: string) =>
    invoke<T.ApiProvider>('import_provider_share', { share, name, endpoint, model, protocol }),
  testConnection: (id: number) => invoke<null>('test_provider_connection', { id }),
  testConfig: (endpoint: string, model: string, apiKey: string, kind: string) =>
    invoke<null>('test_provider_config', { endpoint, model, apiKey, kind }),
  saveOrvantaConfig: (input: T.OrvantaConfigInput) => invoke<null>('save_orvanta_config', { input }),
  fetchOrvantaModels: (apiKey: string, endpoint?: string | null) =>
    invoke<T.OrvantaModels>('fetch_orvanta_models', { apiKey, endpoint: nullIfEmpty(endpoint) }),
};

export const aiApi = {
  generate: (request: T.GenerateRequest) => invoke<null>('ai_generate', { request }),
  cancelWorkspace: () => invoke<null>('cancel_workspace_ai'),
  generateChapter: (request: T.ChapterGenRequest) => invoke<null>('ai_generate_chapter', { request }),
  generateAllChapters: (projectId: number, skipFailed = false, autoRevise = true) =>
    invoke<null>('generate_all_chapters', { projectId, skipFailed, autoRevise }),
  cancelGenerateAllChapters: () => invoke<null>('cancel_generate_all_chapters'),
  reviseChapter: (request: T.ReviseRequest) => invoke<string>('ai_revise_chapter', { request }),
  summarizeAllChapters: (projectId: number) => invoke<null>('summarize_all_chapters', { projectId }),
  cancelSummarizeAllChapters: () => invoke<null>('cancel_summarize_all_chapters'),
  generateOutline: (request: T.OutlineRequest) => invoke<string>('ai_generate_outline', { request }),
  suggestTopics: (request: T.TopicRequest) => invoke<T.TopicSuggestion[]>('ai_suggest_topics', { request }),
  generateCharacter: (request: T.CharacterGenRequest) =>
    invoke<T.CharacterDraft>('ai_generate_character', { request }),
  suggestSettings: (request: T.SettingGenRequest) => invoke<T.SettingDraft>('ai_suggest_settings', { request }),
  generateWorldbuilding: (request: T.WorldGenRequest) =>
    invoke<T.WorldSeed>('ai_generate_worldbuilding', { request }),
  generateTimelineEvent: (request: T.TimelineGenRequest) =>
    invoke<T.TimelineSeed>('ai_generate_timeline_event', { request }),
  reviewChapter: (request: T.ReviewRequest) => invoke<T.ReviewItem[]>('ai_review_chapter', { request }),
  checkConsistency: (request: T.ReviewRequest) => invoke<T.ConflictItem[]>('ai_check_consistency', { request }),
  extractSettings: (request: T.ExtractRequest) => invoke<T.SettingDraft>('ai_extract_settings', { request }),
  suggestBlurb: (request: T.BlurbRequest) => invoke<T.BlurbDraft>('ai_suggest_blurb', { request }),
  generateStoryboard: (request: T.StoryboardGenRequest) =>
    invoke<T.ShotDraft[]>('ai_generate_storyboard', { request }),
  generateCharacterPrompt: (request: T.CharacterPromptRequest) =>
    invoke<string>('ai_generate_character_prompt', { request }),
  listTtsVoices: () => invoke<T.VoiceOption[]>('list_tts_voices'),
  recommendCharacterVoice: (characterId: number) => invoke<string>('recommend_character_voice', { characterId }),
  recommendVoiceForDraft: (request: T.VoiceDraftRequest) =>
    invoke<string | null>('ai_recommend_voice_for_draft', { request }),
};

export const bibleApi = {
  listCharacters: (projectId: number) => invoke<T.Character[]>('list_characters', { projectId }),
  createCharacter: (input: T.CharacterInput) => invoke<number>('create_character', { input }),
  updateCharacter: (id: number, input: T.CharacterInput) => invoke<null>('update_character', { id, input }),
  deleteCharacter: (id: number) => invoke<null>('delete_character', { id }),
  listWorldbuilding: (projectId: number) => invoke<T.Worldbuilding[]>('list_worldbuilding', { projectId }),
  createWorldbuilding: (input: T.WorldbuildingInput) => invoke<number>('create_worldbuilding', { input }),
  updateWorldbuilding: (id: number, input: T.WorldbuildingInput) =>
    invoke<null>('update_worldbuilding', { id, input }),
  deleteWorldbuilding: (id: number) => invoke<null>('delete_worldbuilding', { id }),
  listTimeline: (projectId: number) => invoke<T.Timeline[]>('list_timeline', { projectId }),
  createTimeline: (input: T.TimelineInput) => invoke<number>('create_timeline', { input }),
  updateTimeline: (id: number, input: T.TimelineInput) => invoke<null>('update_timeline', { id, input }),
  deleteTimeline: (id: number) => invoke<null>('delete_timeline', { id }),
  createBibleFromDraft: (projectId: number, draft: T.SettingDraft) =>
    invoke<T.BibleImportResult>('create_bible_from_draft', { projectId, draft }),
};

export const storyboardApi = {
  list: (chapterId: number) => invoke<T.StoryboardShot[]>('list_storyboard_shots', { chapterId }),
  saveFromDraft: (projectId: number, chapterId: number, shots: T.ShotDraft[], replace: boolean) =>
    invoke<T.StoryboardShot[]>('save_storyboard_from_draft', { projectId, chapterId, shots, replace }),
  create: (input: T.StoryboardShotInput) => invoke<number>('create_storyboard_shot', { input }),
  update: (id: number, input: T.StoryboardShotInput) => invoke<null>('update_storyboard_shot', { id, input }),
  delete: (id: number) => invoke<null>('delete_storyboard_shot', { id }),
  clearChapter: (chapterId: number) => invoke<number>('clear_chapter_storyboard', { chapterId }),
  reorder: (chapterId: number, ids: number[]) => invoke<null>('reorder_storyboard_shots', { chapterId, ids }),
  setArtStyle: (projectId: number, artStyle: string) =>
    invoke<null>('set_project_art_style', { projectId, artStyle }),
  projectHasImages: (projectId: number) => invoke<boolean>('project_has_images', { projectId }),
  setStylePrompt: (projectId: number, stylePrompt: string) =>
    invoke<null>('set_project_style_prompt', { projectId, stylePrompt }),
  setStyleSample: (projectId: number, styleSample: string) =>
    invoke<null>('set_project_style_sample', { projectId, styleSample }),
  setCharacterImagePrompt: (characterId: number, imagePrompt: string) =>
    invoke<null>('set_character_image_prompt', { characterId, imagePrompt }),
  setCharacterVoice: (characterId: number, voiceId: string) =>
    invoke<null>('set_character_voice', { characterId, voiceId }),
  setCharacterVoiceStyle: (characterId: number, voiceStyle: string) =>
    invoke<null>('set_character_voice_style', { characterId, voiceStyle }),
  importCharacterRefImage: (characterId: number, srcPath: string) =>
    invoke<string>('import_character_ref_image', { characterId, srcPath }),
  clearCharacterRefImage: (characterId: number) => invoke<null>('clear_character_ref_image', { characterId }),
  previewCharacterRefPrompt: (characterId: number) =>
    invoke<string>('preview_character_ref_prompt', { characterId }),
  generateCharacterRefImage: (characterId: number, promptOverride?: string | null, modelOverride?: string | null) =>
    invoke<string>('generate_character_ref_image', {
      characterId,
      promptOverride: orNull(promptOverride),
      modelOverride: orNull(modelOverride),
    }),
  exportCharacterRefImage: (characterId: number, destPath: string) =>
    invoke<null>('export_character_ref_image', { characterId, destPath }),
  readCharacterRefImage: (characterId: number) => invoke<string>('read_character_ref_image', { characterId }),
  previewShotImage: (shotId: number) => invoke<T.ShotImagePreview>('preview_shot_image', { shotId }),
  generateShotImage: (
    shotId: number,
    promptOverride?: string,
    extraRefShotIds?: number[],
    extraRefImagePaths?: string[],
    modelOverride?: string | null,
  ) =>
    invoke<T.StoryboardShot>('generate_shot_image', {
      shotId,
      promptOverride,
      extraRefShotIds,
      extraRefImagePaths,
      modelOverride: orNull(modelOverride),
    }),
  readImageFileAsDataUrl: (path: string) => invoke<string>('read_image_file_as_data_url', { path }),
  generateChapterImages: (chapterId: number, modelOverride?: string | null) =>
    invoke<T.StoryboardShot[]>('generate_chapter_images', { chapterId, modelOverride: orNull(modelOverride) }),
  cancelShotImage: (shotId: number) => invoke<null>('cancel_shot_image', { shotId }),
  cancelChapterImages: (chapterId: number) => invoke<null>('cancel_chapter_images', { chapterId }),
  readShotImage: (shotId: number) => invoke<string>('read_storyboard_image', { shotId }),
  reconcileChapterImages: (chapterId: number) => invoke<number>('reconcile_chapter_images', { chapterId }),
  export: (chapterId: number, format: string, dest: string) =>
    invoke<null>('export_storyboard', { chapterId, format, dest }),
  exportZoriv: (chapterId: number, dest: string) => invoke<null>('export_storyboard_zoriv', { chapterId, dest }),
};

export const mediaApi = {
  generateShotVideo: (
    shotId: number,
    promptOverride?: string,
    durationOverride?: number,
    modelOverride?: string | null,
    lastFrameShotId?: number | null,
  ) =>
    invoke<T.MediaTask>('generate_shot_video', {
      shotId,
      promptOverride,
      durationOverride,
      modelOverride: orNull(modelOverride),
      lastFrameShotId: orNull(lastFrameShotId),
    }),
  generateShotVideoLong: (shotId: number, targetSecs: number, modelOverride?: string | null) =>
    invoke<T.MediaTask>('generate_shot_video_long', { shotId, targetSecs, modelOverride: orNull(modelOverride) }),
  generateShotStillVideo: (shotId: number, duration: number) =>
    invoke<T.MediaTask>('generate_shot_still_video', { shotId, duration }),
  previewShotVideo: (shotId: number) => invoke<T.ShotVideoPreview>('preview_shot_video', { shotId }),
  importShotVideo: (shotId: number, srcPath: string) => invoke<T.MediaTask>('import_shot_video', { shotId, srcPath }),
  importChapterVideos: (chapterId: number, srcPaths: string[]) =>
    invoke<number>('import_chapter_videos', { chapterId, srcPaths }),
  exportMediaFile: (relPath: string, dest: string) => invoke<null>('export_media_file', { relPath, dest }),
  generateChapterVideos: (chapterId: number, modelOverride?: string | null, linkNext?: boolean) =>
    invoke<null>('generate_chapter_videos', {
      chapterId,
      modelOverride: orNull(modelOverride),
      linkNext: linkNext ?? false,
    }),
  cancelShotVideo: (shotId: number) => invoke<null>('cancel_shot_video', { shotId }),
  cancelChapterVideos: (chapterId: number) => invoke<null>('cancel_chapter_videos', { chapterId }),
  generateShotAudio: (shotId: number, modelOverride?: string | null) =>
    invoke<T.MediaTask>('generate_shot_audio', { shotId, modelOverride: orNull(modelOverride) }),
  generateChapterAudios: (chapterId: number, allowUnconfigured = false, modelOverride?: string | null) =>
    invoke<null>('generate_chapter_audios', { chapterId, allowUnconfigured, modelOverride: orNull(modelOverride) }),
  listTasksForShot: (shotId: number, kind: string) =>
    invoke<T.MediaTask[]>('list_media_tasks_for_shot', { shotId, kind }),
  listChapterMediaTasks: (chapterId: number) => invoke<T.MediaTask[]>('list_chapter_media_tasks', { chapterId }),
  previewVoice: (voice: string, voiceStyle?: string, modelOverride?: string | null) =>
    invoke<string>('preview_tts_voice', { voice, voiceStyle: voiceStyle ?? '', modelOverride: orNull(modelOverride) }),
  generateChapterFilm: (projectId: number, chapterId: number, transition = 'fade', transitionSecs = 0.3) =>
    invoke<T.FilmTask>('generate_chapter_film', { projectId, chapterId, transition, transitionSecs }),
  listFilmTasks: (chapterId: number) => invoke<T.FilmTask[]>('list_film_tasks', { chapterId }),
  exportChapterFilm: (chapterId: number, dest: string) => invoke<null>('export_chapter_film', { chapterId, dest }),
  exportChapterJianyingDraft: (chapterId: number, draftName?: string) =>
    invoke<T.JianyingDraftResult>('export_chapter_jianying_draft', { chapterId, draftName }),
  mediaSrc,
};

export const ioApi = {
  importPreview: (path: string, rule: string, custom?: string | null) =>
    invoke<T.ChapterPreview[]>('import_split_preview', { path, rule, custom }),
  importNovel: (title: string, genre: string | null | undefined, path: string, rule: string, custom?: string | null) =>
    invoke<number>('import_novel', { title, genre, path, rule, custom }),
  exportNovel: (projectId: number, format: string, dest: string, options?: T.ExportOptions | null) =>
    invoke<null>('export_novel', { projectId, format, dest, options }),
  batchImportPreview: (paths: string[], mode: T.ImportMode, rule: string, custom?: string | null) =>
    invoke<T.BatchImportUnit[]>('batch_import_preview', { paths, mode, rule, custom }),
  batchImport: (req: T.BatchImportRequest) => invoke<T.BatchImportResult>('batch_import', { req }),
  exportProjectPackage: (projectId: number, dest: string, includeMedia: boolean) =>
    invoke<null>('export_project_package', { projectId, dest, includeMedia }),
  importProjectPackage: (src: string) => invoke<T.PackageImportResult>('import_project_package', { src }),
};

export const mcpApi = {
  endpointInfo: () => invoke<T.McpEndpointInfo>('mcp_endpoint_info'),
  sidecarInfo: () => invoke<T.SidecarInfo>('resolve_sidecar_info'),
  listTokens: () => invoke<T.McpTokenInfo[]>('list_mcp_tokens'),
  createToken: (name: string, readOnly: boolean, projectIds?: number[] | null) =>
    invoke<T.McpTokenCreated>('create_mcp_token', { name, readOnly, projectIds: orNull(projectIds) }),
  revokeToken: (id: string) => invoke<null>('revoke_mcp_token', { id }),
  deleteToken: (id: string) => invoke<null>('delete_mcp_token', { id }),
  setupForClient: (input: T.SetupInput) => invoke<T.SetupResult>('setup_mcp_for_client', { input }),
  discoverClaudeTargets: () => invoke<T.InstanceTarget[]>('discover_claude_targets'),
  clientStatus: () => invoke<T.ClientStatus[]>('mcp_client_status'),
  removeFromClient: (client: string) => invoke<T.RemoveResult>('remove_mcp_from_client', { client }),
  listAudit: (limit?: number | null) => invoke<T.McpAuditEntry[]>('list_mcp_audit', { limit: orNull(limit) }),
};

export const materialApi = {
  add: (srcPath: string) => invoke<T.MaterialLibraryItem>('material_add', { srcPath }),
  list: (search?: string) => invoke<T.MaterialLibraryItem[]>('material_list', { search }),
  update: (id: number, input: T.MaterialInput) => invoke<boolean>('material_update', { id, input }),
  delete: (id: number) => invoke<boolean>('material_delete', { id }),
  fillChapter: (chapterId: number) => invoke<T.MaterialFillResult>('material_fill_chapter', { chapterId }),
};
