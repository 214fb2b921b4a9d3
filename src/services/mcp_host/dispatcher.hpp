// The tool dispatcher of the MCP host: tool groups and the refusals of read-only and work-scoped tokens, the
// argument readers every arm uses, and the table of arms. Each arm calls the same service as the command of
// the same name; areas plug their arms in once (plug_all_mcp_tools).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
struct MediaTask;
}  // namespace tz

namespace tz::mcp {

// Reply values keep their object keys in byte order.
using Json = nlohmann::json;

struct ToolFailure {
  std::string kind;  // "denied", "notfound" or "error"
  std::string message;
};
using ToolResult = std::expected<Json, ToolFailure>;

struct RpcReq {
  std::string tool;
  Json args;  // null when the body had none
};

struct McpCaller {
  bool is_token = false;  // false: the run token of this program run
  bool read_only = false;
  std::optional<std::set<std::int64_t>> project_ids;  // the work set of a stored token
  std::string source;
};

inline constexpr const char* kRunTokenSource = "本机令牌";

enum class ToolGroup { Read, Write, Ai, Media, Export, Unknown };
ToolGroup tool_group(std::string_view tool);
// The tools that read a file of this machine named by the caller.
bool reads_local_file(std::string_view tool);
// Every tool name, in the order of the groups.
const std::vector<std::string_view>& tool_names();

// ---- argument readers ----
std::expected<std::int64_t, ToolFailure> require_i64(const Json& args, const char* key);
std::expected<std::string, ToolFailure> require_str(const Json& args, const char* key);
std::optional<std::string> opt_str(const Json& args, const char* key);
std::optional<std::int64_t> opt_i64(const Json& args, const char* key);
std::optional<std::uint64_t> opt_u64(const Json& args, const char* key);
// A count of `opt_u64` as the 32-bit counts of the AI requests: a larger value means the largest count,
// never its low bits (4294967297 asks for many, not for one).
std::optional<std::uint32_t> opt_count(const Json& args, const char* key);
std::optional<std::vector<std::string>> opt_str_list(const Json& args, const char* key);
// The integer items of an array, in order, other items skipped; nothing when the value is not an array.
std::optional<std::vector<std::int64_t>> opt_i64_list(const Json& args, const char* key);
// A flag counts only as JSON true or false.
bool flag(const Json& args, const char* key, bool fallback);

// ---- shared helpers ----
ToolFailure tool_error(const AppError& e);
ToolFailure error_failure(std::string message);
std::expected<AppHandlePtr, ToolFailure> mcp_app_handle();
std::expected<std::filesystem::path, ToolFailure> mcp_app_data_dir();
std::string file_stamp();
void add_absolute_path(Json& value, const std::filesystem::path& dir, const char* rel_key,
                       const char* abs_key);
template <class T>
Json to_data(const T& record) {
  return Json(nlohmann::ordered_json(record));
}
// Task records in their forms, each with "result_absolute_path" where it has a stored result; without the
// data folder the forms go out as they are.
template <class Task>
Json result_tasks_reply(const std::vector<Task>& tasks) {
  auto dir = mcp_app_data_dir();
  Json out = Json::array();
  for (const auto& t : tasks) {
    Json j = to_data(t);
    if (dir) add_absolute_path(j, *dir, "result_path", "result_absolute_path");
    out.push_back(std::move(j));
  }
  return out;
}
Json media_tasks_reply(const std::vector<MediaTask>& tasks);

// Maps a service result into a tool result.
template <class T, class F>
ToolResult map_result(Result<T> r, F&& shape) {
  if (!r) return std::unexpected(tool_error(r.error()));
  return shape(*r);
}

// ---- one call ----
struct ToolCall {
  AppState& state;
  const std::string& tool;
  const Json& args;
  const McpCaller& caller;
  // The owner of `state`, for work that outlives the call (a clip's background poll job); null when the
  // caller holds the state some other way.
  std::shared_ptr<AppState> owner;

  // Work scope of a stored token with a work set. Each answers the denial, or nothing when the caller may go
  // on; a record that does not exist is left to the arm to report.
  std::optional<ToolFailure> check_project(std::int64_t project_id) const;
  std::optional<ToolFailure> check_chapter(std::int64_t chapter_id) const;
  std::optional<ToolFailure> check_version(std::int64_t version_id) const;
  // The versions of a chapter id: a chapter that no longer exists cannot tell its work, and its versions
  // may belong to any, so a token kept to some works is refused them.
  std::optional<ToolFailure> check_chapter_versions(std::int64_t chapter_id) const;
  std::optional<ToolFailure> check_shot(std::int64_t shot_id) const;
  std::optional<ToolFailure> check_character(std::int64_t character_id) const;
  std::optional<ToolFailure> check_worldbuilding(std::int64_t entry_id) const;
  std::optional<ToolFailure> check_timeline(std::int64_t entry_id) const;
  // A token kept to some works cannot reach a work it would create, so it may not create one.
  std::optional<ToolFailure> check_new_work() const;
  // A file of this machine that the caller names for a tool to read (a token kept to some works never gets
  // this far). Refused: a hidden file or folder of the home folder (the AI clients' settings with their
  // tokens, keys, histories) and, inside the data folder, anything but a media file (the database, the key,
  // the endpoint file, the logs). Links are followed first; a name that reaches nothing is left to the tool.
  std::optional<ToolFailure> check_local_source(const std::string& path) const;
  bool scoped() const { return caller.is_token && caller.project_ids.has_value(); }
  bool reaches(std::int64_t project_id) const;
};

using Arm = std::function<ToolResult(ToolCall&)>;

class ToolRegistry {
 public:
  static ToolRegistry& instance();
  void plug(const std::string& name, Arm arm);
  // Puts `arm` in place and returns the previous one (empty when there was none); tests use it.
  Arm swap(const std::string& name, Arm arm);
  // The arm of `name`, or nullptr while none is plugged.
  const Arm* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Arm>> arms_;
};

// Plugs every area's arms (idempotent).
void plug_all_mcp_tools();
void plug_read_tools(ToolRegistry& r);
void plug_write_tools(ToolRegistry& r);
void plug_storyboard_tools(ToolRegistry& r);
void plug_transfer_tools(ToolRegistry& r);
void plug_ai_tools(ToolRegistry& r);
void plug_media_tools(ToolRegistry& r);

// Runs one accepted call: group refusals, then the arm. Never throws.
ToolResult dispatch_mcp_tool(AppState& state, const RpcReq& req, const McpCaller& caller);
ToolResult dispatch_mcp_tool(const std::shared_ptr<AppState>& state, const RpcReq& req,
                             const McpCaller& caller);

}  // namespace tz::mcp
