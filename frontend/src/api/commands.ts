// The back end's command table as the interface uses it: every command with its argument keys in the order the
// dispatcher reads them and each argument's kind ("?" marks an optional one, absent or null; structured kinds
// name their record type), and the type of each command's answer. A test keeps this table equal to the back
// end's own; `call` takes its argument object from it, so a wrapper with a wrong key or value does not compile.
import { invoke } from './client';
import type * as T from './types';

// Record and enumeration types that structured arguments are read as.
interface RecordTypes {
  ProjectInput: T.ProjectInput;
  ChapterInput: T.ChapterInput;
  ApiProviderInput: T.ApiProviderInput;
  OrvantaConfigInput: T.OrvantaConfigInput;
  VoiceDraftRequest: T.VoiceDraftRequest;
  GenerateRequest: T.GenerateRequest;
  OutlineRequest: T.OutlineRequest;
  ChapterGenRequest: T.ChapterGenRequest;
  TopicRequest: T.TopicRequest;
  CharacterGenRequest: T.CharacterGenRequest;
  SettingGenRequest: T.SettingGenRequest;
  WorldGenRequest: T.WorldGenRequest;
  TimelineGenRequest: T.TimelineGenRequest;
  ReviewRequest: T.ReviewRequest;
  ReviseRequest: T.ReviseRequest;
  ExtractRequest: T.ExtractRequest;
  BlurbRequest: T.BlurbRequest;
  StoryboardGenRequest: T.StoryboardGenRequest;
  CharacterPromptRequest: T.CharacterPromptRequest;
  CharacterInput: T.CharacterInput;
  WorldbuildingInput: T.WorldbuildingInput;
  TimelineInput: T.TimelineInput;
  SettingDraft: T.SettingDraft;
  ShotDraft: T.ShotDraft;
  StoryboardShotInput: T.StoryboardShotInput;
  MaterialInput: T.MaterialInput;
  ExportOptions: T.ExportOptions;
  ImportMode: T.ImportMode;
  BatchImportRequest: T.BatchImportRequest;
  SetupInput: T.SetupInput;
}

type RecordName = keyof RecordTypes;
type BaseKind =
  | 'int'
  | 'u32'
  | 'num'
  | 'bool'
  | 'text'
  | 'texts'
  | 'ints'
  | `enum:${RecordName}`
  | `record:${RecordName}`
  | `records:${RecordName}`;
export type ArgKind = BaseKind | `${BaseKind}?`;

