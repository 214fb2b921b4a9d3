// One wrapper per command, grouped by area. Top-level argument keys are camelCase; structured arguments carry the
// snake_case fields of their records. Wrappers marked "or null" send an explicit null for a missing value.
import { updaterService } from './client';
import { mediaSrc } from './pageServices';
import { call } from './commands';
import { sharedRead } from './sharedRead';
import type * as T from './types';

export * from './client';
export * from './pageServices';
export { call, COMMANDS, type CommandArgs, type CommandName, type CommandResults } from './commands';
export * from './errors';
export type * from './types';
export type * from './events';
export { configApi, projectApi } from './coreApi';
export { providerApi } from './providerApi';
export { LongText, type TextSource } from './longText';

// The back end leaves visual_kind out of a shot whose kind is empty; pages always find it, "" when empty.
const withKind = (s: T.StoryboardShot): T.StoryboardShot => (s && s.visual_kind === undefined ? { ...s, visual_kind: '' } : s);
const shot = (p: Promise<T.StoryboardShot>) => p.then(withKind);
const shots = (p: Promise<T.StoryboardShot[]>) => p.then((l) => (Array.isArray(l) ? l.map(withKind) : l));

const orNull = <V>(v: V | undefined | null): V | null => (v === undefined ? null : v);

export const systemApi = {
  greet: (name: string) => call('greet', { name }),
  getSystemInfo: () => call('get_system_info'),
};

export const updaterApi = {
  checkUpdate: () => updaterService.check(),
};

export const chapterApi = {
  // `deleted`: the work's deleted chapters instead of its live ones; `heads`: without their text (see
  // chapterHeads).
  list: (projectId: number, deleted?: boolean, heads?: boolean) => call('list_chapters', { projectId, deleted, heads }),
  get: (id: number) => call('get_chapter', { id }),
  // `after`: the new chapter goes right below that one.
  create: (input: T.ChapterInput, after?: number) => call('create_chapter', { input, after }),
  // A plain update writes the whole record. A page's save names the `fields` the writer changed and the
  // digest (`base`) of the stored text its text was made from, and gets what was stored (`keep`: the replaced
  // text is kept as a version unless one holds it).
  update: (id: number, input: T.ChapterInput, base?: string, fields?: string[], keep?: boolean) =>
    call('update_chapter', { id, input, base, fields, keep }),
  saveContent: (id: number, content: string) => call('save_chapter_content', { id, content }),
  // `undo`: a deleted chapter comes back where it was.
  delete: (id: number, undo?: boolean) => call('delete_chapter', { id, undo }),
  createFromOutline: (projectId: number, outline: string) =>
    call('create_chapters_from_outline', { projectId, outline }),
  snapshotVersion: (chapterId: number, source: string) => call('snapshot_chapter', { chapterId, source }),
  listVersions: (chapterId: number) => call('list_chapter_versions', { chapterId }),
  getVersion: (versionId: number) => call('get_chapter_version', { versionId }),
  restoreVersion: (versionId: number) => call('restore_chapter_version', { versionId }),
  deleteVersion: (versionId: number) => call('delete_chapter_version', { versionId }),
  summarizeChapter: (chapterId: number, providerId?: number | null) =>
    call('ai_summarize_chapter', { chapterId, providerId }),
};

// A work's chapters without their text: what a page that lists them shows, a long work's list kept small.
export const chapterHeads = (projectId: number, deleted?: boolean) =>
  chapterApi.list(projectId, deleted, true) as Promise<T.ChapterHead[]>;

