// The MCP host: the loopback RPC endpoint outside AI clients reach through the bridge program. Started once
// per run; writes "mcp-rpc.json" (url and run token) into the data folder and serves POST /mcp-rpc.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
}

namespace tz::mcp {

struct RpcReq;

inline constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::mcp_host";
inline constexpr const char* kEndpointFileName = "mcp-rpc.json";
inline constexpr std::size_t kMaxBodyBytes = 2097152;
// A caller that sends this header with the value kPrintedData (the bridge program) has a successful reply's
// "data" printed with two spaces of indentation, keys in ascending byte order, as the bridge shows it to its
// client; the same header on the answer says that it was. The envelope and its value are the same either way:
// only white space differs, and the bridge passes the printed text on without reading it into a tree.
inline constexpr const char* kDataFormHeader = "X-Tessaly-Data-Form";
inline constexpr const char* kPrintedData = "printed";

// ---- process-wide slots, each set once ----
struct McpEndpoint {
  std::string url;
  std::uint16_t port = 0;
};
// The first value wins; later ones are dropped. Answers whether this call set it.
bool set_mcp_app_handle(AppHandlePtr handle);
AppHandlePtr mcp_app_handle_slot();  // null while unset
bool set_mcp_endpoint(McpEndpoint endpoint);
std::optional<McpEndpoint> mcp_endpoint();

// What the MCP page shows of the endpoint: url and port once the host listens, null before.
struct McpEndpointInfo {
  bool running = false;
  std::optional<std::string> url;
  std::optional<std::uint16_t> port;
};
// {running, url, port}
void to_json(nlohmann::ordered_json& j, const McpEndpointInfo& info);
McpEndpointInfo mcp_endpoint_info();

// ---- pieces of the endpoint, exposed for tests ----
// The token an Authorization value presents ("Bearer " stripped), or nothing for an unusable value.
std::optional<std::string> presented_token(const std::optional<std::string>& authorization);
// The audit's args text: compact JSON, at most 300 characters and "…".
std::string args_summary(const nlohmann::json& args);
// Host header values that name this machine's loopback interface.
bool is_loopback_host(std::string_view host);
// "application/json" or "application/...+json", parameters ignored.
bool is_json_content_type(std::string_view content_type);
// The request body's record {tool, args}, read from the parsed body.
std::expected<RpcReq, std::string> read_rpc_req(const nlohmann::ordered_json& body);
// The endpoint file's exact text.
std::string endpoint_file_text(const std::string& token, const std::string& url);
// Writes the endpoint file 0600 through a temporary file and a rename, so it is never readable by others.
Status write_endpoint_file(const std::filesystem::path& dir, const std::string& token,
                           const std::string& url);

// ---- the server ----
class McpServer {
 public:
  // Binds 127.0.0.1 on a port the system picks. `run_token` is the full-rights token of this run.
  static Result<std::unique_ptr<McpServer>> bind(std::shared_ptr<AppState> state, std::string run_token);
  ~McpServer();

  std::uint16_t port() const;
  std::string url() const;
  // Serves until stop(); answers the server's error when it stopped on one.
  Status serve();
  // Serves on a thread of its own (tests, tz-dev).
  void serve_in_background();
  void stop();

  struct Impl;

 private:
  explicit McpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Steps of the start up to serving: slots, run token, bind, endpoint slot, data folder, endpoint file.
// Answers the bound server, or the error text of the step that failed.
std::expected<std::unique_ptr<McpServer>, std::string> open_mcp_host(AppHandlePtr handle,
                                                                     std::shared_ptr<AppState> state);
// The whole start, serving until the process ends; every failure is one warning.
void start_mcp_host(AppHandlePtr handle, std::shared_ptr<AppState> state);
// The start-up hook: runs start_mcp_host on a detached thread.
std::function<void(const std::shared_ptr<AppState>&)> mcp_host_hook(AppHandlePtr handle);

}  // namespace tz::mcp