export const COMMANDS = {
  greet: { name: 'text' },
  get_system_info: {},
  get_all_config: {},
  get_config: { key: 'text' },
  set_config: { key: 'text', value: 'text' },
  delete_config: { key: 'text' },
  list_projects: { search: 'text?' },
  get_project: { id: 'int' },
  create_project: { input: 'record:ProjectInput' },
  update_project: { id: 'int', input: 'record:ProjectInput' },
  delete_project: { id: 'int' },
  list_deleted_projects: {},
  restore_project: { id: 'int' },
  hard_delete_project: { id: 'int' },
  import_project_cover: { projectId: 'int', srcPath: 'text' },
  generate_project_cover: { projectId: 'int', prompt: 'text?' },
  read_project_cover: { projectId: 'int' },
  clear_project_cover: { projectId: 'int' },
  import_project_bgm: { projectId: 'int', srcPath: 'text' },
  clear_project_bgm: { projectId: 'int' },
  set_project_bgm_volume: { projectId: 'int', volume: 'num' },
  list_chapters: { projectId: 'int', deleted: 'bool?', heads: 'bool?' },
  get_chapter: { id: 'int' },
  create_chapter: { input: 'record:ChapterInput', after: 'int?' },
  update_chapter: { id: 'int', input: 'record:ChapterInput', base: 'text?', fields: 'texts?', keep: 'bool?' },
  save_chapter_content: { id: 'int', content: 'text' },
  delete_chapter: { id: 'int', undo: 'bool?' },
  create_chapters_from_outline: { projectId: 'int', outline: 'text' },
  snapshot_chapter: { chapterId: 'int', source: 'text' },
  list_chapter_versions: { chapterId: 'int' },
  get_chapter_version: { versionId: 'int' },
  restore_chapter_version: { versionId: 'int' },
  delete_chapter_version: { versionId: 'int' },
  list_providers: {},
  get_provider: { id: 'int' },
  create_provider: { input: 'record:ApiProviderInput' },
  update_provider: { id: 'int', input: 'record:ApiProviderInput' },
  set_provider_key: { id: 'int', key: 'text' },
  reveal_provider_key: { id: 'int' },
  set_default_provider: { id: 'int' },
  set_active_provider: { id: 'int' },
  delete_provider: { id: 'int' },
  export_provider_config: { id: 'int', passphrase: 'text?' },
  import_provider_config: { share: 'text', passphrase: 'text?' },
  preview_provider_share: { share: 'text' },
  test_provider_share: { share: 'text', endpoint: 'text', model: 'text', protocol: 'text' },
  import_provider_share: { share: 'text', name: 'text', endpoint: 'text', model: 'text', protocol: 'text' },
  test_provider_connection: { id: 'int' },
  test_provider_config: { endpoint: 'text', model: 'text', apiKey: 'text', kind: 'text' },
  save_orvanta_config: { input: 'record:OrvantaConfigInput' },
  fetch_orvanta_models: { apiKey: 'text', endpoint: 'text?' },
  list_tts_voices: {},
  recommend_character_voice: { characterId: 'int' },
  ai_recommend_voice_for_draft: { request: 'record:VoiceDraftRequest' },
  ai_generate: { request: 'record:GenerateRequest' },
  cancel_workspace_ai: {},
  ai_generate_outline: { request: 'record:OutlineRequest' },
  ai_generate_chapter: { request: 'record:ChapterGenRequest' },
  generate_all_chapters: { projectId: 'int', skipFailed: 'bool', autoRevise: 'bool' },
  cancel_generate_all_chapters: {},
  summarize_all_chapters: { projectId: 'int' },
  cancel_summarize_all_chapters: {},
  ai_suggest_topics: { request: 'record:TopicRequest' },
  ai_generate_character: { request: 'record:CharacterGenRequest' },
  ai_suggest_settings: { request: 'record:SettingGenRequest' },
  ai_generate_worldbuilding: { request: 'record:WorldGenRequest' },
  ai_generate_timeline_event: { request: 'record:TimelineGenRequest' },
  ai_review_chapter: { request: 'record:ReviewRequest' },
  ai_check_consistency: { request: 'record:ReviewRequest' },
  ai_revise_chapter: { request: 'record:ReviseRequest' },
  ai_extract_settings: { request: 'record:ExtractRequest' },
  ai_suggest_blurb: { request: 'record:BlurbRequest' },
  ai_summarize_chapter: { chapterId: 'int', providerId: 'int?' },
  ai_generate_storyboard: { request: 'record:StoryboardGenRequest' },
  ai_generate_character_prompt: { request: 'record:CharacterPromptRequest' },
  list_characters: { projectId: 'int' },
  create_character: { input: 'record:CharacterInput' },
  update_character: { id: 'int', input: 'record:CharacterInput' },
  delete_character: { id: 'int' },
  list_worldbuilding: { projectId: 'int' },
  create_worldbuilding: { input: 'record:WorldbuildingInput' },
  update_worldbuilding: { id: 'int', input: 'record:WorldbuildingInput' },
  delete_worldbuilding: { id: 'int' },
  list_timeline: { projectId: 'int' },
  create_timeline: { input: 'record:TimelineInput' },
  update_timeline: { id: 'int', input: 'record:TimelineInput' },
  delete_timeline: { id: 'int' },
  create_bible_from_draft: { projectId: 'int', draft: 'record:SettingDraft' },
  list_storyboard_shots: { chapterId: 'int' },
  save_storyboard_from_draft: { projectId: 'int', chapterId: 'int', shots: 'records:ShotDraft', replace: 'bool' },
  create_storyboard_shot: { input: 'record:StoryboardShotInput' },
  update_storyboard_shot: { id: 'int', input: 'record:StoryboardShotInput', base: 'record:StoryboardShotInput?' },
  delete_storyboard_shot: { id: 'int' },
  clear_chapter_storyboard: { chapterId: 'int' },
  reorder_storyboard_shots: { chapterId: 'int', ids: 'ints' },
  set_project_art_style: { projectId: 'int', artStyle: 'text' },
  project_has_images: { projectId: 'int' },
  set_project_style_prompt: { projectId: 'int', stylePrompt: 'text' },
  set_project_style_sample: { projectId: 'int', styleSample: 'text' },
  set_character_image_prompt: { characterId: 'int', imagePrompt: 'text' },
  set_character_voice: { characterId: 'int', voiceId: 'text' },
  set_character_voice_style: { characterId: 'int', voiceStyle: 'text' },
  import_character_ref_image: { characterId: 'int', srcPath: 'text' },
  clear_character_ref_image: { characterId: 'int' },
  preview_character_ref_prompt: { characterId: 'int' },
  generate_character_ref_image: { characterId: 'int', promptOverride: 'text?', modelOverride: 'text?' },
  export_character_ref_image: { characterId: 'int', destPath: 'text' },
  read_character_ref_image: { characterId: 'int' },
  preview_shot_image: { shotId: 'int' },
  generate_shot_image: { shotId: 'int', promptOverride: 'text?', extraRefShotIds: 'ints?', extraRefImagePaths: 'texts?', modelOverride: 'text?' },
  read_image_file_as_data_url: { path: 'text' },
  generate_chapter_images: { chapterId: 'int', modelOverride: 'text?' },
  cancel_shot_image: { shotId: 'int' },
  cancel_chapter_images: { chapterId: 'int' },
  reconcile_chapter_images: { chapterId: 'int' },
  read_storyboard_image: { shotId: 'int' },
  export_storyboard: { chapterId: 'int', format: 'text', dest: 'text' },
  export_storyboard_zoriv: { chapterId: 'int', dest: 'text' },
  preview_shot_video: { shotId: 'int' },
  generate_shot_video: { shotId: 'int', promptOverride: 'text?', durationOverride: 'u32?', modelOverride: 'text?', lastFrameShotId: 'int?' },
  generate_shot_video_long: { shotId: 'int', targetSecs: 'u32', modelOverride: 'text?' },
  generate_shot_still_video: { shotId: 'int', duration: 'num' },
  generate_chapter_videos: { chapterId: 'int', modelOverride: 'text?', linkNext: 'bool?' },
  cancel_shot_video: { shotId: 'int' },
  cancel_chapter_videos: { chapterId: 'int' },
  import_shot_video: { shotId: 'int', srcPath: 'text' },
  import_chapter_videos: { chapterId: 'int', srcPaths: 'texts' },
  export_media_file: { relPath: 'text', dest: 'text' },
  list_media_tasks_for_shot: { shotId: 'int', kind: 'text' },
  list_chapter_media_tasks: { chapterId: 'int' },
  generate_shot_audio: { shotId: 'int', modelOverride: 'text?' },
  generate_chapter_audios: { chapterId: 'int', allowUnconfigured: 'bool', modelOverride: 'text?' },
  preview_tts_voice: { voice: 'text', voiceStyle: 'text?', modelOverride: 'text?' },
  ffmpeg_status: {},
  ensure_ffmpeg: {},
  generate_chapter_film: { projectId: 'int', chapterId: 'int', transition: 'text?', transitionSecs: 'num?' },
  list_film_tasks: { chapterId: 'int' },
  export_chapter_film: { chapterId: 'int', dest: 'text' },
  export_chapter_jianying_draft: { chapterId: 'int', draftName: 'text?' },
  material_add: { srcPath: 'text' },
  material_list: { search: 'text?' },
  material_update: { id: 'int', input: 'record:MaterialInput' },
  material_delete: { id: 'int' },
  material_fill_chapter: { chapterId: 'int' },
  import_split_preview: { path: 'text', rule: 'text', custom: 'text?' },
  import_novel: { title: 'text', genre: 'text?', path: 'text', rule: 'text', custom: 'text?' },
  export_novel: { projectId: 'int', format: 'text', dest: 'text', options: 'record:ExportOptions?' },
  batch_import_preview: { paths: 'texts', mode: 'enum:ImportMode', rule: 'text', custom: 'text?' },
  batch_import: { req: 'record:BatchImportRequest' },
  export_project_package: { projectId: 'int', dest: 'text', includeMedia: 'bool' },
  import_project_package: { src: 'text' },
  create_mcp_token: { name: 'text', readOnly: 'bool', projectIds: 'ints?' },
  list_mcp_tokens: {},
  revoke_mcp_token: { id: 'text' },
  delete_mcp_token: { id: 'text' },
  list_mcp_audit: { limit: 'int?' },
  mcp_endpoint_info: {},
  resolve_sidecar_info: {},
  setup_mcp_for_client: { input: 'record:SetupInput' },
  mcp_client_status: {},
  remove_mcp_from_client: { client: 'text' },
  discover_claude_targets: {},
  cancel_chapter_audios: { chapterId: 'int' },
  cancel_ai_storyboard: { chapterId: 'int' },
  cancel_chapter_film: { chapterId: 'int' },
  inspect_novel_file: { path: 'text' },
} as const satisfies Record<string, Record<string, ArgKind>>;