export const aiApi = {
  generate: (request: T.GenerateRequest) => call('ai_generate', { request }),
  cancelWorkspace: () => call('cancel_workspace_ai'),
  generateChapter: (request: T.ChapterGenRequest) => call('ai_generate_chapter', { request }),
  generateAllChapters: (projectId: number, skipFailed = false, autoRevise = true) =>
    call('generate_all_chapters', { projectId, skipFailed, autoRevise }),
  cancelGenerateAllChapters: () => call('cancel_generate_all_chapters'),
  reviseChapter: (request: T.ReviseRequest) => call('ai_revise_chapter', { request }),
  summarizeAllChapters: (projectId: number) => call('summarize_all_chapters', { projectId }),
  cancelSummarizeAllChapters: () => call('cancel_summarize_all_chapters'),
  generateOutline: (request: T.OutlineRequest) => call('ai_generate_outline', { request }),
  suggestTopics: (request: T.TopicRequest) => call('ai_suggest_topics', { request }),
  generateCharacter: (request: T.CharacterGenRequest) =>
    call('ai_generate_character', { request }),
  suggestSettings: (request: T.SettingGenRequest) => call('ai_suggest_settings', { request }),
  generateWorldbuilding: (request: T.WorldGenRequest) =>
    call('ai_generate_worldbuilding', { request }),
  generateTimelineEvent: (request: T.TimelineGenRequest) =>
    call('ai_generate_timeline_event', { request }),
  reviewChapter: (request: T.ReviewRequest) => call('ai_review_chapter', { request }),
  checkConsistency: (request: T.ReviewRequest) => call('ai_check_consistency', { request }),
  extractSettings: (request: T.ExtractRequest) => call('ai_extract_settings', { request }),
  suggestBlurb: (request: T.BlurbRequest) => call('ai_suggest_blurb', { request }),
  cancelStoryboard: (chapterId: number) => call('cancel_ai_storyboard', { chapterId }),
  generateStoryboard: (request: T.StoryboardGenRequest) =>
    call('ai_generate_storyboard', { request }),
  generateCharacterPrompt: (request: T.CharacterPromptRequest) =>
    call('ai_generate_character_prompt', { request }),
  listTtsVoices: () => call('list_tts_voices'),
  recommendCharacterVoice: (characterId: number) => call('recommend_character_voice', { characterId }),
  recommendVoiceForDraft: (request: T.VoiceDraftRequest) =>
    call('ai_recommend_voice_for_draft', { request }),
};

export const bibleApi = {
  listCharacters: (projectId: number) => call('list_characters', { projectId }),
  createCharacter: (input: T.CharacterInput) => call('create_character', { input }),
  updateCharacter: (id: number, input: T.CharacterInput) => call('update_character', { id, input }),
  deleteCharacter: (id: number) => call('delete_character', { id }),
  listWorldbuilding: (projectId: number) => call('list_worldbuilding', { projectId }),
  createWorldbuilding: (input: T.WorldbuildingInput) => call('create_worldbuilding', { input }),
  updateWorldbuilding: (id: number, input: T.WorldbuildingInput) =>
    call('update_worldbuilding', { id, input }),
  deleteWorldbuilding: (id: number) => call('delete_worldbuilding', { id }),
  listTimeline: (projectId: number) => call('list_timeline', { projectId }),
  createTimeline: (input: T.TimelineInput) => call('create_timeline', { input }),
  updateTimeline: (id: number, input: T.TimelineInput) => call('update_timeline', { id, input }),
  deleteTimeline: (id: number) => call('delete_timeline', { id }),
  createBibleFromDraft: (projectId: number, draft: T.SettingDraft) =>
    call('create_bible_from_draft', { projectId, draft }),
};

