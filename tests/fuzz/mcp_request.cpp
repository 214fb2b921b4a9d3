// Bodies of calls to the MCP endpoint, read and dispatched as the endpoint does once the caller is known.
// Input: a first line naming the caller ("run" for this run's token, "readonly" for a read-only stored token,
// "scoped 1 2 ..." for a token limited to those works), then the body. Tools that reach outside the
// throw-away data folder (providers, media, files named by the input, exports) run only where the caller's
// rights refuse them first.
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/json_reader.hpp"

namespace {

using namespace tz;

// Read and write tools that reach outside the data folder: ffmpeg, voices from a provider, files the
// arguments name.
const std::set<std::string, std::less<>> kLeftOut = {
    "ffmpeg_status", "list_tts_voices", "import_split_preview", "import_novel", "import_project_package"};

mcp::McpCaller caller_of(std::string_view line) {
  mcp::McpCaller c;
  if (line == "run") {
    c.source = mcp::kRunTokenSource;
    return c;
  }
  c.is_token = true;
  c.source = "fuzz";
  if (line.starts_with("scoped")) {
    std::set<std::int64_t> ids;
    std::istringstream in{std::string(line.substr(6))};
    for (std::int64_t id; in >> id;) ids.insert(id);
    c.project_ids = std::move(ids);
  } else {
    c.read_only = true;
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [who, body] = fuzz::first_line(fuzz::as_text(data, size));
  if (!json::parse(body)) return 0;
  auto rpc = json::read_text<mcp::RpcReq>(body, mcp::read_rpc_req);
  if (!rpc) return 0;
  const mcp::McpCaller caller = caller_of(who);
  const mcp::ToolGroup group = mcp::tool_group(rpc->tool);
  const bool refused_first = caller.read_only && group != mcp::ToolGroup::Read;
  const bool runnable =
      (group == mcp::ToolGroup::Read || group == mcp::ToolGroup::Write) && !kLeftOut.contains(rpc->tool);
  if (group != mcp::ToolGroup::Unknown && !refused_first && !runnable) return 0;
  static const bool ready = [] {
    mcp::set_mcp_app_handle(fuzz::workspace().handle);
    return true;
  }();
  (void)ready;
  mcp::ToolResult result = mcp::dispatch_mcp_tool(*fuzz::workspace().state, *rpc, caller);
  (void)mcp::args_summary(rpc->args);
  nlohmann::json reply = result ? nlohmann::json{{"ok", true}, {"data", std::move(*result)}}
                                : nlohmann::json{{"ok", false}, {"kind", result.error().kind}};
  (void)reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