// What each command answers.
export interface CommandResults {
  greet: string;
  get_system_info: T.SystemInfo;
  get_all_config: T.AppConfig[];
  get_config: string;
  set_config: null;
  delete_config: null;
  list_projects: T.Project[];
  get_project: T.Project;
  create_project: number;
  update_project: null;
  delete_project: null;
  list_deleted_projects: T.Project[];
  restore_project: null;
  hard_delete_project: null;
  import_project_cover: string;
  generate_project_cover: string;
  read_project_cover: string;
  clear_project_cover: null;
  import_project_bgm: string;
  clear_project_bgm: null;
  set_project_bgm_volume: null;
  list_chapters: T.Chapter[];
  get_chapter: T.ListedChapter;
  create_chapter: number;
  update_chapter: null | T.ChapterSaved;
  save_chapter_content: number;
  delete_chapter: null;
  create_chapters_from_outline: number;
  snapshot_chapter: number;
  list_chapter_versions: T.ChapterVersionMeta[];
  get_chapter_version: T.ChapterVersion;
  restore_chapter_version: null;
  delete_chapter_version: null;
  list_providers: T.ApiProvider[];
  get_provider: T.ApiProvider;
  create_provider: number;
  update_provider: null;
  set_provider_key: null;
  reveal_provider_key: string;
  set_default_provider: null;
  set_active_provider: null;
  delete_provider: null;
  export_provider_config: string;
  import_provider_config: T.ApiProvider;
  preview_provider_share: T.SharePreview;
  test_provider_share: null;
  import_provider_share: T.ApiProvider;
  test_provider_connection: null;
  test_provider_config: null;
  save_orvanta_config: null;
  fetch_orvanta_models: T.OrvantaModels;
  list_tts_voices: T.VoiceOption[];
  recommend_character_voice: string;
  ai_recommend_voice_for_draft: string | null;
  ai_generate: null;
  cancel_workspace_ai: null;
  ai_generate_outline: string;
  ai_generate_chapter: null;
  generate_all_chapters: null;
  cancel_generate_all_chapters: null;
  summarize_all_chapters: null;
  cancel_summarize_all_chapters: null;
  ai_suggest_topics: T.TopicSuggestion[];
  ai_generate_character: T.CharacterDraft;
  ai_suggest_settings: T.SettingDraft;
  ai_generate_worldbuilding: T.WorldSeed;
  ai_generate_timeline_event: T.TimelineSeed;
  ai_review_chapter: T.ReviewItem[];
  ai_check_consistency: T.ConflictItem[];
  ai_revise_chapter: string;
  ai_extract_settings: T.SettingDraft;
  ai_suggest_blurb: T.BlurbDraft;
  ai_summarize_chapter: string;
  ai_generate_storyboard: T.ShotDraft[];
  ai_generate_character_prompt: string;
  list_characters: T.Character[];
  create_character: number;
  update_character: null;
  delete_character: null;
  list_worldbuilding: T.Worldbuilding[];
  create_worldbuilding: number;
  update_worldbuilding: null;
  delete_worldbuilding: null;
  list_timeline: T.Timeline[];
  create_timeline: number;
  update_timeline: null;
  delete_timeline: null;
  create_bible_from_draft: T.BibleImportResult;
  list_storyboard_shots: T.StoryboardShot[];
  save_storyboard_from_draft: T.StoryboardShot[];
  create_storyboard_shot: number;
  update_storyboard_shot: string[] | null;
  delete_storyboard_shot: null;
  clear_chapter_storyboard: number;
  reorder_storyboard_shots: null;
  set_project_art_style: null;
  project_has_images: boolean;
  set_project_style_prompt: null;
  set_project_style_sample: null;
  set_character_image_prompt: null;
  set_character_voice: null;
  set_character_voice_style: null;
  import_character_ref_image: string;
  clear_character_ref_image: null;
  preview_character_ref_prompt: string;
  generate_character_ref_image: string;
  export_character_ref_image: null;
  read_character_ref_image: string;
  preview_shot_image: T.ShotImagePreview;
  generate_shot_image: T.StoryboardShot;
  read_image_file_as_data_url: string;
  generate_chapter_images: T.StoryboardShot[];
  cancel_shot_image: null;
  cancel_chapter_images: null;
  reconcile_chapter_images: number;
  read_storyboard_image: string;
  export_storyboard: null;
  export_storyboard_zoriv: null;
  preview_shot_video: T.ShotVideoPreview;
  generate_shot_video: T.MediaTask;
  generate_shot_video_long: T.MediaTask;
  generate_shot_still_video: T.MediaTask;
  generate_chapter_videos: null;
  cancel_shot_video: null;
  cancel_chapter_videos: null;
  import_shot_video: T.MediaTask;
  import_chapter_videos: number;
  export_media_file: null;
  list_media_tasks_for_shot: T.MediaTask[];
  list_chapter_media_tasks: T.MediaTask[];
  generate_shot_audio: T.MediaTask;
  generate_chapter_audios: null;
  preview_tts_voice: string;
  ffmpeg_status: T.FfmpegStatus;
  ensure_ffmpeg: string;
  generate_chapter_film: T.FilmTask;
  list_film_tasks: T.FilmTask[];
  export_chapter_film: null;
  export_chapter_jianying_draft: T.JianyingDraftResult;
  material_add: T.MaterialLibraryItem;
  material_list: T.MaterialLibraryItem[];
  material_update: boolean;
  material_delete: boolean;
  material_fill_chapter: T.MaterialFillResult;
  import_split_preview: T.ChapterPreview[];
  import_novel: number;
  export_novel: null;
  batch_import_preview: T.BatchImportUnit[];
  batch_import: T.BatchImportResult;
  export_project_package: null;
  import_project_package: T.PackageImportResult;
  create_mcp_token: T.McpTokenCreated;
  list_mcp_tokens: T.McpTokenInfo[];
  revoke_mcp_token: null;
  delete_mcp_token: null;
  list_mcp_audit: T.McpAuditEntry[];
  mcp_endpoint_info: T.McpEndpointInfo;
  resolve_sidecar_info: T.SidecarInfo;
  setup_mcp_for_client: T.SetupResult;
  mcp_client_status: T.ClientStatus[];
  remove_mcp_from_client: T.RemoveResult;
  discover_claude_targets: T.InstanceTarget[];
  cancel_chapter_audios: null;
  cancel_ai_storyboard: null;
  cancel_chapter_film: null;
  inspect_novel_file: T.NovelFileCheck;
}

