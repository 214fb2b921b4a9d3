// The record types of the command interface and the payloads of its events, with their fields, listed from
// the back end's own readers and writers: a reader is run on an empty object while it notes each field it
// reads and how; a writer is run on an empty record (and, for a record with values that may be absent or
// null, on one with every such value set) and its keys are taken with the kind of value it wrote. The
// interface's typed records are compared with this list; its event table with the list of events the page
// receives, each with the record types of its payload.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/config_store.hpp"
#include "database/film_task_store.hpp"
#include "database/material_store.hpp"
#include "database/mcp_token_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "database/timeline_store.hpp"
#include "database/version_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/ai/bible_drafts.hpp"
#include "services/ai/book_jobs.hpp"
#include "services/ai/chapter_stream.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/shot_draft.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "services/ai/stream_event.hpp"
#include "services/ai/topic_ideas.hpp"
#include "services/ai/voice_casting.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/bible/bible_import.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/film_assembly.hpp"
#include "services/io/batch_import.hpp"
#include "services/io/front_matter.hpp"
#include "services/io/novel_export.hpp"
#include "services/io/novel_import.hpp"
#include "services/io/package_import.hpp"
#include "services/jianying/draft_export.hpp"
#include "services/materials/material_library.hpp"
#include "services/mcp_host/client_setup.hpp"
#include "services/mcp_host/host.hpp"
#include "services/media/media_progress.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/media/shot_images.hpp"
#include "services/media/video_tasks.hpp"
#include "services/project/chapter_saves.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/relay.hpp"
#include "services/providers/share.hpp"
#include "services/providers/voice_catalog.hpp"
#include "services/system_info.hpp"
#include "services/updater/updater.hpp"
#include "shared/json_reader.hpp"
#include "shared/window_events.hpp"

namespace {

using Json = nlohmann::ordered_json;

struct Listed {
  std::string_view name;
  std::function<Json()> list;
};

std::string_view bare(std::string_view qualified) {
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The fields a reader declares, in order, each {name, kind, need}.
template <class F>
Json read_fields(F&& read_fn) {
  tz::json::FieldListing listing;
  {
    tz::json::ScopedFieldListing on(listing);
    (void)read_fn(Json::object());
  }
  Json fields = Json::array();
  for (const auto& f : listing.fields) fields.push_back({{"name", f.name}, {"kind", f.kind}, {"need", f.need}});
  return fields;
}

std::string written_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "text";
    case Json::value_t::array: return "list";
    default: return "record";
  }
}

// The keys a writer writes, in order, each {name, kind}, from what it wrote for an empty record and, when
// given, for a full one (every value that may be absent or null set). A key written for one of the two only
// is marked "sometimes"; a key null in one and set in the other is "K or null"; "null" alone is a field with
// no value in an empty record and no full one to show its kind.
Json written_fields(const Json& empty, const Json& full) {
  Json fields = Json::array();
  auto add = [&](const std::string& key) {
    for (const auto& f : fields)
      if (f["name"] == key) return;
    const bool in_empty = empty.contains(key);
    const bool in_full = full.contains(key);
    const std::string a = in_empty ? written_kind(empty[key]) : "";
    const std::string b = in_full ? written_kind(full[key]) : "";
    std::string kind = a.empty() ? b : b.empty() ? a : a == b ? a : a == "null" ? b + " or null" : b == "null" ? a + " or null" : a + " or " + b;
    Json f = {{"name", key}, {"kind", kind}};
    if (!full.is_null() && in_empty != in_full) f["sometimes"] = true;
    fields.push_back(std::move(f));
  };
  for (const auto& [key, value] : empty.items()) add(key);
  if (full.is_object())
    for (const auto& [key, value] : full.items()) add(key);
  return fields;
}

template <class T>
Json written_fields() {
  Json empty;
  to_json(empty, T{});
  return written_fields(empty, Json());
}
template <class T>
Json written_fields(const T& full) {
  Json empty;
  Json whole;
  to_json(empty, T{});
  to_json(whole, full);
  return written_fields(empty, whole);
}
// A record written straight to JSON text by `write`.
template <class T, class W>
Json written_text_fields(W&& write, const T& full) {
  return written_fields(Json::parse(write(T{})), Json::parse(write(full)));
}

