// Import and export tools: novels and project packages in, novels, packages, chapter films and media files
// out. The exports never replace a file at their destination (see export_target.hpp).
#include <nlohmann/json.hpp>

#include "services/app_state.hpp"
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
  if (!s) return std::unexpected(tool_error(s.error()));
  return Json{{"ok", true}, {"dest", dest}};
}

}  // namespace

void plug_transfer_tools(ToolRegistry& r) {
  r.plug("import_novel", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(title, require_str(c.args, "title"));
    TZ_TRY_ARG(path, require_str(c.args, "path"));
    TZ_TRY_ARG(rule, require_str(c.args, "rule"));
    const auto genre = opt_str(c.args, "genre");
    const auto custom = opt_str(c.args, "custom");
    TZ_SCOPE(c.check_new_work());
    return value_reply(io::import_novel(c.state, title, genre, path, rule, custom), "projectId");
  });
  r.plug("import_project_package", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(src, require_str(c.args, "src"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_SCOPE(c.check_new_work());
    return record_reply(io::import_project_package(c.state, dir, src));
  });
  r.plug("export_novel", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(format, require_str(c.args, "format"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    io::ExportOptions options;
    options.normalize_titles = flag(c.args, "normalizeTitles", false);
    options.append_word_count = flag(c.args, "appendWordCount", false);
    options.strip_ai_marks = flag(c.args, "stripAiMarks", false);
    TZ_SCOPE(c.check_project(project_id));
    auto written = export_without_replacing(dest, c.state.data_dir, [&](const std::string& temp) {
      return io::export_novel(c.state, project_id, format, temp, options);
    });
    return export_reply(written, dest);
  });
  r.plug("export_project_package", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(dest, require_str(c.args, "dest"));
    const bool include_media = flag(c.args, "includeMedia", true);
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    const std::string stamp = time_stamp::datetime_now();
    TZ_SCOPE(c.check_project(project_id));
    auto written = export_without_replacing(dest, c.state.data_dir, [&](const std::string& temp) {
      return io::export_project_package(c.state, dir, project_id, temp, include_media, stamp);
    });
    return export_reply(written, dest);
  });
}

}  // namespace tz::mcp
