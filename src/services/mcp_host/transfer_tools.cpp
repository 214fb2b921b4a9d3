// Import and export tools: novels and project packages in, novels, packages, chapter films and media files
// out. The exports never replace a file at their destination (see export_target.hpp).
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "services/app_state.hpp"
#include "services/io/media_files.hpp"
#include "services/io/novel_export.hpp"
#include "services/io/novel_import.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "services/mcp_host/export_target.hpp"
#include "shared/time_stamp.hpp"

namespace tz::mcp {

namespace {

// {"ok": true, "dest": the destination exactly as sent}.
ToolResult export_reply(const Status& s, const std::string& dest) {
  // A failed export is turned into the tool's error form and dest is not echoed, so a reply that
  // carries dest means the export succeeded.
  if (!s) return std::unexpected(tool_error(s.error()));
  return Json{{"ok", true}, {"dest", dest}};
}

// The stored media paths of a work: its cover and music, its characters' portraits, its shots' pictures and
// the results of their tasks, its films.
constexpr const char* kWorkMediaSql =
    "SELECT cover_path FROM project WHERE id = ?1 UNION ALL SELECT bgm_path FROM project WHERE id = ?1 "
    "UNION ALL SELECT ref_image_path FROM character WHERE project_id = ?1 "
    "UNION ALL SELECT image_path FROM storyboard_shot WHERE project_id = ?1 "
    "UNION ALL SELECT m.result_path FROM media_task m JOIN storyboard_shot s ON s.id = m.shot_id "
    "WHERE s.project_id = ?1 UNION ALL SELECT result_path FROM film_task WHERE project_id = ?1";

// A token kept to some works may copy out only a file that a record of one of them names.
std::optional<ToolFailure> check_media_owner(ToolCall& c, const std::filesystem::path& dir,
                                             const std::filesystem::path& source) {
  // The dereference needs project_ids to be set; export_media_file calls this only when c.scoped()
  // holds. An empty list skips the loop and ends in the refusal below.
  for (std::int64_t project : *c.caller.project_ids) {
    // The paths are gathered inside the database callback and compared after it, so the file
    // system lookups do not run while the connection is in use.
    auto paths = c.state.db.with([&](db::Connection& conn) -> Result<std::vector<std::string>> {
      auto st = conn.prepare(kWorkMediaSql);
      if (!st) return fail(st.error());
      // One bind serves all six selects, because each of them names the same numbered parameter
      // ?1.
      st->bind(1, project);
      std::vector<std::string> out;
      while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        db::Row row(*st);
        // A NULL column yields no text and is skipped, as for a work without a cover.
        if (auto p = row.opt_text(0)) out.push_back(std::move(*p));
      }
      return out;
    });
    // A failed query ends the check with an error instead of moving on to the next work, so a file
    // is never let through on an incomplete list.
    if (!paths) return tool_error(paths.error());
    for (const auto& stored : *paths) {
      // An empty path joined to dir would name the data directory itself, which is no media file.
      if (stored.empty()) continue;
      std::error_code ec;
      // Both sides must be in canonical form to match: "a/../b.png" and "b.png" name one file but
      // differ as text. A path that cannot be resolved sets ec and counts as no match.
      if (std::filesystem::weakly_canonical(dir / stored, ec) == source && !ec) return std::nullopt;
    }
  }
  return ToolFailure{"denied", fmt::format("当前 token 无权访问该作品，已拒绝「{}」", c.tool)};
}

}  // namespace

// The handlers read their arguments, check what the caller may reach, and only then let the
// service write. A new tool should keep that order, so that a refused call leaves nothing behind.
void plug_transfer_tools(ToolRegistry& r) {
  r.plug("import_novel", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(title, require_str(c.args, "title"));
    TZ_TRY_ARG(path, require_str(c.args, "path"));
    TZ_TRY_ARG(rule, require_str(c.args, "rule"));
    const auto genre = opt_str(c.args, "genre");
    const auto custom = opt_str(c.args, "custom");
    // There is no work id to check yet, so the caller is asked for the right to make a new work.
    // The source path is a separate question with its own check.
    TZ_SCOPE(c.check_new_work());
    TZ_SCOPE(c.check_local_source(path));
    return value_reply(io::import_novel(c.state, title, genre, path, rule, custom), "projectId");
  });
  r.plug("import_project_package", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(src, require_str(c.args, "src"));
    // The package import also needs the app's data directory, which the novel import does not
    // take.
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_SCOPE(c.check_new_work());
    TZ_SCOPE(c.check_local_source(src));
    return record_reply(io::import_project_package(c.state, dir, src));
  });
  r.plug("export_novel", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(format, require_str(c.args, "format"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    io::ExportOptions options;
    // The three text options are off unless asked for, so a call without them exports with none of
    // these changes.
    options.normalize_titles = flag(c.args, "normalizeTitles", false);
    options.append_word_count = flag(c.args, "appendWordCount", false);
    options.strip_ai_marks = flag(c.args, "stripAiMarks", false);
    TZ_SCOPE(c.check_project(project_id));
    // The service writes to the temporary path it is handed and never sees dest; putting the
    // result in place is left to export_without_replacing.
    auto written = export_without_replacing(dest, [&](const std::string& temp) {
      return io::export_novel(c.state, project_id, format, temp, options);
    });
    return export_reply(written, dest);
  });
  r.plug("export_project_package", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    // Media goes along unless the client sends false, the opposite default to the novel options
    // above.
    const bool include_media = flag(c.args, "includeMedia", true);
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    const std::string stamp = time_stamp::datetime_now();
    TZ_SCOPE(c.check_project(project_id));
    auto written = export_without_replacing(dest, [&](const std::string& temp) {
      return io::export_project_package(c.state, dir, project_id, temp, include_media, stamp);
    });
    return export_reply(written, dest);
  });
  r.plug("export_chapter_film", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    // The client names only a chapter, so reach is checked through the chapter and not through a
    // work id.
    TZ_SCOPE(c.check_chapter(chapter_id));
    auto written = export_without_replacing(dest, [&](const std::string& temp) {
      return io::export_chapter_film(c.state.db, dir, chapter_id, temp);
    });
    return export_reply(written, dest);
  });
  r.plug("export_media_file", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(rel_path, require_str(c.args, "relPath"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    // Here the client names a file instead of a record, so there is no id to check. For a scoped
    // token the path is resolved to its source first and then looked up among the records of the
    // token's works. Other callers skip this step.
    if (c.scoped()) {
      auto source = io::media_export_source(dir, rel_path);
      if (!source) return std::unexpected(tool_error(source.error()));
      TZ_SCOPE(check_media_owner(c, dir, *source));
    }
    // The export gets rel_path again rather than the resolved source, so it works the same way for
    // scoped and unscoped callers.
    auto written = export_without_replacing(
        dest, [&](const std::string& temp) { return io::export_media_file(dir, rel_path, temp); });
    return export_reply(written, dest);
  });
}

}  // namespace tz::mcp
