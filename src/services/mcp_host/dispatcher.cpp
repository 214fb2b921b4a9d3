/*
 * Routes one MCP tool request to the function that serves it and decides beforehand whether the
 * caller may use it. A fixed table sorts tool names into groups; dispatch refuses unknown names,
 * then applies the limits of read-only and work-limited tokens, then looks up the arm in a
 * process-wide registry and runs it. Arms use the argument readers here to pull typed values out
 * of the request, and the ToolCall checks to ask whether a record's work is within the caller's
 * set. Dispatch does not run those checks itself, since only the arm knows which ids its arguments
 * name.
 */
#include "services/mcp_host/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "database/db.hpp"
#include "database/media_task_store.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/time_stamp.hpp"
#include "shared/utf8.hpp"

namespace tz::mcp {

namespace {

struct GroupEntry {
  ToolGroup group;
  std::vector<const char*> tools;
};

// The single source of tool names and their groups. A name absent here is refused as unknown even
// if an arm is plugged for it, and a name listed without an arm is answered as unavailable. The
// group also decides what a read-only token may call, so moving a name between groups changes
// access.
const std::vector<GroupEntry>& groups() {
  static const std::vector<GroupEntry> all = {
      {ToolGroup::Read,
       {"list_projects", "get_chapter", "build_story_context", "get_project", "list_chapters",
        "list_characters", "list_worldbuilding", "list_timeline", "list_chapter_versions",
        "get_chapter_version", "list_storyboard_shots", "list_media_tasks_for_shot",
        "list_chapter_media_tasks", "list_film_tasks", "ffmpeg_status", "list_tts_voices",
        "import_split_preview"}},
      {ToolGroup::Write,
       {"create_chapter",
        "update_chapter_content",
        "create_chapters_from_outline",
        "create_character",
        "create_worldbuilding",
        "create_project",
        "update_project",
        "update_chapter",
        "delete_chapter",
        "restore_chapter_version",
        "update_character",
        "delete_character",
        "update_worldbuilding",
        "delete_worldbuilding",
        "create_timeline",
        "update_timeline",
        "delete_timeline",
        "import_novel",
        "import_project_package",
        "save_storyboard_from_draft",
        "create_storyboard_shot",
        "update_storyboard_shot",
        "delete_storyboard_shot",
        "reorder_storyboard_shots",
        "clear_chapter_storyboard",
        "set_project_art_style",
        "set_project_style_prompt",
        "set_character_image_prompt",
        "set_character_voice",
        "set_character_voice_style"}},
      {ToolGroup::Ai,
       {"ai_review_chapter", "ai_summarize_chapter", "ai_suggest_topics", "ai_generate_character",
        "ai_suggest_settings", "ai_generate_worldbuilding", "ai_generate_timeline_event",
        "ai_check_consistency", "ai_extract_settings", "ai_suggest_blurb", "ai_generate_storyboard",
        "ai_generate_character_prompt", "ai_generate_outline"}},
      {ToolGroup::Media,
       {"generate_shot_image", "generate_character_ref_image", "import_shot_video", "generate_chapter_images",
        "generate_shot_video", "generate_chapter_videos", "generate_shot_audio", "generate_chapter_audios",
        "generate_chapter_film", "recommend_character_voice"}},
      {ToolGroup::Export,
       {"export_media_file", "export_chapter_film", "export_novel", "export_project_package"}},
  };
  return all;
}

// Index from name to group, built once on first use. The keys are views into the string literals
// of the table, so they stay valid for the life of the program. emplace keeps the first entry, so
// a name listed under two groups would stay in the earlier one.
const std::unordered_map<std::string_view, ToolGroup>& group_map() {
  static const auto map = [] {
    std::unordered_map<std::string_view, ToolGroup> m;
    for (const auto& g : groups()) {
      for (const char* t : g.tools) m.emplace(t, g.group);
    }
    return m;
  }();
  return map;
}

const Json* find_key(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Accepts JSON integers only: 3.0 and "3" give nothing. The unsigned test must come first, because
// the JSON library also calls an unsigned number an integer, and reading 9223372036854775808 as
// signed would wrap to a negative id. Here it gives nothing instead.
std::optional<std::int64_t> as_i64(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

ToolFailure denied(std::string message) {
  return ToolFailure{"denied", std::move(message)};
}

ToolFailure scope_denied(const std::string& tool) {
  return denied(fmt::format("当前 token 无权访问该作品，已拒绝「{}」", tool));
}

// The work (or works) a record belongs to, looked up whether or not the record is soft-deleted: a deleted
// chapter still owns its shots and versions. Nothing when the record does not exist; an owner that cannot be
// found (a version whose chapter is gone) is an absent entry.
Result<std::optional<std::vector<std::optional<std::int64_t>>>> owners(AppState& state, const char* sql,
                                                                       std::int64_t id) {
  using Owners = std::optional<std::vector<std::optional<std::int64_t>>>;
  // Three outcomes must be kept apart: a database error, no row (an empty optional), and a row
  // whose columns are each one owner. A NULL column becomes an empty entry in the list, not a
  // missing record. Only the first row is read, so a query must put all owners into the columns of
  // one row.
  return state.db.with([&](db::Connection& conn) -> Result<Owners> {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return Owners{};
    std::vector<std::optional<std::int64_t>> out;
    db::Row row(*st);
    const int columns = st->column_count();
    for (int i = 0; i < columns; ++i) out.push_back(row.opt_i64(i));
    // Checked after the columns are read, so that a failed read is reported as an error and not
    // passed on as an owner list.
    if (auto s = row.status(); !s) return fail(s.error());
    return Owners(std::move(out));
  });
}

}  // namespace

// Flat list in the order of the group table, built once; the views point at its string literals.
const std::vector<std::string_view>& tool_names() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (const auto& g : groups()) out.insert(out.end(), g.tools.begin(), g.tools.end());
    return out;
  }();
  return names;
}

// Matched by name, not by group, since these tools are spread over Read, Write and Media. A new
// tool that opens a path given by the caller must be added here, or work-limited tokens will reach
// it.
bool reads_local_file(std::string_view tool) {
  return tool == "import_split_preview" || tool == "import_novel" || tool == "import_project_package" ||
         tool == "import_shot_video";
}

ToolGroup tool_group(std::string_view tool) {
  const auto& m = group_map();
  auto it = m.find(tool);
  return it == m.end() ? ToolGroup::Unknown : it->second;
}

std::expected<std::int64_t, ToolFailure> require_i64(const Json& args, const char* key) {
  if (auto v = as_i64(find_key(args, key))) return *v;
  return std::unexpected(error_failure(fmt::format("缺少参数 {}（整数）", key)));
}

// A string of blanks fails just like a missing or non-string value, but an accepted string is
// returned as it came, with its outer blanks kept.
std::expected<std::string, ToolFailure> require_str(const Json& args, const char* key) {
  const Json* v = find_key(args, key);
  if (v && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (!utf8::is_blank(s)) return s;
  }
  return std::unexpected(error_failure(fmt::format("缺少参数 {}（非空字符串）", key)));
}

std::optional<std::string> opt_str(const Json& args, const char* key) {
  const Json* v = find_key(args, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> opt_i64(const Json& args, const char* key) {
  return as_i64(find_key(args, key));
}

// Negative numbers, fractions and numeric strings give nothing, so the caller cannot tell them
// from an absent key.
std::optional<std::uint64_t> opt_u64(const Json& args, const char* key) {
  const Json* v = find_key(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A value built in this process may hold a non-negative number as a signed one.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

// Caps large values instead of letting the cast cut them: 4294967296 becomes 4294967295, where a
// plain cast would give 0.
std::optional<std::uint32_t> opt_count(const Json& args, const char* key) {
  auto v = opt_u64(args, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

// Items that are not strings are dropped without an error: ["a", 1, "b"] gives "a" and "b". An
// empty array gives an empty list, which differs from the nothing returned for a missing key or a
// value that is not an array.
std::optional<std::vector<std::string>> opt_str_list(const Json& args, const char* key) {
  const Json* v = find_key(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Drops unusable items in the same way: [1, "2", 3.5, 4] gives 1 and 4.
std::optional<std::vector<std::int64_t>> opt_i64_list(const Json& args, const char* key) {
  const Json* v = find_key(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& item : *v) {
    if (auto n = as_i64(&item)) out.push_back(*n);
  }
  return out;
}

// Only a JSON boolean counts; 1 or "true" yields the fallback.
bool flag(const Json& args, const char* key, bool fallback) {
  const Json* v = find_key(args, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Keeps "notfound" distinct from other errors so that a client can tell a missing record from a
// failed operation.
ToolFailure tool_error(const AppError& e) {
  return ToolFailure{e.is(AppError::Kind::NotFound) ? "notfound" : "error", e.display()};
}

ToolFailure error_failure(std::string message) {
  return ToolFailure{"error", std::move(message)};
}

std::expected<AppHandlePtr, ToolFailure> mcp_app_handle() {
  if (auto h = mcp_app_handle_slot()) return h;
  return std::unexpected(error_failure("媒体生成需在主应用运行环境内（AppHandle 未注册）"));
}

std::expected<std::filesystem::path, ToolFailure> mcp_app_data_dir() {
  auto h = mcp_app_handle_slot();
  if (!h) return std::unexpected(error_failure("媒体功能未就绪（主应用未注册 AppHandle）"));
  auto dir = h->data_dir();
  if (!dir)
    return std::unexpected(error_failure(fmt::format("取应用数据目录失败: {}", dir.error().display())));
  return *dir;
}

std::string file_stamp() {
  return time_stamp::compact_now();
}

void add_absolute_path(Json& value, const std::filesystem::path& dir, const char* rel_key,
                       const char* abs_key) {
  if (!value.is_object()) return;
  auto it = value.find(rel_key);
  if (it == value.end() || !it->is_string()) return;
  const auto& rel = it->get_ref<const std::string&>();
  if (rel.empty()) return;
  // The right side is evaluated before value[abs_key] can insert a key, so rel is read while its
  // reference into value still holds. The path is made valid UTF-8 because the JSON library by
  // default throws when it serializes a string that is not.
  value[abs_key] = utf8::to_valid_lossy((dir / rel).string());
}

Json media_tasks_reply(const std::vector<MediaTask>& tasks) {
  return result_tasks_reply(tasks);
}

// The set is dereferenced only once scoped() is true, so scoped() must never be true for a caller
// without project_ids.
bool ToolCall::reaches(std::int64_t project_id) const {
  return !scoped() || caller.project_ids->contains(project_id);
}

std::optional<ToolFailure> ToolCall::check_project(std::int64_t project_id) const {
  if (reaches(project_id)) return std::nullopt;
  return scope_denied(tool);
}

namespace {
// Shared by the record checks below; an empty result means the arm may go on. A caller without a
// work limit costs no query. A failed query refuses the call with the database error instead of
// letting it through.
std::optional<ToolFailure> check_owners(const ToolCall& call, const char* sql, std::int64_t id) {
  if (!call.scoped()) return std::nullopt;
  auto found = owners(call.state, sql, id);
  if (!found) return tool_error(found.error());
  if (!*found) return std::nullopt;  // no such record: the arm reports it as it would to anyone
  // A record whose work cannot be told is refused: it may well belong to a work outside the set.
  for (const auto& project : **found) {
    // Every owner must be within reach, not just one. With the set {3}, a shot of work 3 whose
    // chapter is in work 5 is refused.
    if (!project || !call.reaches(*project)) return scope_denied(call.tool);
  }
  return std::nullopt;
}
}  // namespace

std::optional<ToolFailure> ToolCall::check_chapter(std::int64_t chapter_id) const {
  return check_owners(*this, "SELECT project_id FROM chapter WHERE id = ?1", chapter_id);
}

// The LEFT JOIN keeps the row of a version whose chapter is gone. Its owner is then NULL and the
// call is refused; an inner join would return no row, which check_owners lets pass.
std::optional<ToolFailure> ToolCall::check_version(std::int64_t version_id) const {
  return check_owners(*this,
                      "SELECT c.project_id FROM chapter_version v LEFT JOIN chapter c ON c.id = v.chapter_id "
                      "WHERE v.id = ?1",
                      version_id);
}

// Stricter than check_chapter for a chapter that no longer exists: there the missing row passes,
// while here the NULL owner refuses the call, as versions left behind can no longer be traced to a
// work.
std::optional<ToolFailure> ToolCall::check_chapter_versions(std::int64_t chapter_id) const {
  // Always one row: the chapter's work, or none when the chapter is gone.
  return check_owners(
      *this, "SELECT c.project_id FROM (SELECT ?1 AS id) k LEFT JOIN chapter c ON c.id = k.id", chapter_id);
}

std::optional<ToolFailure> ToolCall::check_shot(std::int64_t shot_id) const {
  // A shot names its work and its chapter; both must be reachable.
  return check_owners(
      *this,
      "SELECT s.project_id, c.project_id FROM storyboard_shot s LEFT JOIN chapter c ON c.id = "
      "s.chapter_id WHERE s.id = ?1",
      shot_id);
}

std::optional<ToolFailure> ToolCall::check_character(std::int64_t character_id) const {
  return check_owners(*this, "SELECT project_id FROM character WHERE id = ?1", character_id);
}

std::optional<ToolFailure> ToolCall::check_worldbuilding(std::int64_t entry_id) const {
  return check_owners(*this, "SELECT project_id FROM worldbuilding WHERE id = ?1", entry_id);
}

std::optional<ToolFailure> ToolCall::check_timeline(std::int64_t entry_id) const {
  return check_owners(*this, "SELECT project_id FROM timeline WHERE id = ?1", entry_id);
}

// A work not yet made has no id to compare, so a limited caller is refused whatever its set holds.
std::optional<ToolFailure> ToolCall::check_new_work() const {
  if (!scoped()) return std::nullopt;
  return denied(fmt::format("当前 token 限定了作品范围，无权新建作品「{}」", tool));
}

ToolRegistry& ToolRegistry::instance() {
  static ToolRegistry r;
  return r;
}

// Replaces an arm already held under the name, so each name has one entry and plugging twice is
// harmless.
void ToolRegistry::plug(const std::string& name, Arm arm) {
  for (auto& [n, a] : arms_) {
    if (n == name) {
      a = std::move(arm);
      return;
    }
  }
  arms_.emplace_back(name, std::move(arm));
}

// Returns the previous arm so that the caller can put it back with a second swap. For a new name
// it returns an empty arm; swapping that back leaves an entry without a function, which find
// treats as absent.
Arm ToolRegistry::swap(const std::string& name, Arm arm) {
  for (auto& [n, a] : arms_) {
    if (n == name) return std::exchange(a, std::move(arm));
  }
  arms_.emplace_back(name, std::move(arm));
  return {};
}

// The pointer leads into the registry, so a later plug or swap of that name changes the arm behind
// it.
const Arm* ToolRegistry::find(std::string_view name) const {
  for (const auto& [n, a] : arms_) {
    if (n == name) return a ? &a : nullptr;
  }
  return nullptr;
}

// Runs on every dispatch but plugs once, and concurrent first callers wait until it is done. An
// arm swapped in before that first run can be overwritten by it.
void plug_all_mcp_tools() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& r = ToolRegistry::instance();
    plug_read_tools(r);
    plug_write_tools(r);
    plug_storyboard_tools(r);
    plug_transfer_tools(r);
    plug_ai_tools(r);
    plug_media_tools(r);
  });
}

namespace {
// Declared ahead because both public overloads call it before its definition. The unnamed
// namespace blocks of one source file are the same namespace, so the two match.
ToolResult dispatch_call(AppState& state, std::shared_ptr<AppState> owner, const RpcReq& req,
                         const McpCaller& caller);
}  // namespace

ToolResult dispatch_mcp_tool(AppState& state, const RpcReq& req, const McpCaller& caller) {
  return dispatch_call(state, nullptr, req, caller);
}

// The pointer must not be null, as it is dereferenced here. It is also handed on as the owner, so
// the ToolCall shares ownership of the state; the overload taking a reference passes none.
ToolResult dispatch_mcp_tool(const std::shared_ptr<AppState>& state, const RpcReq& req,
                             const McpCaller& caller) {
  return dispatch_call(*state, state, req, caller);
}

namespace {
ToolResult dispatch_call(AppState& state, std::shared_ptr<AppState> owner, const RpcReq& req,
                         const McpCaller& caller) {
  plug_all_mcp_tools();
  const std::string& tool = req.tool;
  const ToolGroup group = tool_group(tool);
  if (group == ToolGroup::Unknown) return std::unexpected(error_failure(fmt::format("未知工具 {}", tool)));

  // The token's two limits are independent, and a token may carry both. They are tested before the
  // arm lookup, so a refused caller gets the denial even for a tool that has no arm.
  if (caller.is_token && caller.read_only) {
    switch (group) {
      case ToolGroup::Write:
      case ToolGroup::Export:
        return std::unexpected(denied(fmt::format("当前 token 为只读，无权执行写操作「{}」", tool)));
      case ToolGroup::Ai:
        return std::unexpected(denied(fmt::format("只读 token 无权调用 AI 工具「{}」", tool)));
      case ToolGroup::Media:
        return std::unexpected(denied(fmt::format("只读 token 无权调用媒体生成工具「{}」", tool)));
      case ToolGroup::Read:
        // Reading an arbitrary file of this machine is an import step; read-only tokens are kept from it
        // as from the import tools.
        if (tool == "import_split_preview") {
          return std::unexpected(denied(fmt::format("当前 token 为只读，无权执行写操作「{}」", tool)));
        }
        break;
      // Already answered above; the case is listed so that the switch names every group without a
      // default.
      case ToolGroup::Unknown:
        break;
    }
  }

  // A file of this machine belongs to no work: a token kept to some works reads none, before any argument is
  // read (it could otherwise store a client's settings file as a clip of its own work and copy it out).
  if (caller.is_token && caller.project_ids && reads_local_file(tool))
    return std::unexpected(denied(fmt::format("当前 token 限定了作品范围，无权读取本机文件「{}」", tool)));

  const Arm* arm = ToolRegistry::instance().find(tool);
  if (!arm) return std::unexpected(error_failure(fmt::format("工具 {} 暂不可用：该功能尚未实现", tool)));
  ToolCall call{state, tool, req.args, caller, std::move(owner)};
  try {
    return (*arm)(call);
  } catch (const std::exception& e) {
    // A reply that cannot be shaped (the JSON library's refusal) fails the call as a whole.
    return std::unexpected(error_failure(e.what()));
  }
}

}  // namespace

}  // namespace tz::mcp
