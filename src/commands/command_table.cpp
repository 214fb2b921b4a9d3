/*
 * Holds the fixed list of commands and the small lookups over it. The table is built once, on the
 * first call to command_table(), and is read-only from then on, so rows keep their addresses and
 * positions for the rest of the run. find_command turns a name into a zero-based position, and
 * CommandRegistry uses that same position for its body slots, which it sizes from the table. The
 * helpers for kinds and modes work on values stored in a row and do not touch the table
 * themselves.
 */
#include "commands/command_table.hpp"

namespace tz::cmd {

// The answer has to agree with the accessor a body uses. An omitted argument is held as
// std::monostate: the opt_ reads of CommandContext turn that into nullopt, while a plain read such
// as i64 would throw std::bad_variant_access. For example, `after` of create_chapter is OptInt,
// gives true here and needs opt_i64, while `id` of get_chapter is Int, gives false and can be read
// with i64.
bool is_optional(ArgKind kind) {
  switch (kind) {
    // The kinds are named one by one because their numeric values follow no usable rule. Up to
    // OptInts the optional kinds are the odd values, but then Enum takes 18, Record 19 and
    // OptRecord 20, so a test for odd values would call Record optional and OptRecord required.
    case ArgKind::OptInt:
    // opt_u32 reads this as a std::int64_t and narrows it with a cast, so the range 0 to
    // 4294967295 has to be checked before the value reaches the context. Unchecked, 4294967296
    // would wrap to 0.
    case ArgKind::OptU32:
    // opt_num takes the double alternative of ArgValue, and std::get does not convert between
    // alternatives. A whole number such as 1 must therefore be stored as a double, or the read
    // throws.
    case ArgKind::OptNum:
    // An optional boolean has three states: not given, false and true. opt_flag keeps them apart,
    // so a body decides for itself what an omitted flag means, as with `deleted` and `heads` of
    // list_chapters.
    case ArgKind::OptBool:
    // Omitted and empty are different here: opt_text answers nullopt for a monostate, but an
    // engaged optional holding "" when an empty text was given.
    case ArgKind::OptText:
    case ArgKind::OptTexts:
    case ArgKind::OptPath:
    case ArgKind::OptPaths:
    // The same distinction holds for lists. An empty list reaches the body through opt_ints as an
    // engaged optional with an empty vector, and only a monostate becomes nullopt.
    case ArgKind::OptInts:
    // For structured input the distinction disappears: raw() gives a JSON null both for an omitted
    // argument and for one stored as an explicit null, and opt_record answers an empty optional
    // for either without calling the reader.
    case ArgKind::OptRecord:
      return true;
    // Everything not listed above is required, including Enum and RecordList, which have no
    // optional form. Because of this default, a compiler that checks enum switches stays silent
    // when a new optional kind is added to ArgKind; it would count as required until it is given a
    // case here.
    default:
      return false;
  }
}

// Independent of is_optional: OptPath and OptPaths give true for both functions, Path and Paths
// only for this one. The declared kind decides, not the key or the look of the value. `draftName`
// of export_chapter_jianying_draft is an OptPath and so counts, while an argument declared as Text
// does not, even if its value looks like a path.
bool is_path(ArgKind kind) {
  // Single and list forms both count, so a caller that inspects the paths themselves has to cope
  // with one text as well as a list: import_shot_video has one `srcPath`, import_chapter_videos a
  // list in `srcPaths`. A further path kind in ArgKind gives false until it is added to this
  // chain.
  return kind == ArgKind::Path || kind == ArgKind::OptPath || kind == ArgKind::Paths ||
         kind == ArgKind::OptPaths;
}

// The returned words are string literals with static storage, so the pointer stays valid for the
// whole run and must not be freed.
const char* mode_name(Mode mode) {
  // Unlike is_optional, this switch has no default, which lets a compiler that checks enum
  // switches warn when a Mode is added without a word here.
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Task:
      return "task";
    // Just two rows carry this mode, generate_all_chapters and summarize_all_chapters.
    // CommandRegistry::plugged reports both as ready even when their body slot is empty.
    case Mode::Job:
      return "job";
  }
  // Reached only by a value outside the three enumerators, for example 3 cast to Mode. Without
  // this line control would run off the end of a non-void function, which is undefined behaviour.
  return "";
}