export const storyboardApi = {
  list: (chapterId: number) => shots(call('list_storyboard_shots', { chapterId })),
  saveFromDraft: (projectId: number, chapterId: number, drafts: T.ShotDraft[], replace: boolean) =>
    shots(call('save_storyboard_from_draft', { projectId, chapterId, shots: drafts, replace })),
  create: (input: T.StoryboardShotInput) => call('create_storyboard_shot', { input }),
  // With `base` (what the writer believed each field it sends held) the answer names the fields another writer
  // had changed meanwhile; without it, null.
  update: (id: number, input: T.StoryboardShotInput, base?: T.StoryboardShotInput) =>
    call('update_storyboard_shot', { id, input, base }),
  delete: (id: number) => call('delete_storyboard_shot', { id }),
  clearChapter: (chapterId: number) => call('clear_chapter_storyboard', { chapterId }),
  reorder: (chapterId: number, ids: number[]) => call('reorder_storyboard_shots', { chapterId, ids }),
  setArtStyle: (projectId: number, artStyle: string) =>
    call('set_project_art_style', { projectId, artStyle }),
  projectHasImages: (projectId: number) => call('project_has_images', { projectId }),
  setStylePrompt: (projectId: number, stylePrompt: string) =>
    call('set_project_style_prompt', { projectId, stylePrompt }),
  setStyleSample: (projectId: number, styleSample: string) =>
    call('set_project_style_sample', { projectId, styleSample }),
  setCharacterImagePrompt: (characterId: number, imagePrompt: string) =>
    call('set_character_image_prompt', { characterId, imagePrompt }),
  setCharacterVoice: (characterId: number, voiceId: string) =>
    call('set_character_voice', { characterId, voiceId }),
  setCharacterVoiceStyle: (characterId: number, voiceStyle: string) =>
    call('set_character_voice_style', { characterId, voiceStyle }),
  importCharacterRefImage: (characterId: number, srcPath: string) =>
    call('import_character_ref_image', { characterId, srcPath }),
  clearCharacterRefImage: (characterId: number) => call('clear_character_ref_image', { characterId }),
  previewCharacterRefPrompt: (characterId: number) =>
    call('preview_character_ref_prompt', { characterId }),
  generateCharacterRefImage: (characterId: number, promptOverride?: string | null, modelOverride?: string | null) =>
    call('generate_character_ref_image', {
      characterId,
      promptOverride: orNull(promptOverride),
      modelOverride: orNull(modelOverride),
    }),
  exportCharacterRefImage: (characterId: number, destPath: string) =>
    call('export_character_ref_image', { characterId, destPath }),
  readCharacterRefImage: (characterId: number) => call('read_character_ref_image', { characterId }),
  previewShotImage: (shotId: number) => call('preview_shot_image', { shotId }),
  generateShotImage: (
    shotId: number,
    promptOverride?: string,
    extraRefShotIds?: number[],
    extraRefImagePaths?: string[],
    modelOverride?: string | null,
  ) =>
    shot(
      call('generate_shot_image', {
        shotId,
        promptOverride,
        extraRefShotIds,
        extraRefImagePaths,
        modelOverride: orNull(modelOverride),
      }),
    ),
  readImageFileAsDataUrl: (path: string) => call('read_image_file_as_data_url', { path }),
  generateChapterImages: (chapterId: number, modelOverride?: string | null) =>
    shots(call('generate_chapter_images', { chapterId, modelOverride: orNull(modelOverride) })),
  cancelShotImage: (shotId: number) => call('cancel_shot_image', { shotId }),
  cancelChapterImages: (chapterId: number) => call('cancel_chapter_images', { chapterId }),
  readShotImage: (shotId: number) => call('read_storyboard_image', { shotId }),
  reconcileChapterImages: (chapterId: number) => call('reconcile_chapter_images', { chapterId }),
  export: (chapterId: number, format: string, dest: string) =>
    call('export_storyboard', { chapterId, format, dest }),
  exportZoriv: (chapterId: number, dest: string) => call('export_storyboard_zoriv', { chapterId, dest }),
};

