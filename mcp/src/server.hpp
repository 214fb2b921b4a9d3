// The MCP server on standard input and output: handshake, the methods it answers, and tool calls forwarded to
// the desktop program.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rpc.hpp"

namespace tessaly_zoriv_mcp {

inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";
inline constexpr std::string_view kDefaultSource = "Claude (sidecar)";

// The longest protocol line a tool result may take; a longer result is answered by oversized_reply.
inline constexpr std::size_t kMaxReplyLineBytes = std::size_t{8} << 20;
// The error result for a reply of `bytes` bytes: its size and how to read the data in parts.
ToolResult oversized_reply(std::size_t bytes);

// The answer line of a tool call: {"jsonrpc", "id", "result": {"content": [{"type": "text", "text"}],
// "isError"}}, compact, as the JSON library writes it.
std::string tool_result_line(const nlohmann::json& id, const ToolResult& result);

// The instructions text handed to the client at the handshake.
std::string_view instructions_text();

// The source label from TESSALYCOMIC_MCP_SOURCE, else "Claude (sidecar)".
std::string source_label(const EnvLookup& env);

// The one server value, shared read-only by every request.
struct BridgeServer {
  std::shared_ptr<HttpClient> http;
  std::string source;
  EnvLookup env;
};

// One client connection. Lines go in through on_line; every answer leaves through the writer, one compact
// JSON message per call. Tool calls run on threads of their own, so answers may leave in another order.
class McpSession {
 public:
  using Writer = std::function<void(const std::string& line)>;
  // A tool call; while it waits for the desktop program it also watches `also`, when given.
  using Call = std::function<void(const WaitAlso* also)>;
  // Runs a tool call away from the caller of on_line; by default on a thread of its own.
  using Runner = std::function<void(Call call)>;
  McpSession(const BridgeServer& server, Writer writer, Runner runner = {});
  ~McpSession();

  enum class Phase { AwaitingInitialize, Serving, Failed };
  // Handles one input line (without its line feed). Returns the phase afterwards; Failed means the handshake
  // failed and failure_cause() tells why.
  Phase on_line(const std::string& line);
  // The client closed its side. Before the handshake completed this fails the handshake.
  Phase on_end_of_input();
  const std::string& failure_cause() const { return cause_; }
  Phase phase() const { return phase_; }
  // Waits until no tool call is in flight.
  void drain();

 private:
  void handle_request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
  void handle_tool_call(const nlohmann::json& id, const nlohmann::json& params);
  void send_result(const nlohmann::json& id, nlohmann::ordered_json result);
  void send_tool_result(const nlohmann::json& id, const ToolResult& result);
  void send_error(const nlohmann::json& id, int code, std::string_view message);
  nlohmann::ordered_json server_info(std::string_view protocol_version) const;

  const BridgeServer& server_;
  Writer writer_;
  Runner runner_;
  Phase phase_ = Phase::AwaitingInitialize;
  std::string cause_;

  std::mutex calls_lock_;
  std::condition_variable calls_done_;
  int calls_in_flight_ = 0;
  std::set<std::string> in_flight_;  // ids (as compact JSON) of the calls now running
  std::set<std::string> cancelled_;  // of those, the ones whose answer is no longer wanted
};

// "Error: ..." with a "Caused by:" section, as written to standard error when the process fails.
std::string error_report(std::string_view message, const std::vector<std::string>& causes);

// Runs the bridge on the process's standard input and output; returns the exit status.
int bridge_main();

}  // namespace tessaly_zoriv_mcp