// The function-local static is initialised on first use, thread-safely, so it is ready when the
// CommandRegistry constructor asks for its size, whatever the order of other static objects.
// Contexts keep a reference to their row, which the static keeps alive. `number` is written by
// hand as position plus one, so inserting a row means renumbering those after it. An argument's
// key must equal the text its body asks for, or CommandContext::at throws. The third argument
// field names a type for Enum, Record, OptRecord and RecordList, and is nullptr for the other
// kinds.
const std::vector<CommandSpec>& command_table() {
  using A = ArgKind;
  // clang-format off
  static const std::vector<CommandSpec> table = {
    {1, "greet", kNone, {{"name", A::Text, nullptr}}, Mode::Sync, "text (a greeting)"},
    {2, "get_system_info", kHandle, {}, Mode::Sync, "SystemInfo"},
    {3, "get_all_config", kState, {}, Mode::Sync, "list of AppConfig"},
    {4, "get_config", kState, {{"key", A::Text, nullptr}}, Mode::Sync, "text (the value)"},
    {5, "set_config", kState, {{"key", A::Text, nullptr}, {"value", A::Text, nullptr}}, Mode::Sync, "null"},
    {6, "delete_config", kState, {{"key", A::Text, nullptr}}, Mode::Sync, "null"},
    {7, "list_projects", kState, {{"search", A::OptText, nullptr}}, Mode::Sync, "list of Project"},
    {8, "get_project", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "Project"},
    {9, "create_project", kState, {{"input", A::Record, "ProjectInput"}}, Mode::Sync, "int (new id)"},
    {10, "update_project", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "ProjectInput"}}, Mode::Sync, "null"},
    {11, "delete_project", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {12, "list_deleted_projects", kState, {}, Mode::Sync, "list of Project"},
    {13, "restore_project", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {14, "hard_delete_project", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {15, "import_project_cover", kHandle | kState, {{"projectId", A::Int, nullptr}, {"srcPath", A::Path, nullptr}}, Mode::Sync, "text (relative path)"},
    {16, "generate_project_cover", kHandle | kState, {{"projectId", A::Int, nullptr}, {"prompt", A::OptText, nullptr}}, Mode::Task, "text (relative path)"},
    {17, "read_project_cover", kHandle | kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "text (data URL)"},
    {18, "clear_project_cover", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "null"},
    {19, "import_project_bgm", kHandle | kState, {{"projectId", A::Int, nullptr}, {"srcPath", A::Path, nullptr}}, Mode::Sync, "text (relative path)"},
    {20, "clear_project_bgm", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "null"},
    {21, "set_project_bgm_volume", kState, {{"projectId", A::Int, nullptr}, {"volume", A::Num, nullptr}}, Mode::Sync, "null"},
    {22, "list_chapters", kState, {{"projectId", A::Int, nullptr}, {"deleted", A::OptBool, nullptr}, {"heads", A::OptBool, nullptr}}, Mode::Sync, "list of Chapter"},
    {23, "get_chapter", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "Chapter"},
    {24, "create_chapter", kState, {{"input", A::Record, "ChapterInput"}, {"after", A::OptInt, nullptr}}, Mode::Sync, "int (new id)"},
    {25, "update_chapter", kHandle | kState, {{"id", A::Int, nullptr}, {"input", A::Record, "ChapterInput"}, {"base", A::OptText, nullptr}, {"fields", A::OptTexts, nullptr}, {"keep", A::OptBool, nullptr}}, Mode::Sync, "null"},
    {26, "save_chapter_content", kHandle | kState, {{"id", A::Int, nullptr}, {"content", A::Text, nullptr}}, Mode::Sync, "int (word count)"},
    {27, "delete_chapter", kHandle | kState, {{"id", A::Int, nullptr}, {"undo", A::OptBool, nullptr}}, Mode::Sync, "null"},
    {28, "create_chapters_from_outline", kState, {{"projectId", A::Int, nullptr}, {"outline", A::Text, nullptr}}, Mode::Sync, "count"},
    {29, "snapshot_chapter", kState, {{"chapterId", A::Int, nullptr}, {"source", A::Text, nullptr}}, Mode::Sync, "int (new version id)"},
    {30, "list_chapter_versions", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "list of ChapterVersionMeta"},
    {31, "get_chapter_version", kState, {{"versionId", A::Int, nullptr}}, Mode::Sync, "ChapterVersion"},
    {32, "restore_chapter_version", kHandle | kState, {{"versionId", A::Int, nullptr}}, Mode::Sync, "null"},
    {33, "delete_chapter_version", kState, {{"versionId", A::Int, nullptr}}, Mode::Sync, "null"},
    {34, "list_providers", kState, {}, Mode::Sync, "list of ApiProvider"},
    {35, "get_provider", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "ApiProvider"},
    {36, "create_provider", kState, {{"input", A::Record, "ApiProviderInput"}}, Mode::Sync, "int (new id)"},
    {37, "update_provider", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "ApiProviderInput"}}, Mode::Sync, "null"},
    {38, "set_provider_key", kState, {{"id", A::Int, nullptr}, {"key", A::Text, nullptr}}, Mode::Sync, "null"},
    {39, "reveal_provider_key", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "text (the key, empty when none)"},
    {40, "set_default_provider", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {41, "set_active_provider", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {42, "delete_provider", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {43, "export_provider_config", kState, {{"id", A::Int, nullptr}, {"passphrase", A::OptText, nullptr}}, Mode::Sync, "text (share string)"},
    {44, "import_provider_config", kState, {{"share", A::Text, nullptr}, {"passphrase", A::OptText, nullptr}}, Mode::Sync, "ApiProvider"},
    {45, "preview_provider_share", kNone, {{"share", A::Text, nullptr}}, Mode::Sync, "SharePreview"},
    {46, "test_provider_share", kNone, {{"share", A::Text, nullptr}, {"endpoint", A::Text, nullptr}, {"model", A::Text, nullptr}, {"protocol", A::Text, nullptr}}, Mode::Task, "null"},
    {47, "import_provider_share", kState, {{"share", A::Text, nullptr}, {"name", A::Text, nullptr}, {"endpoint", A::Text, nullptr}, {"model", A::Text, nullptr}, {"protocol", A::Text, nullptr}}, Mode::Sync, "ApiProvider"},
    {48, "test_provider_connection", kState, {{"id", A::Int, nullptr}}, Mode::Task, "null"},
    {49, "test_provider_config", kNone, {{"endpoint", A::Text, nullptr}, {"model", A::Text, nullptr}, {"apiKey", A::Text, nullptr}, {"kind", A::Text, nullptr}}, Mode::Task, "null"},
    {50, "save_orvanta_config", kState, {{"input", A::Record, "OrvantaConfigInput"}}, Mode::Sync, "null"},
    {51, "fetch_orvanta_models", kNone, {{"apiKey", A::Text, nullptr}, {"endpoint", A::OptText, nullptr}}, Mode::Task, "OrvantaModels"},
    {52, "list_tts_voices", kState, {}, Mode::Sync, "list of VoiceOption"},
    {53, "recommend_character_voice", kState, {{"characterId", A::Int, nullptr}}, Mode::Task, "text (voice id)"},
    {54, "ai_recommend_voice_for_draft", kState, {{"request", A::Record, "VoiceDraftRequest"}}, Mode::Task, "text (voice id) or null"},
    {55, "ai_generate", kHandle | kState, {{"request", A::Record, "GenerateRequest"}}, Mode::Task, "null"},
    {56, "cancel_workspace_ai", kState, {}, Mode::Sync, "null"},
    {57, "ai_generate_outline", kHandle | kState, {{"request", A::Record, "OutlineRequest"}}, Mode::Task, "text"},
    {58, "ai_generate_chapter", kHandle | kState, {{"request", A::Record, "ChapterGenRequest"}}, Mode::Task, "null"},
    {59, "generate_all_chapters", kHandle | kState, {{"projectId", A::Int, nullptr}, {"skipFailed", A::Bool, nullptr}, {"autoRevise", A::Bool, nullptr}}, Mode::Job, "null"},
    {60, "cancel_generate_all_chapters", kState, {}, Mode::Sync, "null"},
    {61, "summarize_all_chapters", kHandle | kState, {{"projectId", A::Int, nullptr}}, Mode::Job, "null"},
    {62, "cancel_summarize_all_chapters", kState, {}, Mode::Sync, "null"},
    {63, "ai_suggest_topics", kState, {{"request", A::Record, "TopicRequest"}}, Mode::Task, "list of TopicSuggestion"},
    {64, "ai_generate_character", kState, {{"request", A::Record, "CharacterGenRequest"}}, Mode::Task, "CharacterDraft"},
    {65, "ai_suggest_settings", kState, {{"request", A::Record, "SettingGenRequest"}}, Mode::Task, "SettingDraft"},
    {66, "ai_generate_worldbuilding", kState, {{"request", A::Record, "WorldGenRequest"}}, Mode::Task, "WorldSeed"},
    {67, "ai_generate_timeline_event", kState, {{"request", A::Record, "TimelineGenRequest"}}, Mode::Task, "TimelineSeed"},
    {68, "ai_review_chapter", kState, {{"request", A::Record, "ReviewRequest"}}, Mode::Task, "list of ReviewItem"},
    {69, "ai_check_consistency", kState, {{"request", A::Record, "ReviewRequest"}}, Mode::Task, "list of ConflictItem"},
    {70, "ai_revise_chapter", kState, {{"request", A::Record, "ReviseRequest"}}, Mode::Task, "text (revised text)"},
    {71, "ai_extract_settings", kState, {{"request", A::Record, "ExtractRequest"}}, Mode::Task, "SettingDraft"},
    {72, "ai_suggest_blurb", kState, {{"request", A::Record, "BlurbRequest"}}, Mode::Task, "BlurbDraft"},
    {73, "ai_summarize_chapter", kState, {{"chapterId", A::Int, nullptr}, {"providerId", A::OptInt, nullptr}}, Mode::Task, "text (summary)"},
    {74, "ai_generate_storyboard", kHandle | kState, {{"request", A::Record, "StoryboardGenRequest"}}, Mode::Task, "list of ShotDraft"},
    {75, "ai_generate_character_prompt", kState, {{"request", A::Record, "CharacterPromptRequest"}}, Mode::Task, "text (image prompt)"},
    {76, "list_characters", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "list of Character"},
    {77, "create_character", kState, {{"input", A::Record, "CharacterInput"}}, Mode::Sync, "int (new id)"},
    {78, "update_character", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "CharacterInput"}}, Mode::Sync, "null"},
    {79, "delete_character", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {80, "list_worldbuilding", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "list of Worldbuilding"},
    {81, "create_worldbuilding", kState, {{"input", A::Record, "WorldbuildingInput"}}, Mode::Sync, "int (new id)"},
    {82, "update_worldbuilding", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "WorldbuildingInput"}}, Mode::Sync, "null"},
    {83, "delete_worldbuilding", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {84, "list_timeline", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "list of Timeline"},
    {85, "create_timeline", kState, {{"input", A::Record, "TimelineInput"}}, Mode::Sync, "int (new id)"},
    {86, "update_timeline", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "TimelineInput"}}, Mode::Sync, "null"},
    {87, "delete_timeline", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {88, "create_bible_from_draft", kState, {{"projectId", A::Int, nullptr}, {"draft", A::Record, "SettingDraft"}}, Mode::Sync, "BibleImportResult"},
    {89, "list_storyboard_shots", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "list of StoryboardShot"},
    {90, "save_storyboard_from_draft", kState, {{"projectId", A::Int, nullptr}, {"chapterId", A::Int, nullptr}, {"shots", A::RecordList, "ShotDraft"}, {"replace", A::Bool, nullptr}}, Mode::Sync, "list of StoryboardShot"},
    {91, "create_storyboard_shot", kState, {{"input", A::Record, "StoryboardShotInput"}}, Mode::Sync, "int (new id)"},
    {92, "update_storyboard_shot", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "StoryboardShotInput"}, {"base", A::OptRecord, "StoryboardShotInput"}}, Mode::Sync, "list of text (with a base: the saved fields another writer had changed) or null"},
    {93, "delete_storyboard_shot", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "null"},
    {94, "clear_chapter_storyboard", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "count"},
    {95, "reorder_storyboard_shots", kState, {{"chapterId", A::Int, nullptr}, {"ids", A::Ints, nullptr}}, Mode::Sync, "null"},
    {96, "set_project_art_style", kState, {{"projectId", A::Int, nullptr}, {"artStyle", A::Text, nullptr}}, Mode::Sync, "null"},
    {97, "project_has_images", kState, {{"projectId", A::Int, nullptr}}, Mode::Sync, "bool"},
    {98, "set_project_style_prompt", kState, {{"projectId", A::Int, nullptr}, {"stylePrompt", A::Text, nullptr}}, Mode::Sync, "null"},
    {99, "set_project_style_sample", kState, {{"projectId", A::Int, nullptr}, {"styleSample", A::Text, nullptr}}, Mode::Sync, "null"},
    {100, "set_character_image_prompt", kState, {{"characterId", A::Int, nullptr}, {"imagePrompt", A::Text, nullptr}}, Mode::Sync, "null"},
    {101, "set_character_voice", kState, {{"characterId", A::Int, nullptr}, {"voiceId", A::Text, nullptr}}, Mode::Sync, "null"},
    {102, "set_character_voice_style", kState, {{"characterId", A::Int, nullptr}, {"voiceStyle", A::Text, nullptr}}, Mode::Sync, "null"},
    {103, "import_character_ref_image", kHandle | kState, {{"characterId", A::Int, nullptr}, {"srcPath", A::Path, nullptr}}, Mode::Sync, "text (relative path)"},
    {104, "clear_character_ref_image", kState, {{"characterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {105, "preview_character_ref_prompt", kState, {{"characterId", A::Int, nullptr}}, Mode::Task, "text (prompt)"},
    {106, "generate_character_ref_image", kHandle | kState, {{"characterId", A::Int, nullptr}, {"promptOverride", A::OptText, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "text (relative path)"},
    {107, "export_character_ref_image", kHandle | kState, {{"characterId", A::Int, nullptr}, {"destPath", A::Path, nullptr}}, Mode::Sync, "null"},
    {108, "read_character_ref_image", kHandle | kState, {{"characterId", A::Int, nullptr}}, Mode::Sync, "text (data URL)"},
    {109, "preview_shot_image", kHandle | kState, {{"shotId", A::Int, nullptr}}, Mode::Sync, "ShotImagePreview"},
    {110, "generate_shot_image", kHandle | kState, {{"shotId", A::Int, nullptr}, {"promptOverride", A::OptText, nullptr}, {"extraRefShotIds", A::OptInts, nullptr}, {"extraRefImagePaths", A::OptPaths, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "StoryboardShot"},
    {111, "read_image_file_as_data_url", kNone, {{"path", A::Path, nullptr}}, Mode::Sync, "text (data URL)"},
    {112, "generate_chapter_images", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "list of StoryboardShot"},
    {113, "cancel_shot_image", kState, {{"shotId", A::Int, nullptr}}, Mode::Sync, "null"},
    {114, "cancel_chapter_images", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {115, "reconcile_chapter_images", kHandle | kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "int (count)"},
    {116, "read_storyboard_image", kHandle | kState, {{"shotId", A::Int, nullptr}}, Mode::Sync, "text (data URL)"},
    {117, "export_storyboard", kState, {{"chapterId", A::Int, nullptr}, {"format", A::Text, nullptr}, {"dest", A::Path, nullptr}}, Mode::Sync, "null"},
    {118, "export_storyboard_zoriv", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"dest", A::Path, nullptr}}, Mode::Sync, "null"},
    {119, "preview_shot_video", kState, {{"shotId", A::Int, nullptr}}, Mode::Sync, "ShotVideoPreview"},
    {120, "generate_shot_video", kHandle | kState, {{"shotId", A::Int, nullptr}, {"promptOverride", A::OptText, nullptr}, {"durationOverride", A::OptU32, nullptr}, {"modelOverride", A::OptText, nullptr}, {"lastFrameShotId", A::OptInt, nullptr}}, Mode::Task, "MediaTask"},
    {121, "generate_shot_video_long", kHandle | kState, {{"shotId", A::Int, nullptr}, {"targetSecs", A::U32, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "MediaTask"},
    {122, "generate_shot_still_video", kHandle | kState, {{"shotId", A::Int, nullptr}, {"duration", A::Num, nullptr}}, Mode::Task, "MediaTask"},
    {123, "generate_chapter_videos", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"modelOverride", A::OptText, nullptr}, {"linkNext", A::OptBool, nullptr}}, Mode::Task, "null"},
    {124, "cancel_shot_video", kState, {{"shotId", A::Int, nullptr}}, Mode::Sync, "null"},
    {125, "cancel_chapter_videos", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {126, "import_shot_video", kHandle | kState, {{"shotId", A::Int, nullptr}, {"srcPath", A::Path, nullptr}}, Mode::Sync, "MediaTask"},
    {127, "import_chapter_videos", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"srcPaths", A::Paths, nullptr}}, Mode::Sync, "count"},
    {128, "export_media_file", kHandle, {{"relPath", A::Path, nullptr}, {"dest", A::Path, nullptr}}, Mode::Sync, "null"},
    {129, "list_media_tasks_for_shot", kState, {{"shotId", A::Int, nullptr}, {"kind", A::Text, nullptr}}, Mode::Sync, "list of MediaTask"},
    {130, "list_chapter_media_tasks", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "list of MediaTask"},
    {131, "generate_shot_audio", kHandle | kState, {{"shotId", A::Int, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "MediaTask"},
    {132, "generate_chapter_audios", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"allowUnconfigured", A::Bool, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "null"},
    {133, "preview_tts_voice", kState, {{"voice", A::Text, nullptr}, {"voiceStyle", A::OptText, nullptr}, {"modelOverride", A::OptText, nullptr}}, Mode::Task, "text (data URL)"},
    {134, "ffmpeg_status", kHandle, {}, Mode::Sync, "FfmpegStatus"},
    {135, "ensure_ffmpeg", kHandle | kState, {}, Mode::Task, "text (ffmpeg path)"},
    {136, "generate_chapter_film", kHandle | kState, {{"projectId", A::Int, nullptr}, {"chapterId", A::Int, nullptr}, {"transition", A::OptText, nullptr}, {"transitionSecs", A::OptNum, nullptr}}, Mode::Task, "FilmTask"},
    {137, "list_film_tasks", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "list of FilmTask"},
    {138, "export_chapter_film", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"dest", A::Path, nullptr}}, Mode::Sync, "null"},
    {139, "export_chapter_jianying_draft", kHandle | kState, {{"chapterId", A::Int, nullptr}, {"draftName", A::OptPath, nullptr}}, Mode::Sync, "JianyingDraftResult"},
    {140, "material_add", kHandle | kState, {{"srcPath", A::Path, nullptr}}, Mode::Sync, "MaterialLibraryItem"},
    {141, "material_list", kState, {{"search", A::OptText, nullptr}}, Mode::Sync, "list of MaterialLibraryItem"},
    {142, "material_update", kState, {{"id", A::Int, nullptr}, {"input", A::Record, "MaterialInput"}}, Mode::Sync, "bool"},
    {143, "material_delete", kState, {{"id", A::Int, nullptr}}, Mode::Sync, "bool"},
    {144, "material_fill_chapter", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "MaterialFillResult"},
    {145, "import_split_preview", kNone, {{"path", A::Path, nullptr}, {"rule", A::Text, nullptr}, {"custom", A::OptText, nullptr}}, Mode::Sync, "list of ChapterPreview"},
    {146, "import_novel", kState, {{"title", A::Text, nullptr}, {"genre", A::OptText, nullptr}, {"path", A::Path, nullptr}, {"rule", A::Text, nullptr}, {"custom", A::OptText, nullptr}}, Mode::Sync, "int (new project id)"},
    {147, "export_novel", kState, {{"projectId", A::Int, nullptr}, {"format", A::Text, nullptr}, {"dest", A::Path, nullptr}, {"options", A::OptRecord, "ExportOptions"}}, Mode::Sync, "null"},
    {148, "batch_import_preview", kNone, {{"paths", A::Paths, nullptr}, {"mode", A::Enum, "ImportMode"}, {"rule", A::Text, nullptr}, {"custom", A::OptText, nullptr}}, Mode::Sync, "list of BatchImportUnit"},
    {149, "batch_import", kState, {{"req", A::Record, "BatchImportRequest"}}, Mode::Sync, "BatchImportResult"},
    {150, "export_project_package", kHandle | kState, {{"projectId", A::Int, nullptr}, {"dest", A::Path, nullptr}, {"includeMedia", A::Bool, nullptr}}, Mode::Sync, "null"},
    {151, "import_project_package", kHandle | kState, {{"src", A::Path, nullptr}}, Mode::Sync, "PackageImportResult"},
    {152, "create_mcp_token", kState, {{"name", A::Text, nullptr}, {"readOnly", A::Bool, nullptr}, {"projectIds", A::OptInts, nullptr}}, Mode::Sync, "McpTokenCreated"},
    {153, "list_mcp_tokens", kState, {}, Mode::Sync, "list of McpTokenInfo"},
    {154, "revoke_mcp_token", kState, {{"id", A::Text, nullptr}}, Mode::Sync, "null"},
    {155, "delete_mcp_token", kState, {{"id", A::Text, nullptr}}, Mode::Sync, "null"},
    {156, "list_mcp_audit", kState, {{"limit", A::OptInt, nullptr}}, Mode::Sync, "list of McpAuditEntry"},
    {157, "mcp_endpoint_info", kNone, {}, Mode::Sync, "McpEndpointInfo"},
    {158, "resolve_sidecar_info", kNone, {}, Mode::Sync, "SidecarInfo"},
    {159, "setup_mcp_for_client", kHandle | kState, {{"input", A::Record, "SetupInput"}}, Mode::Sync, "SetupResult"},
    {160, "mcp_client_status", kNone, {}, Mode::Sync, "list of ClientStatus"},
    {161, "remove_mcp_from_client", kNone, {{"client", A::Text, nullptr}}, Mode::Sync, "RemoveResult"},
    {162, "discover_claude_targets", kNone, {}, Mode::Sync, "list of InstanceTarget"},
    {163, "cancel_chapter_audios", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {164, "cancel_ai_storyboard", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {165, "cancel_chapter_film", kState, {{"chapterId", A::Int, nullptr}}, Mode::Sync, "null"},
    {166, "inspect_novel_file", kNone, {{"path", A::Path, nullptr}}, Mode::Sync, "NovelFileCheck"},
  };
  // clang-format on
  return table;
}

// The whole name has to match, including case: "ai_generate" gives index 54 (number 55) and is not
// confused with ai_generate_outline, while "Greet" or an empty name gives -1. Callers must test
// for a negative result before indexing, as CommandRegistry::plug and swap do. The view must not
// be built from a null pointer, which std::string_view does not allow, so the const char* names
// given to plug and swap must not be null either.
int find_command(std::string_view name) {
  // A linear chain of exact comparisons in table order: one short compare per command.
  const auto& table = command_table();
  // The rows are not in alphabetical order (greet stands before get_system_info), so a binary
  // search by name would miss entries. The cost depends on the position: greet is found at the
  // first step, while inspect_novel_file or an unknown name takes all 166.
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Since `name` is a string_view, == converts the row's const char* and compares lengths and
    // characters; between two const char* it would compare addresses. A view with a NUL byte
    // inside matches no row. The first match wins, so a second row with the same name could not be
    // reached. For get_config, positions 0 to 2 fail and 3 is returned, one less than its number
    // 4.
    if (name == table[i].name) return static_cast<int>(i);
  }
  // No valid position is negative, so -1 cannot be mistaken for a row, whereas 0 would mean greet.
  // This is why the result is a signed int although the loop counts in std::size_t.
  return -1;
}

}  // namespace tz::cmd
