/*
 * Defines the tools offered to clients and turns a tool's arguments into the parameters of a call.
 * Records describe the fields a tool takes; the table ties each tool name and description to the
 * address of a record, so the records must live as long as the table. The table is built and
 * sorted once, then shared: tools_list renders it with a schema for each record, and find_tool
 * searches it by name. For a call, the definition that find_tool returns goes to rpc_args, which
 * picks the record's fields out of the input and gives them the names to send.
 */
#include "tools.hpp"

#include <algorithm>

#include "text.hpp"

namespace tessaly_zoriv_mcp {

using nlohmann::json;
using K = FieldKind;

namespace {

// --- records shared by several tools
// -------------------------------------------------------------------------

const Record kShotIdArgs{
    "ShotIdArgs",
    "仅分镜 id（generate_shot_image / generate_shot_video / generate_shot_audio 复用）。",
    {{"shot_id", K::I64, "分镜 id（用 list_storyboard_shots 拿）。"}}};
// get_project sends this field as id through its rename entry in the table. list_characters,
// list_worldbuilding and list_timeline have no such entry, so for them it goes out as projectId.
const Record kProjectIdArgs{
    "ProjectIdArgs",
    "仅作品 id（get_project / list_chapters / list_characters / list_worldbuilding / list_timeline 复用）。",
    {{"project_id", K::I64, "作品 id（用 list_projects 拿）。"}}};
// Serves both preview and rollback, so an id looked at with get_chapter_version can be handed to
// restore_chapter_version unchanged.
const Record kVersionIdArgs{"VersionIdArgs",
                            "仅版本 id（get_chapter_version / restore_chapter_version 复用）。",
                            {{"version_id", K::I64, "版本快照 id（用 list_chapter_versions 拿）。"}}};
// get_chapter itself takes kReadChapterArgs. This record serves the tools that need just a
// chapter, from listing versions, shots and tasks to clearing a storyboard and making images or
// videos for a whole chapter, so a field added here appears in the schema of each.
const Record kGetChapterArgs{
    "GetChapterArgs",
    "",
    {{"chapter_id", K::I64,
      "章节 id（从 list_projects → build_story_context 或 get_chapter 列表里拿到的章节主键）。"}}};
// A long work's list and a long chapter's text come in pages, each small enough for one reply.
const Record kListChaptersArgs{
    "ListChaptersArgs",
    "",
    {{"project_id", K::I64, "作品 id（用 list_projects 拿）。"},
     {"offset", K::OptU32,
      "可选：从第几章开始（按目录顺序，0 起）。给了 offset 或 limit 就分页返回 "
      "{chapters, offset, limit, total}，total 为全书章数；都不给则返回全部章节的数组。"},
     {"limit", K::OptU32, "可选：本页最多几章（章节很多时建议每页 2000 章左右）。"}}};
// Arguments of get_chapter, whose table entry sends chapter_id as id. Pages count Unicode
// characters, not bytes: 2500000 characters read with limit 1000000 take offsets 0, 1000000 and
// 2000000, and content_length in the reply tells the caller where to stop.
const Record kReadChapterArgs{
    "ReadChapterArgs",
    "",
    {{"chapter_id", K::I64,
      "章节 id（从 list_projects → build_story_context 或 get_chapter 列表里拿到的章节主键）。"},
     {"offset", K::OptU32,
      "可选：正文从第几个字符开始（0 起，按 Unicode 字符计）。给了 offset 或 limit 就只返回这一段正文，"
      "并附 content_offset（本段起点）与 content_length（全章字符数），用于分段读完超长章节。"},
     {"limit", K::OptU32, "可选：本段最多几个字符（超长章节建议每段 100 万字符左右）。"}}};
// Shared by the five delete tools, so the tool name alone decides whether the id means a chapter,
// character, worldbuilding entry, timeline entry or shot.
const Record kIdArgs{"IdArgs", "仅一个实体 id（各 delete_* 复用）。", {{"id", K::I64, "目标实体 id。"}}};
// With no fields to walk, rpc_args returns an empty object and drops whatever keys the caller
// gave.
const Record kNoArgs{"NoArgs", "", {}};

// --- read tools
// -----------------------------------------------------------------------------------------------

const Record kBuildContextArgs{
    "BuildContextArgs",
    "",
    {{"project_id", K::I64, "作品 id（必填）。用 list_projects 拿。"},
     {"chapter_id", K::OptI64,
      "可选：当前正在写的章节 id。给了就会把\"本章之前的前文脉络 + 本章大纲\"一起拼进来。"},
     {"include_preceding", K::OptBool, "可选：是否纳入前文（默认 true）。"},
     {"settings_budget", K::OptU32, "可选：设定集每类条数上限（默认 12）。"}}};
// path, rule and custom mean the same as in kImportNovelArgs, so a split that looked right in the
// preview can be imported with the same values.
const Record kImportSplitPreviewArgs{
    "ImportSplitPreviewArgs",
    "",
    {{"path", K::Str, "外部小说文件的本地绝对路径（txt / md）。"},
     {"rule", K::Str, "切章规则：markdown / regex / blank / 默认（第X章）。"},
     {"custom", K::OptStr, "自定义切章正则（rule=regex 时用）。"}}};
// The words video and tts also stand in the descriptions of generate_shot_video and
// generate_shot_audio, which tell the caller how to poll, so the texts must agree.
const Record kListMediaTasksForShotArgs{
    "ListMediaTasksForShotArgs",
    "",
    {{"shot_id", K::I64, "分镜 id。"}, {"kind", K::Str, "任务类型：video（图生视频）/ tts（配音）。"}}};

// --- writes of works, chapters and story bible
// ----------------------------------------------------------------

const Record kCreateProjectArgs{"CreateProjectArgs",
                                "",
                                {{"title", K::Str, "书名（必填）。"},
                                 {"genre", K::OptStr},
                                 {"summary", K::OptStr},
                                 {"word_goal", K::OptI64, "字数目标。"},
                                 {"status", K::OptStr, "状态：连载中 / 草稿 / 已完结。"},
                                 {"art_style", K::OptStr, "画风令牌（漫剧出图用，可空）。"},
                                 {"style_prompt", K::OptStr, "写作风格提示词（作品级文风，可空）。"}}};
// A field the caller leaves out is also left out by rpc_args, which the overlay depends on: {"id":
// 7, "title": "X"} goes out with just those two keys and says nothing about the genre or the word
// goal.
const Record kUpdateProjectArgs{"UpdateProjectArgs",
                                "",
                                {{"id", K::I64, "作品 id。"},
                                 {"title", K::OptStr, "以下仅传想改的字段，其余沿用现值（overlay）。"},
                                 {"genre", K::OptStr},
                                 {"summary", K::OptStr},
                                 {"word_goal", K::OptI64},
                                 {"status", K::OptStr},
                                 {"art_style", K::OptStr},
                                 {"style_prompt", K::OptStr}}};
const Record kCreateChapterArgs{"CreateChapterArgs",
                                "",
                                {{"project_id", K::I64, "作品 id（用 list_projects 拿）。"},
                                 {"title", K::Str, "章节标题。"},
                                 {"volume", K::OptStr, "可选：卷名。"},
                                 {"content", K::OptStr, "可选：正文。"},
                                 {"outline", K::OptStr, "可选：本章章纲。"}}};
// There is no content field: the tool's description sends text edits to update_chapter_content,
// which promises a snapshot first.
const Record kUpdateChapterArgs{"UpdateChapterArgs",
                                "",
                                {{"id", K::I64, "章节 id。"},
                                 {"volume", K::OptStr},
                                 {"title", K::OptStr},
                                 {"outline", K::OptStr, "本章章纲。"},
                                 {"order_index", K::OptI64, "排序位。"}}};
// content replaces the whole text, so a caller who wants to add a passage must send the old text
// along with it. The table renames chapter_id for this tool, and the call carries id and content.
const Record kUpdateChapterContentArgs{
    "UpdateChapterContentArgs",
    "",
    {{"chapter_id", K::I64, "章节 id。"},
     {"content", K::Str, "新正文（整段覆盖原正文；覆盖前会自动存版本快照供回滚）。"}}};
// outline is one string with a line format of its own, not a list. ai_generate_outline describes
// its result in the same format and says it can be fed in here, so the two texts must change
// together.
const Record kCreateChaptersFromOutlineArgs{
    "CreateChaptersFromOutlineArgs",
    "",
    {{"project_id", K::I64, "作品 id。"},
     {"outline", K::Str, "大纲文本（`# 卷名` 行 + `序号. 标题 | 章纲` 行）。"}}};
// traits is the one list here; the other optional fields are plain strings. Names match
// kUpdateCharacterArgs, and one_liner goes out as oneLiner.
const Record kCreateCharacterArgs{"CreateCharacterArgs",
                                  "",
                                  {{"project_id", K::I64, "作品 id。"},
                                   {"name", K::Str, "角色名。"},
                                   {"role", K::OptStr},
                                   {"one_liner", K::OptStr},
                                   {"appearance", K::OptStr},
                                   {"personality", K::OptStr},
                                   {"relations", K::OptStr},
                                   {"traits", K::OptStrList},
                                   {"notes", K::OptStr}}};
// id alone is not enough: project_id is required too, and its help text says it serves to find the
// existing card.
const Record kUpdateCharacterArgs{"UpdateCharacterArgs",
                                  "",
                                  {{"id", K::I64, "角色 id。"},
                                   {"project_id", K::I64, "角色所属作品 id（定位现有卡用，必填）。"},
                                   {"name", K::OptStr},
                                   {"role", K::OptStr},
                                   {"one_liner", K::OptStr},
                                   {"appearance", K::OptStr},
                                   {"personality", K::OptStr},
                                   {"relations", K::OptStr},
                                   {"traits", K::OptStrList},
                                   {"notes", K::OptStr}}};
const Record kCreateWorldbuildingArgs{"CreateWorldbuildingArgs",
                                      "",
                                      {{"project_id", K::I64, "作品 id。"},
                                       {"term", K::Str, "词条名（专有名词 / 地点 / 势力 / 设定…）。"},
                                       {"category", K::OptStr},
                                       {"description", K::OptStr}}};
// id and project_id find the entry. term is optional here, unlike on creation, so a description
// can be changed without repeating the name.
const Record kUpdateWorldbuildingArgs{"UpdateWorldbuildingArgs",
                                      "",
                                      {{"id", K::I64, "词条 id。"},
                                       {"project_id", K::I64, "所属作品 id（定位用，必填）。"},
                                       {"category", K::OptStr},
                                       {"term", K::OptStr},
                                       {"description", K::OptStr}}};
// time_label is free text and gives no order by itself; order_index is the field for position.
const Record kCreateTimelineArgs{"CreateTimelineArgs",
                                 "",
                                 {{"project_id", K::I64, "作品 id。"},
                                  {"time_label", K::Str, "时间标签（如「开篇前十年」「第一卷末」）。"},
                                  {"event", K::Str, "事件描述。"},
                                  {"related_chapter_id", K::OptI64, "关联章节 id（可空）。"},
                                  {"order_index", K::OptI64, "排序位（可空）。"}}};
// By the overlay rule, a related_chapter_id that is not given means the link stays as it is, not
// that it is removed.
const Record kUpdateTimelineArgs{"UpdateTimelineArgs",
                                 "",
                                 {{"id", K::I64, "时间线条目 id。"},
                                  {"project_id", K::I64, "所属作品 id（定位用，必填）。"},
                                  {"time_label", K::OptStr},
                                  {"event", K::OptStr},
                                  {"related_chapter_id", K::OptI64},
                                  {"order_index", K::OptI64}}};

// --- writes of storyboard, styles and voices
// ------------------------------------------------------------------

const Record kShotDraftArg{
    "ShotDraftArg",
    "单条分镜草稿（save_storyboard_from_draft 的 drafts 数组项；字段与 ai_generate_storyboard 返回一致）。",
    {{"scene", K::StrOrEmpty},
     {"shot_type", K::StrOrEmpty, "景别：远景/全景/中景/近景/特写。"},
     {"characters", K::StrListOrEmpty, "出场角色名。"},
     {"action", K::StrOrEmpty},
     {"dialogue", K::StrOrEmpty},
     {"narration", K::StrOrEmpty},
     {"emotion", K::StrOrEmpty, "情感标签：开心/愤怒/悲伤/惊讶/恐惧/平静…"},
     {"image_prompt", K::StrOrEmpty, "出图提示词（云出图 API 风格）。"},
     {"negative_prompt", K::StrOrEmpty}}};
// drafts is the one field with a nested record, whose address follows the help text. rpc_args
// copies the array as it stands and converts the outer names alone: chapter_id becomes chapterId,
// but shot_type inside a draft keeps its underscore. By the help text, leaving out replace clears
// the chapter's shots first.
const Record kSaveStoryboardFromDraftArgs{
    "SaveStoryboardFromDraftArgs",
    "",
    {{"project_id", K::I64, "作品 id。"},
     {"chapter_id", K::I64, "章节 id。"},
     {"drafts", K::RecordList, "分镜草稿数组（通常来自 ai_generate_storyboard 的返回，或你自行编排）。",
      &kShotDraftArg},
     {"replace", K::OptBool, "true（默认）先清空本章再写；false 追加到末尾。"}}};
// The text fields are OptStr, not the StrOrEmpty of kShotDraftArg, so one that is not given is
// left out of the call. Project and chapter are part of this record, while a draft gets them from
// the record around it.
const Record kCreateStoryboardShotArgs{"CreateStoryboardShotArgs",
                                       "",
                                       {{"project_id", K::I64},
                                        {"chapter_id", K::I64},
                                        {"shot_no", K::OptI64},
                                        {"order_index", K::OptI64},
                                        {"scene", K::OptStr},
                                        {"shot_type", K::OptStr, "景别：远景/全景/中景/近景/特写。"},
                                        {"characters", K::OptStrList},
                                        {"action", K::OptStr},
                                        {"dialogue", K::OptStr},
                                        {"narration", K::OptStr},
                                        {"emotion", K::OptStr},
                                        {"image_prompt", K::OptStr},
                                        {"negative_prompt", K::OptStr},
                                        {"notes", K::OptStr}}};
// A shot is found through its chapter, not through a project as characters and timeline entries
// are.
const Record kUpdateStoryboardShotArgs{"UpdateStoryboardShotArgs",
                                       "",
                                       {{"id", K::I64, "分镜 id。"},
                                        {"chapter_id", K::I64, "所属章节 id（定位现有分镜用，必填）。"},
                                        {"shot_no", K::OptI64},
                                        {"order_index", K::OptI64},
                                        {"scene", K::OptStr},
                                        {"shot_type", K::OptStr},
                                        {"characters", K::OptStrList},
                                        {"action", K::OptStr},
                                        {"dialogue", K::OptStr},
                                        {"narration", K::OptStr},
                                        {"emotion", K::OptStr},
                                        {"image_prompt", K::OptStr},
                                        {"negative_prompt", K::OptStr},
                                        {"notes", K::OptStr}}};
// The order of ids is the request itself: [12, 9, 10] asks for shot 12 first, then 9, then 10.
// rpc_args copies the array without sorting it.
const Record kReorderShotsArgs{
    "ReorderShotsArgs",
    "",
    {{"chapter_id", K::I64, "章节 id。"}, {"ids", K::I64List, "分镜 id 按目标顺序排列。"}}};
// An empty string means clear here, and it gets through because rpc_args tests whether a field is
// present, not whether it has text: {"project_id": 3, "art_style": ""} goes out as {"projectId":
// 3, "artStyle": ""}.
const Record kSetProjectArtStyleArgs{
    "SetProjectArtStyleArgs",
    "",
    {{"project_id", K::I64, "作品 id。"}, {"art_style", K::StrOrEmpty, "画风令牌（空串 = 清除）。"}}};
const Record kSetProjectStylePromptArgs{"SetProjectStylePromptArgs",
                                        "",
                                        {{"project_id", K::I64, "作品 id。"},
                                         {"style_prompt", K::StrOrEmpty, "写作风格提示词（空串 = 清除）。"}}};
// ai_generate_character_prompt returns a prompt as its result, and its description names this tool
// for saving it.
const Record kSetCharacterImagePromptArgs{
    "SetCharacterImagePromptArgs",
    "",
    {{"character_id", K::I64, "角色 id。"}, {"image_prompt", K::StrOrEmpty, "出图提示词（空串 = 清除）。"}}};
// An empty voice_id does not mute the character; by the help text it falls back to the global
// default voice.
const Record kSetCharacterVoiceArgs{"SetCharacterVoiceArgs",
                                    "",
                                    {{"character_id", K::I64, "角色 id。"},
                                     {"voice_id", K::StrOrEmpty, "配音音色 id（空串 = 走全局默认音色）。"}}};
// Free text about the delivery, added on top of each shot's own emotion. The help text names the
// one engine it has an effect on.
const Record kSetCharacterVoiceStyleArgs{"SetCharacterVoiceStyleArgs",
                                         "",
                                         {{"character_id", K::I64, "角色 id。"},
                                          {"voice_style", K::StrOrEmpty,
                                           "配音演绎风格（自由文本，如「傲娇 / 气声 / 播音腔」；空串 = "
                                           "清除。叠加到分镜自动情感之上，仅 CosyVoice 生效）。"}}};

// --- AI tools
// --------------------------------------------------------------------------------------------------

constexpr std::string_view kProviderDoc = "可选：指定 AI 供应商 id，不传用默认。";

// The chapter gives the text under review and the project gives the settings it is compared with,
// so both ids are required. kProviderDoc is a view of a string literal, so records can share it
// with no lifetime to manage.
const Record kAiReviewChapterArgs{"AiReviewChapterArgs",
                                  "",
                                  {{"project_id", K::I64, "作品 id。"},
                                   {"chapter_id", K::I64, "待审校章节 id。"},
                                   {"provider_id", K::OptI64, kProviderDoc}}};
// By the tool's description the summary is written back to the chapter, so unlike the draft tools
// this one changes stored data.
const Record kAiSummarizeChapterArgs{
    "AiSummarizeChapterArgs",
    "",
    {{"chapter_id", K::I64, "章节 id。"}, {"provider_id", K::OptI64, kProviderDoc}}};
// No field is required, so an empty object is a complete request. OptU32 does not carry the range
// of count; 1 to 8 and the default of 4 stand in the help text.
const Record kAiSuggestTopicsArgs{"AiSuggestTopicsArgs",
                                  "",
                                  {{"provider_id", K::OptI64},
                                   {"idea", K::OptStr, "灵感（可空，空则让 AI 全自动推荐）。"},
                                   {"genre", K::OptStr},
                                   {"audience", K::OptStr, "目标读者（男频 / 女频）。"},
                                   {"length", K::OptStr},
                                   {"market", K::OptStr, "市场倾向（追热门赛道 / 差异化蓝海 / 稳健中庸）。"},
                                   {"count", K::OptU32, "方案数（默认 4，1-8）。"}}};
// The result is a draft, so project_id is optional and just lends it the tone of a work.
// create_character, which saves the draft, does require a project.
const Record kAiGenerateCharacterArgs{
    "AiGenerateCharacterArgs",
    "",
    {{"provider_id", K::OptI64},
     {"project_id", K::OptI64, "作品 id（可选，带入作品调性保持风格统一）。"},
     {"name", K::Str, "角色名（必填）。"},
     {"hint", K::OptStr, "一句定位提示（可空，如「持断剑的夜行少年」）。"}}};
// kinds narrows the output to some of character, worldbuilding and timeline; by the help text an
// empty one means all three.
const Record kAiSuggestSettingsArgs{
    "AiSuggestSettingsArgs",
    "",
    {{"provider_id", K::OptI64},
     {"project_id", K::OptI64},
     {"premise", K::Str, "一句话设定 / 大纲摘要（产出设定的依据，必填）。"},
     {"genre", K::OptStr},
     {"kinds", K::OptStrList, "只生成哪几类：character / worldbuilding / timeline；空 = 全部。"}}};
const Record kAiGenerateWorldbuildingArgs{"AiGenerateWorldbuildingArgs",
                                          "",
                                          {{"provider_id", K::OptI64},
                                           {"project_id", K::OptI64},
                                           {"term", K::Str, "词条名（必填，AI 围绕它补全分类 + 说明）。"},
                                           {"hint", K::OptStr}}};
// Nothing here is required, so an event can be asked for with no label or hint. The input is
// called label, while create_timeline takes the saved value as time_label.
const Record kAiGenerateTimelineEventArgs{
    "AiGenerateTimelineEventArgs",
    "",
    {{"provider_id", K::OptI64},
     {"project_id", K::OptI64},
     {"label", K::OptStr, "时间点 / 阶段标签（可空，如「序章」「第一卷中期」）。"},
     {"hint", K::OptStr}}};
const Record kAiCheckConsistencyArgs{"AiCheckConsistencyArgs",
                                     "",
                                     {{"project_id", K::I64, "作品 id。"},
                                      {"chapter_id", K::I64, "待检查章节 id。"},
                                      {"provider_id", K::OptI64}}};
// Works on text passed in the call, not on a stored chapter, so there is no chapter id. Long text
// is cut to an excerpt by the help text, so a caller who needs full coverage has to pass it in
// parts.
const Record kAiExtractSettingsArgs{
    "AiExtractSettingsArgs",
    "",
    {{"provider_id", K::OptI64},
     {"project_id", K::OptI64},
     {"text", K::Str, "待提取的正文（过长会自动截断节选）。"},
     {"kinds", K::OptStrList, "只提取哪几类：character / worldbuilding / timeline；空 = 全部。"}}};
const Record kAiSuggestBlurbArgs{
    "AiSuggestBlurbArgs",
    "",
    {{"project_id", K::I64, "作品 id（必填，取正文节选 + 现有题材/书名）。"}, {"provider_id", K::OptI64}}};
// The result is described as an array of shot drafts that save_storyboard_from_draft accepts, so a
// change to the fields of kShotDraftArg concerns this tool as well.
const Record kAiGenerateStoryboardArgs{
    "AiGenerateStoryboardArgs",
    "",
    {{"project_id", K::I64, "作品 id（必填，取设定/画风做一致性对照）。"},
     {"chapter_id", K::I64, "章节 id（必填，取本章正文 + 章纲 + 前文）。"},
     {"provider_id", K::OptI64},
     {"instruction", K::OptStr, "补充要求（可空，如「突出打斗张力」）。"}}};
// Takes a name and no character id, which is why the help texts ask the caller to pass appearance
// and traits from the card.
const Record kAiGenerateCharacterPromptArgs{
    "AiGenerateCharacterPromptArgs",
    "",
    {{"name", K::Str, "角色名（必填）。"},
     {"provider_id", K::OptI64},
     {"project_id", K::OptI64},
     {"appearance", K::OptStr, "外貌描写（可空，建议传角色卡 appearance）。"},
     {"traits", K::OptStrList, "特征标签（可空，建议传角色卡 traits）。"}}};
// There is no project_id: the outline comes back as text, and a project is named when
// create_chapters_from_outline turns it into chapters.
const Record kAiGenerateOutlineArgs{"AiGenerateOutlineArgs",
                                    "",
                                    {{"premise", K::Str, "一句话设定（产出大纲的依据，必填）。"},
                                     {"provider_id", K::OptI64},
                                     {"genre", K::OptStr},
                                     {"length", K::OptStr, "篇幅（如 短篇 / 中篇 / 长篇）。"},
                                     {"perspective", K::OptStr, "叙事视角（如 第一人称 / 第三人称）。"},
                                     {"tone", K::OptStr, "基调（如 热血 / 冷峻 / 轻松）。"},
                                     {"chapter_count", K::OptU32, "期望章节数（约束大纲规模）。"}}};

// --- media tools
// -----------------------------------------------------------------------------------------------

const Record kGenerateCharacterRefImageArgs{
    "GenerateCharacterRefImageArgs",
    "",
    {{"character_id", K::I64, "角色 id。"},
     {"prompt_override", K::OptStr, "可选：直接用这段提示词原样出图；不传则按角色卡 + 作品画风组装。"}}};
// The video exists already, so by the description its task is created as done and needs no
// polling, unlike one from generate_shot_video.
const Record kImportShotVideoArgs{
    "ImportShotVideoArgs",
    "",
    {{"shot_id", K::I64, "分镜 id。"},
     {"src_path", K::Str, "外部已生成视频的本地绝对路径（在即梦等平台手动产出后回传）。"}}};
// Differs from kGetChapterArgs by allow_unconfigured. By the help text, leaving it out means
// nothing is tried while no TTS provider is set up.
const Record kGenerateChapterAudiosArgs{
    "GenerateChapterAudiosArgs",
    "",
    {{"chapter_id", K::I64, "章节 id。"},
     {"allow_unconfigured", K::OptBool, "未配置 TTS 供应商时是否仍尝试（默认 false）。"}}};
// Asks for the project as well, although the other whole-chapter media tools do without it.
const Record kGenerateChapterFilmArgs{
    "GenerateChapterFilmArgs",
    "",
    {{"project_id", K::I64, "作品 id。"}, {"chapter_id", K::I64, "章节 id。"}}};
const Record kCharacterIdArgs{"CharacterIdArgs",
                              "仅角色 id（recommend_character_voice 复用）。",
                              {{"character_id", K::I64, "角色 id。"}}};

// --- import and export tools
// -----------------------------------------------------------------------------------

const Record kImportNovelArgs{"ImportNovelArgs",
                              "",
                              {{"title", K::Str, "书名。"},
                               {"path", K::Str, "外部小说文件的本地绝对路径（txt / md）。"},
                               {"rule", K::Str, "切章规则：markdown / regex / blank / 默认（第X章）。"},
                               {"genre", K::OptStr},
                               {"custom", K::OptStr, "自定义切章正则（rule=regex 时用）。"}}};
// format and dest are separate fields, so the caller should pick a file name in dest that suits
// the format. The three switches are optional and go out in camelCase, such as normalizeTitles.
const Record kExportNovelArgs{
    "ExportNovelArgs",
    "",
    {{"project_id", K::I64, "作品 id。"},
     {"format", K::Str, "导出格式：txt / md / zip。"},
     {"dest", K::Str, "目标绝对路径（含文件名）。"},
     {"normalize_titles", K::OptBool, "章节标题规范化（无「第N章」前缀时补上）。"},
     {"append_word_count", K::OptBool, "每章末尾附字数统计。"},
     {"strip_ai_marks", K::OptBool, "去 AI 痕迹（清理 Markdown 残留 + 压缩多余空行）。"}}};
// Leaving out include_media means true by the help text, so a caller who wants a small package
// must send false, which rpc_args passes on like any other value.
const Record kExportProjectPackageArgs{
    "ExportProjectPackageArgs",
    "",
    {{"project_id", K::I64, "作品 id。"},
     {"dest", K::Str, "目标 zip 绝对路径（含文件名）。"},
     {"include_media", K::OptBool, "是否打包媒体（封面/分镜图/视频/配音/成片），默认 true。"}}};
// Takes no project id, because the import creates a new project and does not fill an existing one.
const Record kImportProjectPackageArgs{
    "ImportProjectPackageArgs", "", {{"src", K::Str, "工程包 zip 的本地绝对路径。"}}};
// The tool copies the chapter's latest film, so no task id is asked for. The help text is a raw
// literal, and its backslashes reach the schema as typed.
const Record kExportChapterFilmArgs{
    "ExportChapterFilmArgs",
    "",
    {{"chapter_id", K::I64, "章节 id。"},
     {"dest", K::Str, R"(目标绝对路径（含文件名，如 D:\\out\\第一章.mp4）。)"}}};
// rel_path is the stored relative path, from image_path or result_path; the absolute paths that
// other tools return do not belong here.
const Record kExportMediaFileArgs{
    "ExportMediaFileArgs",
    "",
    {{"rel_path", K::Str,
      "产物相对路径（DB 里的 image_path / result_path；从 list_*/generate_* 返回里取）。"},
     {"dest", K::Str, "目标绝对路径（含文件名）。"}}};

// The sort at the end makes the order of entries free, so a new tool can go into the group it
// fits. Names must be unique: of two equal names, find_tool would return one and never the other.
std::vector<ToolDef> build_tool_table() {
  // An entry holds the name, the description, the address of its record and, where needed, pairs
  // of a record field and the key to send in its place. Tools can share a record and still differ
  // in keys, since the pairs belong to the entry. tools_list dereferences the address, so a tool
  // without input points to kNoArgs and not to null.
  std::vector<ToolDef> t = {
      // read tools
      {"list_projects",
       "列出 TessalyAI漫剧创作 中的所有作品（书名/题材/简介/字数/章数/状态）。写作前先用它确定 projectId。",
       &kNoArgs},
      {"get_chapter",
       "按章节 id 取单章详情（卷名/标题/正文/字数/章纲/摘要）。用于核对前文具体写法与细节。",
       &kReadChapterArgs,
       {{"chapter_id", "id"}}},
      {"build_story_context",
       "一次性拼出写作所需上下文：作品简介 + 设定集(角色/世界观) + 前文脉络 + "
       "本章大纲。续写/改稿前必调，避免脱离设定。",
       &kBuildContextArgs},
      {"get_project",
       "取单部作品详情（书名/题材/简介/字数目标/画风/状态/聚合字数章数）。",
       &kProjectIdArgs,
       {{"project_id", "id"}}},
      {"list_chapters",
       "列出某作品的全部章节（卷名/标题/字数/章纲/摘要），用于遍历目录、拿 chapterId。续写前先用它定位章节。",
       &kListChaptersArgs},
      {"list_characters", "列出某作品的角色卡（设定集）。", &kProjectIdArgs},
      {"list_worldbuilding", "列出某作品的世界观词条（设定集）。", &kProjectIdArgs},
      {"list_timeline", "列出某作品的时间线/大事记（设定集）。", &kProjectIdArgs},
      {"list_chapter_versions", "列出某章节的历史版本快照（新→旧，不含正文）。用于回滚前选版本。",
       &kGetChapterArgs},
      {"get_chapter_version", "取单个历史版本（含正文），用于回滚前预览对比。", &kVersionIdArgs},
      {"list_storyboard_shots",
       "列出某章节的分镜脚本（镜号/场景/景别/出场角色/动作/对白/旁白/情感/"
       "出图提示词）。漫剧出图前先用它看分镜。",
       &kGetChapterArgs},
      {"list_media_tasks_for_shot",
       "列出某分镜的某类媒体任务（kind=video 图生视频 / tts 配音，新→旧）。含 status 与产物绝对路径 "
       "result_absolute_path。",
       &kListMediaTasksForShotArgs},
      {"list_chapter_media_tasks",
       "列出某章全部媒体任务（视频+配音）。轮询异步任务进度/产物用，含 result_absolute_path。",
       &kGetChapterArgs},
      {"list_film_tasks", "列出某章成片任务（新→旧）。轮询成片进度/产物用，含 result_absolute_path。",
       &kGetChapterArgs},
      {"ffmpeg_status", "查 ffmpeg 安装状态（bundled / system / none）。成片前置检查。", &kNoArgs},
      {"list_tts_voices",
       "列出可用 TTS 音色目录（音色 id / 中文气质标签 / 性别）。供 set_character_voice 选 voiceId。",
       &kNoArgs},
      {"import_split_preview",
       "切分外部小说文件返回章节标题 + 字数预览（不落库）。导入前先用它确认切章效果。",
       &kImportSplitPreviewArgs},
      // writes of works, chapters and story bible
      {"create_project", "新建一部作品，返回新作品 id。写操作。", &kCreateProjectArgs},
      {"update_project", "更新作品元信息（overlay：仅覆盖传入字段，其余沿用现值）。写操作。",
       &kUpdateProjectArgs},
      {"create_chapter", "新建章节（可带正文/章纲），返回新章节 id。写操作 —— 只读 token 会被拒。",
       &kCreateChapterArgs},
      {"update_chapter",
       "更新章节元信息（卷名/标题/章纲/排序，overlay）。**不改正文** —— 改正文请用 "
       "update_chapter_content（带快照可回滚）。写操作。",
       &kUpdateChapterArgs},
      {"update_chapter_content",
       "覆盖某章正文（续写/改稿落盘）。覆盖前自动存版本快照，用户可在 TessalyAI漫剧创作 "
       "里回滚。返回新字数。写操作。",
       &kUpdateChapterContentArgs,
       {{"chapter_id", "id"}}},
      {"delete_chapter", "软删除章节（可在 TessalyAI漫剧创作 内恢复）。写操作。", &kIdArgs},
      {"create_chapters_from_outline",
       "按大纲文本批量创建章节骨架（`# 卷名` + `序号. 标题 | 章纲` 行），返回创建数量。写操作。",
       &kCreateChaptersFromOutlineArgs},
      {"restore_chapter_version", "把章节回滚到某历史版本（回滚前自动备份当前正文）。写操作。",
       &kVersionIdArgs},
      {"create_character", "新建角色卡（写入设定集），返回新角色 id。写操作。", &kCreateCharacterArgs},
      {"update_character", "更新角色卡（overlay）。需传 projectId 定位现有卡。写操作。",
       &kUpdateCharacterArgs},
      {"delete_character", "删除角色卡。写操作。", &kIdArgs},
      {"create_worldbuilding", "新建世界观词条（写入设定集），返回新词条 id。写操作。",
       &kCreateWorldbuildingArgs},
      {"update_worldbuilding", "更新世界观词条（overlay）。需传 projectId 定位。写操作。",
       &kUpdateWorldbuildingArgs},
      {"delete_worldbuilding", "删除世界观词条。写操作。", &kIdArgs},
      {"create_timeline", "新建时间线/大事记条目，返回新 id。写操作。", &kCreateTimelineArgs},
      {"update_timeline", "更新时间线条目（overlay）。需传 projectId 定位。写操作。", &kUpdateTimelineArgs},
      {"delete_timeline", "删除时间线条目。写操作。", &kIdArgs},
      // writes of storyboard, styles and voices
      {"save_storyboard_from_draft",
       "把分镜草稿数组批量落库。replace=true（默认）先清空本章再写，false 追加。返回存入条数。写操作。",
       &kSaveStoryboardFromDraftArgs},
      {"create_storyboard_shot", "新建单个分镜，返回新 id。写操作。", &kCreateStoryboardShotArgs},
      {"update_storyboard_shot", "更新单个分镜（overlay）。需传 chapterId 定位。写操作。",
       &kUpdateStoryboardShotArgs},
      {"delete_storyboard_shot", "软删除单个分镜。写操作。", &kIdArgs},
      {"reorder_storyboard_shots", "按给定的 id 顺序重排某章分镜。写操作。", &kReorderShotsArgs},
      {"clear_chapter_storyboard", "清空某章全部分镜（重新生成前清场），返回清掉条数。写操作。",
       &kGetChapterArgs},
      {"set_project_art_style", "设置作品级画风令牌（注入分镜/角色出图提示词）。空串=清除。写操作。",
       &kSetProjectArtStyleArgs},
      {"set_project_style_prompt", "设置作品级写作风格提示词（文风，注入续写/整章写作）。空串=清除。写操作。",
       &kSetProjectStylePromptArgs},
      {"set_character_image_prompt", "设置角色出图提示词（一致性锚点）。空串=清除。写操作。",
       &kSetCharacterImagePromptArgs},
      {"set_character_voice", "设置角色配音音色 id（同角色同音色）。空串=走全局默认音色。写操作。",
       &kSetCharacterVoiceArgs},
      {"set_character_voice_style",
       "设置角色配音演绎风格（自由文本，如「傲娇/气声/播音腔」，叠加到分镜自动情感之上；空串=清除。仅 "
       "CosyVoice "
       "生效）。写操作。",
       &kSetCharacterVoiceStyleArgs},
      // AI tools
      {"ai_review_chapter",
       "用 TessalyAI漫剧创作 内置 AI 审校某章：对照设定集 + "
       "前文，返回结构化问题清单（冲突/衔接/润色）。消耗用户配置的 "
       "AI 额度，需可写权限",
       &kAiReviewChapterArgs},
      {"ai_summarize_chapter",
       "用 TessalyAI漫剧创作 内置 AI 生成某章摘要并回写（供前文脉络索引）。消耗用户 AI 额度 + 写回 "
       "summary，需可写权限",
       &kAiSummarizeChapterArgs},
      {"ai_suggest_topics",
       "用 TessalyAI漫剧创作 内置 AI "
       "出多个选题方案（书名/题材/目标读者/卖点/金手指/差异化）。返回草稿，AI 选定后可用 create_project "
       "建作品。消耗用户 "
       "AI 额度。",
       &kAiSuggestTopicsArgs},
      {"ai_generate_character",
       "用 AI 生成角色卡草稿（定位/外貌/性格/关系/特征）。返回草稿，可用 create_character 落库。消耗用户 AI "
       "额度。",
       &kAiGenerateCharacterArgs},
      {"ai_suggest_settings",
       "用 AI 据一句话设定/大纲产出设定集草稿（角色+世界观+时间线，可用 kinds 限类）。返回草稿，可用 "
       "create_* "
       "批量落库。消耗用户 AI 额度。",
       &kAiSuggestSettingsArgs},
      {"ai_generate_worldbuilding",
       "用 AI 生成单条世界观词条草稿（分类 + 说明）。返回草稿，可用 create_worldbuilding 落库。消耗用户 AI "
       "额度。",
       &kAiGenerateWorldbuildingArgs},
      {"ai_generate_timeline_event",
       "用 AI 生成单条时间线/大事记草稿（时间标签 + 事件）。返回草稿，可用 create_timeline 落库。消耗用户 AI "
       "额度。",
       &kAiGenerateTimelineEventArgs},
      {"ai_check_consistency",
       "用 AI 查某章正文与设定集的硬冲突，返回结构化清单（违反了哪条设定 + 位置 + 修正建议）。消耗用户 AI "
       "额度。",
       &kAiCheckConsistencyArgs},
      {"ai_extract_settings",
       "用 AI 从一段正文抽取设定集草稿（角色/世界观/时间线，可用 kinds 限类）。返回草稿，可用 create_* "
       "落库。消耗用户 AI "
       "额度。",
       &kAiExtractSettingsArgs},
      {"ai_suggest_blurb",
       "用 AI 据正文产出 题材 + 一句话简介 + 书名建议草稿。返回草稿，可用 update_project 落库。消耗用户 AI "
       "额度。",
       &kAiSuggestBlurbArgs},
      {"ai_generate_storyboard",
       "用 AI 把章节正文拆成分镜草稿数组（场景/景别/角色/动作/对白/旁白/情感/出图提示词）。返回草稿，可用 "
       "save_storyboard_from_draft 落库。消耗用户 AI 额度，需可写权限",
       &kAiGenerateStoryboardArgs},
      {"ai_generate_character_prompt",
       "用 AI 据角色名/外貌/特征生成云出图风格的角色出图提示词（一致性锚点）。返回提示词，可用 "
       "set_character_image_prompt "
       "落库。消耗用户 AI 额度。",
       &kAiGenerateCharacterPromptArgs},
      {"ai_generate_outline",
       "用 AI 据一句话设定生成分卷大纲（`# 卷名` + `序号. 标题 | 章纲`）。返回完整大纲文本，可直接喂 "
       "create_chapters_from_outline 批量建章。消耗用户 AI 额度，需可写权限",
       &kAiGenerateOutlineArgs},
      // media tools
      {"generate_shot_image",
       "给单个分镜文生图（落盘→回写），返回更新后的分镜 + 图绝对路径 "
       "image_absolute_path。消耗用户生图额度，写操作。",
       &kShotIdArgs},
      {"generate_character_ref_image",
       "AI 生成角色参考图（立绘），返回相对路径 + 绝对路径。promptOverride "
       "非空=原样出图。消耗用户生图额度，写操作。",
       &kGenerateCharacterRefImageArgs},
      {"import_shot_video",
       "导入外部已生成的视频（即梦等手动产出回传），建 done 任务，返回任务 + 绝对路径。写操作。",
       &kImportShotVideoArgs},
      {"generate_chapter_images",
       "全章逐镜文生图（异步）。提交后即返回，用 list_chapter_media_tasks 轮询 status，用 "
       "list_storyboard_shots 取各图绝对路径 "
       "image_absolute_path。消耗用户生图额度，写操作（耗时较长）。",
       &kGetChapterArgs},
      {"generate_shot_video",
       "给单个分镜图生视频（异步）。提交后即返回 running 任务，用 list_media_tasks_for_shot(kind=video) "
       "轮询到 "
       "status=done 取 result_absolute_path。消耗用户视频额度，写操作。",
       &kShotIdArgs},
      {"generate_chapter_videos",
       "全章批量图生视频（对已出图分镜逐个提交，异步）。用 list_chapter_media_tasks "
       "轮询。消耗用户视频额度，写操作。",
       &kGetChapterArgs},
      {"generate_shot_audio",
       "给单个分镜配音 TTS（异步）。提交后即返回 running 任务，用 list_media_tasks_for_shot(kind=tts) 轮询取 "
       "result_absolute_path。消耗用户 TTS 额度，写操作。",
       &kShotIdArgs},
      {"generate_chapter_audios",
       "全章批量配音（对有对白/旁白的分镜逐个 TTS，异步）。allowUnconfigured 默认 false。用 "
       "list_chapter_media_tasks "
       "轮询。消耗用户 TTS 额度，写操作。",
       &kGenerateChapterAudiosArgs},
      {"generate_chapter_film",
       "全章成片（ffmpeg 逐镜合段→竖屏 mp4，异步）。提交后即返回 running 成片任务，用 list_film_tasks 轮询取 "
       "result_absolute_path。首次会按需下载 ffmpeg。写操作。",
       &kGenerateChapterFilmArgs},
      {"recommend_character_voice",
       "AI 按角色卡推荐配音音色，返回音色 id（可用 set_character_voice 落库）。消耗用户 AI 额度，写操作。",
       &kCharacterIdArgs},
      // import and export tools
      {"import_novel", "把外部小说文件（txt/md）导入为新作品（建工程 + 批量建章），返回新作品 id。写操作。",
       &kImportNovelArgs},
      {"import_project_package",
       "导入完整工程包（zip），新建一部作品并重建全部内容 + 媒体，返回新作品概况。写操作。",
       &kImportProjectPackageArgs},
      {"export_novel",
       "把作品导出到 dest 绝对路径。format: txt / md / zip。可选规范化标题/附字数/去 AI 痕迹。写操作。",
       &kExportNovelArgs},
      {"export_project_package",
       "导出完整工程包（zip，全部内容 + 媒体）到 dest，可跨电脑用 import_project_package 导入。includeMedia "
       "默认 "
       "true。写操作。",
       &kExportProjectPackageArgs},
      {"export_chapter_film", "把本章最近成片拷到 dest 绝对路径（含文件名）。写操作。",
       &kExportChapterFilmArgs},
      {"export_media_file",
       "把分镜出图/视频/配音产物（relPath = image_path/result_path）拷到 dest 绝对路径。写操作。",
       &kExportMediaFileArgs},
  };
  // The binary search in find_tool relies on this order; comparing names differently in one of the
  // two places would make existing tools impossible to find.
  std::sort(t.begin(), t.end(), [](const ToolDef& a, const ToolDef& b) { return a.name < b.name; });
  return t;
}

}  // namespace

// Built on the first call and not changed afterwards, so pointers into it stay good for later
// calls. A local static is initialised once even if several threads arrive together, so no lock is
// needed.
const std::vector<ToolDef>& tool_table() {
  static const std::vector<ToolDef> table = build_tool_table();
  return table;
}

// Returns a pointer into the shared table, which the caller must not free, or null for an unknown
// name.
const ToolDef* find_tool(std::string_view name) {
  const auto& table = tool_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const ToolDef& t, std::string_view n) { return t.name < n; });
  // lower_bound also stops at a near miss: "get_chap" lands on "get_chapter", which the comparison
  // turns down. A name beyond the last entry gives end, which must be tested before it is
  // dereferenced.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// Walks the record's fields and not the caller's keys, so a key the record does not know is