export const mediaApi = {
  generateShotVideo: (
    shotId: number,
    promptOverride?: string,
    durationOverride?: number,
    modelOverride?: string | null,
    lastFrameShotId?: number | null,
  ) =>
    call('generate_shot_video', {
      shotId,
      promptOverride,
      durationOverride,
      modelOverride: orNull(modelOverride),
      lastFrameShotId: orNull(lastFrameShotId),
    }),
  generateShotVideoLong: (shotId: number, targetSecs: number, modelOverride?: string | null) =>
    call('generate_shot_video_long', { shotId, targetSecs, modelOverride: orNull(modelOverride) }),
  generateShotStillVideo: (shotId: number, duration: number) =>
    call('generate_shot_still_video', { shotId, duration }),
  previewShotVideo: (shotId: number) => call('preview_shot_video', { shotId }),
  importShotVideo: (shotId: number, srcPath: string) => call('import_shot_video', { shotId, srcPath }),
  importChapterVideos: (chapterId: number, srcPaths: string[]) =>
    call('import_chapter_videos', { chapterId, srcPaths }),
  exportMediaFile: (relPath: string, dest: string) => call('export_media_file', { relPath, dest }),
  generateChapterVideos: (chapterId: number, modelOverride?: string | null, linkNext?: boolean) =>
    call('generate_chapter_videos', {
      chapterId,
      modelOverride: orNull(modelOverride),
      linkNext: linkNext ?? false,
    }),
  cancelShotVideo: (shotId: number) => call('cancel_shot_video', { shotId }),
  cancelChapterVideos: (chapterId: number) => call('cancel_chapter_videos', { chapterId }),
  cancelChapterAudios: (chapterId: number) => call('cancel_chapter_audios', { chapterId }),
  generateShotAudio: (shotId: number, modelOverride?: string | null) =>
    call('generate_shot_audio', { shotId, modelOverride: orNull(modelOverride) }),
  generateChapterAudios: (chapterId: number, allowUnconfigured = false, modelOverride?: string | null) =>
    call('generate_chapter_audios', { chapterId, allowUnconfigured, modelOverride: orNull(modelOverride) }),
  listTasksForShot: (shotId: number, kind: string) =>
    call('list_media_tasks_for_shot', { shotId, kind }),
  listChapterMediaTasks: sharedRead((chapterId: number) => call('list_chapter_media_tasks', { chapterId })),
  previewVoice: (voice: string, voiceStyle?: string, modelOverride?: string | null) =>
    call('preview_tts_voice', { voice, voiceStyle: voiceStyle ?? '', modelOverride: orNull(modelOverride) }),
  generateChapterFilm: (projectId: number, chapterId: number, transition = 'fade', transitionSecs = 0.3) =>
    call('generate_chapter_film', { projectId, chapterId, transition, transitionSecs }),
  listFilmTasks: sharedRead((chapterId: number) => call('list_film_tasks', { chapterId })),
  ffmpegStatus: () => call('ffmpeg_status'),
  cancelChapterFilm: (chapterId: number) => call('cancel_chapter_film', { chapterId }),
  exportChapterFilm: (chapterId: number, dest: string) => call('export_chapter_film', { chapterId, dest }),
  exportChapterJianyingDraft: (chapterId: number, draftName?: string) =>
    call('export_chapter_jianying_draft', { chapterId, draftName }),
  mediaSrc,
};

export const ioApi = {
  importPreview: (path: string, rule: string, custom?: string | null) =>
    call('import_split_preview', { path, rule, custom }),
  inspectNovelFile: (path: string) => call('inspect_novel_file', { path }),
  importNovel: (title: string, genre: string | null | undefined, path: string, rule: string, custom?: string | null) =>
    call('import_novel', { title, genre, path, rule, custom }),
  exportNovel: (projectId: number, format: string, dest: string, options?: T.ExportOptions | null) =>
    call('export_novel', { projectId, format, dest, options }),
  batchImportPreview: (paths: string[], mode: T.ImportMode, rule: string, custom?: string | null) =>
    call('batch_import_preview', { paths, mode, rule, custom }),
  batchImport: (req: T.BatchImportRequest) => call('batch_import', { req }),
  exportProjectPackage: (projectId: number, dest: string, includeMedia: boolean) =>
    call('export_project_package', { projectId, dest, includeMedia }),
  importProjectPackage: (src: string) => call('import_project_package', { src }),
};

export const mcpApi = {
  endpointInfo: () => call('mcp_endpoint_info'),
  sidecarInfo: () => call('resolve_sidecar_info'),
  listTokens: () => call('list_mcp_tokens'),
  createToken: (name: string, readOnly: boolean, projectIds?: number[] | null) =>
    call('create_mcp_token', { name, readOnly, projectIds: orNull(projectIds) }),
  revokeToken: (id: string) => call('revoke_mcp_token', { id }),
  deleteToken: (id: string) => call('delete_mcp_token', { id }),
  setupForClient: (input: T.SetupInput) => call('setup_mcp_for_client', { input }),
  discoverClaudeTargets: () => call('discover_claude_targets'),
  clientStatus: () => call('mcp_client_status'),
  removeFromClient: (client: string) => call('remove_mcp_from_client', { client }),
  listAudit: (limit?: number | null) => call('list_mcp_audit', { limit: orNull(limit) }),
};

export const materialApi = {
  add: (srcPath: string) => call('material_add', { srcPath }),
  list: (search?: string) => call('material_list', { search }),
  update: (id: number, input: T.MaterialInput) => call('material_update', { id, input }),
  delete: (id: number) => call('material_delete', { id }),
  fillChapter: (chapterId: number) => call('material_fill_chapter', { chapterId }),
};
