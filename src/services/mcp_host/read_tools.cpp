// The reading tools: works, chapters, versions, the story bible, the story context, shots, the task lists and
// the ffmpeg installation, the voice catalogue and the split preview of a novel file.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "database/timeline_store.hpp"
#include "database/version_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/ai/context.hpp"
#include "services/app_state.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/io/novel_import.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "services/providers/voice_catalog.hpp"
#include "shared/utf8.hpp"

namespace tz::mcp {

namespace {

// The arms that read one work's list by "projectId".
template <class T>
Arm project_list(Result<std::vector<T>> (*load)(db::Database&, std::int64_t)) {
  // The arm outlives this call, so it captures the loader by value; a plain function pointer has
  // no lifetime to keep. The id is read first, then checked, and the store is asked last, so a
  // work the client may not reach is refused before any row is loaded.
  return [load](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_SCOPE(c.check_project(project_id));
    return list_reply(load(c.state.db, project_id));
  };
}

// An optional page of a list or a text: "offset" (from 0) and "limit", non-negative integers. Nothing when
// neither is given, which keeps the whole answer as it has always been.
struct Page {
  std::uint64_t offset = 0;
  // Unset means "to the end", which is not the same as 0: a limit of 0 gives an empty page.
  std::optional<std::uint64_t> limit;
};
// Three outcomes: a failure for an unusable value, an empty optional when no page was asked for,
// or a page. Callers must keep the last two apart, because the shape of their reply depends on it.
std::expected<std::optional<Page>, ToolFailure> read_page(const Json& args) {
  // A JSON null counts as not given. The order of the tests matters: a const lookup with [] is
  // only valid on an object that holds the key.
  const bool has_offset = args.is_object() && args.contains("offset") && !args["offset"].is_null();
  const bool has_limit = args.is_object() && args.contains("limit") && !args["limit"].is_null();
  if (!has_offset && !has_limit) return std::optional<Page>{};
  Page page;
  if (has_offset) {
    // A key that is present but yields no value is refused rather than ignored; otherwise the
    // client would get the first page and take it for the one it asked for.
    auto v = opt_u64(args, "offset");
    if (!v) return std::unexpected(error_failure("参数 offset 须为非负整数"));
    page.offset = *v;
  }
  if (has_limit) {
    auto v = opt_u64(args, "limit");
    if (!v) return std::unexpected(error_failure("参数 limit 须为非负整数"));
    page.limit = *v;
  }
  return page;
}

}  // namespace

// The arms share one order: read the arguments, check that the client may reach the work, chapter,
// shot or version they name, then load and shape the reply. A bad argument is therefore reported
// before a refused one, and a new arm that takes an id needs its check before the load.
void plug_read_tools(ToolRegistry& r) {
  r.plug("list_projects", [](ToolCall& c) -> ToolResult {
    auto listed = load_projects(c.state.db, opt_str(c.args, "search"));
    if (!listed) return std::unexpected(tool_error(listed.error()));
    Json out = Json::array();
    for (const auto& p : *listed) {
      // Works out of the client's reach are left out without an error, unlike the arms that name
      // one work and refuse it. Starting from Json::array() makes an empty result [] and not null.
      if (c.reaches(p.id)) out.push_back(to_data(p));
    }
    return out;
  });
  r.plug("get_chapter", [](ToolCall& c) -> ToolResult {
    auto id = opt_i64(c.args, "id");
    if (!id) return std::unexpected(error_failure("缺少参数 id（章节 id）"));
    TZ_TRY_ARG(range, read_page(c.args));
    TZ_SCOPE(c.check_chapter(*id));
    // Without a page the record goes out whole, with neither content_offset nor content_length.
    if (!range) return record_reply(get_chapter_or_not_found(c.state.db, *id));
    // A part of the text, in characters: a chapter longer than one reply is read whole in parts.
    return map_result(get_chapter_or_not_found(c.state.db, *id), [&](const Chapter& chapter) -> ToolResult {
      Json j = to_data(chapter);
      // The views below point into chapter.content, which lives as long as this lambda runs; the
      // part is copied into a string before it enters the reply.
      const std::string_view text = chapter.content;
      const std::size_t length = utf8::count(text);
      // The client counts characters while substr counts bytes, hence the conversion. With the
      // text "第一章abc" (6 characters, 12 bytes), offset 2 and limit 3, from is byte 6, the rest is
      // "章abc" and the part "章ab".
      const std::size_t from = utf8::byte_offset_of_char(text, range->offset);
      const std::string_view rest = text.substr(from);
      const std::string_view part = range->limit ? utf8::truncate(rest, *range->limit) : rest;
      j["content"] = std::string(part);
      // Held to the text's length: offset 50 into 6 characters is answered as 6, with an empty
      // part.
      j["content_offset"] = std::min<std::uint64_t>(range->offset, length);
      // The length of the whole text, not of the part, so a client can go on asking until its
      // offset reaches this number.
      j["content_length"] = length;
      return j;
    });
  });
  r.plug("get_project", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_project(id));
    return record_reply(get_project_or_not_found(c.state.db, id));
  });
  // Without the chapters' text: a long work's whole text in one reply outgrows what clients accept (and
  // drops their session); get_chapter gives one chapter's text.
  r.plug("list_chapters", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(page, read_page(c.args));
    TZ_SCOPE(c.check_project(project_id));
    return map_result(load_chapter_heads(c.state.db, project_id),
                      [&](const std::vector<Chapter>& chapters) -> ToolResult {
                        // Without a page: every chapter, as the list has always been answered.
                        std::size_t from = 0, to = chapters.size();
                        if (page) {
                          // The smaller value is taken in 64 bits before the cast, so a huge
                          // offset becomes the end of the list and is not cut down to some valid
                          // index.
                          from = static_cast<std::size_t>(std::min<std::uint64_t>(page->offset, to));
                          // The limit is compared with what is left, never added to the offset
                          // first, so the sum can't overflow. With 10 chapters, offset 8 and limit
                          // 5 give 8 + min(5, 2) = 10; offset 20 gives from = to = 10 and an empty
                          // page.
                          if (page->limit) to = from + std::min<std::size_t>(*page->limit, to - from);
                        }
                        Json out = Json::array();
                        for (std::size_t i = from; i < to; ++i) {
                          Json j = to_data(chapters[i]);
                          j.erase("content");
                          out.push_back(std::move(j));
                        }
                        // The shape differs: a bare array without a page, an object with one.
                        if (!page) return out;
                        // The offset is echoed as asked, even past the end, and total counts the
                        // work's whole list, so a client can tell an empty page from an empty
                        // work.
                        return Json{{"chapters", std::move(out)},
                                    {"offset", page->offset},
                                    {"limit", page->limit ? Json(*page->limit) : Json(nullptr)},
                                    {"total", chapters.size()}};
                      });
  });
  r.plug("list_characters", project_list<Character>(&load_characters));
  r.plug("list_worldbuilding", project_list<Worldbuilding>(&load_worldbuilding));
  r.plug("list_timeline", project_list<Timeline>(&load_timeline));
  r.plug("list_chapter_versions", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter_versions(chapter_id));
    return list_reply(load_chapter_versions(c.state.db, chapter_id));
  });
  r.plug("get_chapter_version", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(version_id, require_i64(c.args, "versionId"));
    // The call carries only the version's id, so the check starts from that and not from a
    // chapter.
    TZ_SCOPE(c.check_version(version_id));
    return record_reply(get_chapter_version_or_not_found(c.state.db, version_id));
  });
  r.plug("list_storyboard_shots", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    return list_reply(load_chapter_shots(c.state.db, chapter_id));
  });
  r.plug("list_media_tasks_for_shot", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(shot_id, require_i64(c.args, "shotId"));
    TZ_TRY_ARG(kind, require_str(c.args, "kind"));
    TZ_SCOPE(c.check_shot(shot_id));
    return map_result(
        load_shot_media_tasks(c.state.db, shot_id, kind),
        [](const std::vector<MediaTask>& tasks) -> ToolResult { return media_tasks_reply(tasks); });
  });
  r.plug("list_chapter_media_tasks", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    return map_result(
        load_chapter_media_tasks(c.state.db, chapter_id),
        [](const std::vector<MediaTask>& tasks) -> ToolResult { return media_tasks_reply(tasks); });
  });
  r.plug("list_film_tasks", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    return map_result(
        load_film_tasks(c.state.db, chapter_id),
        [](const std::vector<FilmTask>& tasks) -> ToolResult { return result_tasks_reply(tasks); });
  });
  r.plug("build_story_context", [](ToolCall& c) -> ToolResult {
    auto project_id = opt_i64(c.args, "projectId");
    if (!project_id) return std::unexpected(error_failure("缺少参数 projectId（作品 id）"));
    // The chapter preset, with the two values a caller may change.
    auto options = chapter_context_options(*project_id, opt_i64(c.args, "chapterId"));
    // The preset's own value is the fallback, so a call that leaves the key out keeps the preset.
    options.include_preceding = flag(c.args, "includePreceding", options.include_preceding);
    if (auto budget = opt_u64(c.args, "settingsBudget")) options.settings_budget = *budget;
    TZ_SCOPE(c.check_project(*project_id));
    // The chapter's outline is quoted whatever work it belongs to, so its owner is checked as well.
    if (options.chapter_id) {
      // The id is taken from the options and not from the arguments again, so the chapter checked
      // is the one the context is built from.
      TZ_SCOPE(c.check_chapter(*options.chapter_id));
    }
    return map_result(build_story_context(c.state, options), [](const std::string& text) -> ToolResult {
      return Json{{"context", text}};
    });
  });
  r.plug("ffmpeg_status", [](ToolCall&) -> ToolResult {
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    return to_data(ffmpeg::get_ffmpeg_status(dir));
  });
  r.plug("list_tts_voices",
         [](ToolCall& c) -> ToolResult { return list_reply(tts_voice_catalog(c.state.db)); });
  r.plug("import_split_preview", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(path, require_str(c.args, "path"));
    TZ_TRY_ARG(rule, require_str(c.args, "rule"));
    // Must come before the import opens the file: it follows links and refuses paths such as
    // hidden files under a home folder.
    TZ_SCOPE(c.check_local_source(path));
    return list_reply(io::import_split_preview(path, rule, opt_str(c.args, "custom")));
  });
}

}  // namespace tz::mcp