// dropped. For get_chapter, {"chapter_id": 5, "limit": 100} becomes {"id": 5, "limit": 100}; for
// list_storyboard_shots, {"chapter_id": 5} becomes {"chapterId": 5}. Kinds and required fields are
// not checked here.
json rpc_args(const ToolDef& tool, const json& record_value) {
  // Starts as an object so that a call without arguments yields {} and not null.
  json args = json::object();
  for (const Field& f : tool.record->fields) {
    // On a value that is not an object, find returns end, and the result stays empty.
    auto it = record_value.find(f.name);
    if (it == record_value.end()) continue;  // optional and not given: never sent as null
    std::string key = lower_camel(f.name);
    // A rename is matched on the snake_case field name and sent exactly as written, in place of
    // the camelCase form.
    for (const auto& [field, renamed] : tool.renamed) {
      if (field == f.name) key = renamed;
    }
    args[key] = *it;
  }
  return args;
}

// Tools come out in name order because the table is sorted. ordered_json keeps keys as they were
// added, so an entry reads name, description, inputSchema; plain json would put description first.
nlohmann::ordered_json tools_list() {
  nlohmann::ordered_json tools = nlohmann::ordered_json::array();
  for (const ToolDef& t : tool_table()) {
    // Three pairs that each begin with a string become one object, not an array of arrays. The
    // schema is copied into the list.
    tools.push_back({{"name", t.name},
                     {"description", t.description},
                     {"inputSchema", nlohmann::ordered_json(*record_schema(*t.record))}});
  }
  return tools;
}

}  // namespace tessaly_zoriv_mcp