#define TZ_READ(T, fn) Listed{bare(#T), [] { return read_fields(fn); }}
#define TZ_WRITE(T) Listed{bare(#T), [] { return written_fields<T>(); }}
// With a full record: every value that may be absent or null set.
#define TZ_WRITE_FULL(T, ...) Listed{bare(#T), [] { return written_fields(T __VA_ARGS__); }}

}  // namespace

namespace tz {

// {"read": {record: fields}, "written": {record: fields}}.
nlohmann::ordered_json listed_records() {
  using namespace tz::io;
  using namespace tz::mcp;
  using namespace tz::jianying;
  using namespace tz::materials;
  using namespace tz::ffmpeg;
  using namespace tz::film;
  using namespace tz::updater;
  const std::vector<Listed> read = {
      TZ_READ(ApiProviderInput, read_api_provider_input),
      TZ_READ(BatchImportRequest, read_batch_import_request),
      TZ_READ(BlurbRequest, read_blurb_request),
      TZ_READ(ChapterGenRequest, read_chapter_gen_request),
      TZ_READ(ChapterInput, read_chapter_input),
      TZ_READ(CharacterGenRequest, read_character_gen_request),
      TZ_READ(CharacterInput, read_character_input),
      TZ_READ(CharacterPromptRequest, read_character_prompt_request),
      TZ_READ(ExportOptions, read_export_options),
      TZ_READ(ExtractRequest, read_extract_request),
      TZ_READ(GenerateRequest, read_generate_request),
      TZ_READ(MaterialInput, read_material_input),
      TZ_READ(OrvantaConfigInput, read_orvanta_config_input),
      TZ_READ(OutlineRequest, read_outline_request),
      TZ_READ(ProjectInput, read_project_input),
      TZ_READ(ReviewRequest, read_review_request),
      TZ_READ(ReviseRequest, read_revise_request),
      TZ_READ(SettingDraft, read_setting_draft),
      TZ_READ(SettingGenRequest, read_setting_gen_request),
      TZ_READ(SetupInput, read_setup_input),
      TZ_READ(StoryboardGenRequest, read_storyboard_gen_request),
      TZ_READ(StoryboardShotInput, read_storyboard_shot_input),
      TZ_READ(TimelineGenRequest, read_timeline_gen_request),
      TZ_READ(TimelineInput, read_timeline_input),
      TZ_READ(TopicRequest, read_topic_request),
      TZ_READ(VoiceDraftRequest, read_voice_draft_request),
      TZ_READ(WorldGenRequest, read_world_gen_request),
      TZ_READ(WorldbuildingInput, read_worldbuilding_input),
  };
  const std::vector<Listed> written = {
      TZ_WRITE(ApiProvider),
      TZ_WRITE(AppConfig),
      TZ_WRITE(BatchImportFail),
      TZ_WRITE(BatchImportOne),
      TZ_WRITE(BatchImportResult),
      TZ_WRITE(BatchImportUnit),
      TZ_WRITE(BibleImportResult),
      TZ_WRITE(BlurbDraft),
      TZ_WRITE(BookGenProgress),
      TZ_WRITE(Chapter),
      TZ_WRITE_FULL(ChapterChanged, {1, 1, "0123456789abcdef", 1, "摘要"}),
      TZ_WRITE(ChapterPreview),
      TZ_WRITE(ChapterVersion),
      TZ_WRITE(ChapterVersionMeta),
      TZ_WRITE(Character),
      TZ_WRITE(CharacterDraft),
      TZ_WRITE(CharacterSeed),
      TZ_WRITE(ClientStatus),
      TZ_WRITE(ConflictItem),
      TZ_WRITE(FfmpegProgress),
      TZ_WRITE(FfmpegStatus),
      TZ_WRITE(FilmProgress),
      TZ_WRITE(FilmTask),
      TZ_WRITE(ImageProgress),
      TZ_WRITE(InstanceTarget),
      TZ_WRITE(JianyingDraftResult),
      TZ_WRITE(MaterialFillResult),
      TZ_WRITE(MaterialLibraryItem),
      TZ_WRITE(McpAuditEntry),
      TZ_WRITE_FULL(McpEndpointInfo, {true, "http://127.0.0.1:1/mcp-rpc", 1}),
      TZ_WRITE(McpTokenCreated),
      TZ_WRITE(McpTokenInfo),
      TZ_WRITE(MediaProgress),
      TZ_WRITE(MediaTask),
      TZ_WRITE(NovelFileCheck),
      TZ_WRITE(NovelMeta),
      TZ_WRITE(OrvantaModels),
      TZ_WRITE(PackageImportResult),
      TZ_WRITE(Project),
      TZ_WRITE(RemoveResult),
      TZ_WRITE(ReviewItem),
      TZ_WRITE(SettingDraft),
      TZ_WRITE(SetupResult),
      TZ_WRITE(SharePreview),
      TZ_WRITE(ShotDraft),
      TZ_WRITE(ShotImagePreview),
      TZ_WRITE(ShotVideoPreview),
      TZ_WRITE(SidecarInfo),
      TZ_WRITE(StoryboardShot),
      // Named for the interface as its event: the C++ name StoryboardProgress is the drafting call's state.
      Listed{"StoryboardProgress", [] { return written_fields<StoryboardProgressEvent>(); }},
      Listed{"StreamEvent",
             [] { return written_text_fields(stream_event_json, StreamEvent{"done", "", kCutAtLimitText}); }},
      TZ_WRITE(SystemInfo),
      TZ_WRITE(Timeline),
      TZ_WRITE(TimelineSeed),
      TZ_WRITE(TopicSuggestion),
      TZ_WRITE(UpdateChunk),
      TZ_WRITE(UpdateFinished),
      TZ_WRITE_FULL(UpdateInfo, {"1.0.0", "", "2026-01-01"}),
      TZ_WRITE_FULL(UpdateStarted, {1}),
      TZ_WRITE(VoiceOption),
      Listed{"WindowPosition",
             [] { return written_fields(Json::parse(window_position_json(0, 0)), Json()); }},
      Listed{"WindowSize", [] { return written_fields(Json::parse(window_size_json(0, 0)), Json()); }},
      TZ_WRITE(WorldSeed),
      TZ_WRITE(Worldbuilding),
  };
  nlohmann::ordered_json out;
  for (const auto& r : read) out["read"][std::string(r.name)] = r.list();
  for (const auto& r : written) out["written"][std::string(r.name)] = r.list();
  return out;
}

// Every event the page receives, [{name, payload}]: the payload as the record types it may be (each listed
// among the written records), or "null" or "bool".
nlohmann::ordered_json listed_events() {
  const std::vector<std::pair<const char*, std::vector<const char*>>> events = {
      {kEventCloseRequested, {"null"}},
      {kEventQuitRequested, {"null"}},
      {kEventWindowResized, {"WindowSize"}},
      {kEventWindowMoved, {"WindowPosition"}},
      {kEventWindowFocus, {"bool"}},
      {updater::kProgressEvent, {"UpdateStarted", "UpdateChunk", "UpdateFinished"}},
      {kEventChapterChanged, {"ChapterChanged"}},
      {kEventStream, {"StreamEvent"}},
      {kEventChapterStream, {"StreamEvent"}},
      {kEventOutlineStream, {"StreamEvent"}},
      {kEventBookGen, {"BookGenProgress"}},
      {kEventSummaryGen, {"BookGenProgress"}},
      {kEventStoryboardProgress, {"StoryboardProgress"}},
      {kImageProgressEvent, {"ImageProgress"}},
      {kMediaTaskProgressEvent, {"MediaProgress"}},
      {film::kProgressEvent, {"FilmProgress"}},
      {ffmpeg::kProgressEvent, {"FfmpegProgress"}},
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [name, payload] : events) out.push_back({{"name", name}, {"payload", payload}});
  return out;
}

}  // namespace tz