export type CommandName = keyof typeof COMMANDS;

type ValueOf<K> = K extends `${infer B}?`
  ? ValueOf<B> | null
  : K extends 'int' | 'u32' | 'num'
    ? number
    : K extends 'bool'
      ? boolean
      : K extends 'text'
        ? string
        : K extends 'texts'
          ? string[]
          : K extends 'ints'
            ? number[]
            : K extends `${'enum' | 'record'}:${infer R extends RecordName}`
              ? RecordTypes[R]
              : K extends `records:${infer R extends RecordName}`
                ? RecordTypes[R][]
                : never;

type Spec<C extends CommandName> = (typeof COMMANDS)[C];
type OptionalKeys<S> = { [K in keyof S]: S[K] extends `${string}?` ? K : never }[keyof S];

// The argument object of a command: its required keys, and its optional keys (undefined leaves a key out).
export type CommandArgs<C extends CommandName> = {
  [K in Exclude<keyof Spec<C>, OptionalKeys<Spec<C>>>]: ValueOf<Spec<C>[K]>;
} & {
  [K in OptionalKeys<Spec<C>>]?: ValueOf<Spec<C>[K]> | undefined;
};

// Every command has its answer type, and no other name has one.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const sameNames: Same<CommandName, keyof CommandResults> = true;
void sameNames;

type ArgsParam<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// Calls a command of the table with its own argument object; the answer has the command's result type.
export function call<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandResults[C]> {
  return invoke<CommandResults[C]>(cmd, args[0]);
}
