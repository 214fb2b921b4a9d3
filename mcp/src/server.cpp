#include "server.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "records.hpp"
#include "text.hpp"
#include "tools.hpp"

namespace tessaly_zoriv_mcp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Name and version the server reports for itself.
constexpr std::string_view kServerName = "tessaly-comic-mcp";
#ifndef TESSALY_MCP_VERSION
#define TESSALY_MCP_VERSION "0.0.0"
#endif

constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
constexpr int kInternalError = -32603;

bool is_request_id(const json& id) {
  return id.is_string() || id.is_number_integer();
}

std::string id_key(const json& id) {
  return id.dump();
}

}  // namespace

std::string source_label(const EnvLookup& env) {
  auto value = env("TESSALYCOMIC_MCP_SOURCE");
  if (value && is_valid_utf8(*value)) return *value;
  return std::string(kDefaultSource);
}

std::string error_report(std::string_view message, const std::vector<std::string>& causes) {
  std::string out = "Error: " + std::string(message) + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string indent = "    ";
    if (causes.size() == 1) {
      out += indent;
    } else {
      char label[32];
      std::snprintf(label, sizeof label, "%5zu: ", i);
      out += label;
      indent = "       ";
    }
    for (char c : causes[i]) {
      out.push_back(c);
      if (c == '\n') out += indent;
    }
    out += "\n";
  }
  return out;
}

McpSession::McpSession(const BridgeServer& server, Writer writer, Runner runner)
    : server_(server), writer_(std::move(writer)), runner_(std::move(runner)) {
  if (!runner_)
    runner_ = [](Call call) { std::thread([call = std::move(call)] { call(nullptr); }).detach(); };
}

McpSession::~McpSession() {
  drain();
}

void McpSession::drain() {
  std::unique_lock guard(calls_lock_);
  calls_done_.wait(guard, [&] { return calls_in_flight_ == 0; });
}

ordered_json McpSession::server_info(std::string_view protocol_version) const {
  return {{"protocolVersion", protocol_version},
          {"capabilities", {{"tools", ordered_json::object()}}},
          {"serverInfo", {{"name", kServerName}, {"version", TESSALY_MCP_VERSION}}},
          {"instructions", instructions_text()}};
}

namespace {

std::string result_line(const json& id, ordered_json result) {
  ordered_json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  return msg.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string tool_result_line(const json& id, const ToolResult& result) {
  // The line of an empty text, with the text escaped into its place: a long listing is not copied into a JSON
  // tree to be written out again. A text that is not UTF-8 is written by the JSON library, which replaces
  // what it cannot read.
  const std::string frame = result_line(id, ToolResult{std::string(), result.is_error}.to_json());
  const std::size_t at = frame.rfind("\"}],\"isError\":");
  std::string line;
  line.reserve(frame.size() + result.text.size() + result.text.size() / 8);
  line.append(frame, 0, at);
  if (!append_json_string_body(line, result.text)) return result_line(id, result.to_json());
  line.append(frame, at, std::string::npos);
  return line;
}

ToolResult oversized_reply(std::size_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char size[64];
  std::snprintf(size, sizeof size, "%zu 字节（约 %.1f MiB）", bytes, mib);
  return ToolResult{
      std::string("回复过大：") + size + "，超过单条回复上限 8 MiB，为保持会话未返回。" +
          "请分页读取：list_chapters 传 offset / limit 分页列目录（回复含 total 全书章数）；" +
          "get_chapter 传 offset / limit 按字符分段读正文（回复含 content_length 全章字符数）；" +
          "分镜等其余列表按章节分批读取（如逐章 list_storyboard_shots）。",
      true};
}

void McpSession::send_result(const json& id, ordered_json result) {
  writer_(result_line(id, std::move(result)));
}

void McpSession::send_tool_result(const json& id, const ToolResult& result) {
  std::string line = tool_result_line(id, result);
  // Some clients drop the whole session over one very long line; the call fails instead and the session
  // goes on.
  if (line.size() > kMaxReplyLineBytes) line = result_line(id, oversized_reply(line.size()).to_json());
  writer_(line);
}

void McpSession::send_error(const json& id, int code, std::string_view message) {
  ordered_json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
  writer_(msg.dump(-1, ' ', false, json::error_handler_t::replace));
}

McpSession::Phase McpSession::on_line(const std::string& line) {
  if (phase_ == Phase::Failed) return phase_;
  // Lines that are not JSON-RPC messages are skipped.
  if (nests_deeper_than(line, kMaxJsonNesting)) return phase_;
  json msg = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded() || !msg.is_object()) return phase_;
  const auto method_it = msg.find("method");
  const auto id_it = msg.find("id");
  const bool has_method = method_it != msg.end() && method_it->is_string();
  const bool is_request = has_method && id_it != msg.end() && is_request_id(*id_it);
  const bool is_notification = has_method && id_it == msg.end();
  const bool is_response =
      !has_method && id_it != msg.end() && (msg.contains("result") || msg.contains("error"));
  if (!is_request && !is_notification && !is_response) return phase_;

  const json params = msg.contains("params") ? msg["params"] : json(nullptr);

  if (phase_ == Phase::AwaitingInitialize) {
    if (is_request && *method_it == "ping") {
      send_result(*id_it, ordered_json::object());
      return phase_;
    }
    if (is_request && *method_it == "initialize") {
      std::string version(kServerProtocolVersion);
      if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
        const auto& requested = params["protocolVersion"].get_ref<const std::string&>();
        if (requested < version) version = requested;
      }
      send_result(*id_it, server_info(version));
      phase_ = Phase::Serving;
      return phase_;
    }
    cause_ = "expect initialized request, but received: " +
             msg.dump(-1, ' ', false, json::error_handler_t::replace);
    phase_ = Phase::Failed;
    return phase_;
  }

  if (is_request) {
    handle_request(*id_it, method_it->get<std::string>(), params);
  } else if (is_notification && *method_it == "notifications/cancelled" && params.is_object() &&
             params.contains("requestId")) {
    // The answer of a cancelled call is not wanted any more; the call itself runs to its end.
    std::lock_guard guard(calls_lock_);
    const std::string key = id_key(params["requestId"]);
    if (in_flight_.contains(key)) cancelled_.insert(key);
  }
  return phase_;
}

McpSession::Phase McpSession::on_end_of_input() {
  if (phase_ == Phase::AwaitingInitialize) {
    cause_ = "connection closed: initialize request";
    phase_ = Phase::Failed;
  }
  return phase_;
}

void McpSession::handle_request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    // Only the first initialize negotiates; a later one gets the server's own version.
    send_result(id, server_info(kServerProtocolVersion));
  } else if (method == "ping") {
    send_result(id, ordered_json::object());
  } else if (method == "tools/list") {
    send_result(id, {{"tools", tools_list()}});
  } else if (method == "tools/call") {
    handle_tool_call(id, params);
  } else if (method == "completion/complete") {
    send_result(id, {{"completion", {{"values", ordered_json::array()}}}});
  } else if (method == "prompts/list") {
    send_result(id, {{"prompts", ordered_json::array()}});
  } else if (method == "resources/list") {
    send_result(id, {{"resources", ordered_json::array()}});
  } else if (method == "resources/templates/list") {
    send_result(id, {{"resourceTemplates", ordered_json::array()}});
  } else {
    send_error(id, kMethodNotFound, method);
  }
}

void McpSession::handle_tool_call(const json& id, const json& params) {
  if (!params.is_object() || !params.contains("name")) {
    send_error(id, kInvalidParams, "missing field `name`");
    return;
  }
  if (!params["name"].is_string()) {
    send_error(id, kInvalidParams, "invalid type for field `name`, expected a string");
    return;
  }
  const std::string name = params["name"].get<std::string>();
  const ToolDef* tool = find_tool(name);
  if (params.contains("task")) {
    // No tool accepts task-based invocation.
    if (tool != nullptr) {
      send_error(id, kInvalidParams, "Tool does not support task-based invocation");
    } else {
      send_error(id, kInternalError, "Task processing not implemented");
    }
    return;
  }
  if (tool == nullptr) {
    send_error(id, kInvalidParams, "tool not found");
    return;
  }
  const json arguments = params.contains("arguments") ? params["arguments"] : json(nullptr);
  ReadResult record = read_record(*tool->record, arguments);
  if (!record.ok()) {
    send_error(id, kInvalidParams, "failed to deserialize parameters: " + record.error);
    return;
  }
  json args = rpc_args(*tool, record.value);
  {
    std::lock_guard guard(calls_lock_);
    ++calls_in_flight_;
    in_flight_.insert(id_key(id));
  }
  runner_([this, id, tool, args = std::move(args)](const WaitAlso* also) {
    std::optional<ToolResult> result;
    std::string failure;
    try {
      result = call_app_rpc(*server_.http, server_.source, server_.env, tool->name, args, also);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    bool wanted = true;
    {
      std::lock_guard guard(calls_lock_);
      wanted = cancelled_.erase(id_key(id)) == 0;
      in_flight_.erase(id_key(id));
    }
    if (wanted) {
      if (result) {
        send_tool_result(id, *result);
      } else {
        send_error(id, kInternalError, failure);
      }
    }
    std::lock_guard guard(calls_lock_);
    if (--calls_in_flight_ == 0) calls_done_.notify_all();
  });
}

namespace {

// Standard output carries protocol messages only: whole lines, never interleaved.
class StdoutWriter {
 public:
  void write_line(const std::string& line) {
    std::lock_guard guard(lock_);
    if (broken_) return;
    // The line and its newline go out together, without copying a long reply to append one byte.
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    iovec* next = parts;
    int left = 2;
    while (left > 0) {
      const ssize_t n = ::writev(STDOUT_FILENO, next, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        broken_ = true;  // the client went away; the end of input will follow
        return;
      }
      auto written = static_cast<std::size_t>(n);
      while (left > 0 && written >= next->iov_len) {
        written -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + written;
        next->iov_len -= written;
      }
    }
  }

 private:
  std::mutex lock_;
  bool broken_ = false;
};

bool write_stderr(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void fail_and_exit(std::string_view message, const std::string& cause) {
  write_stderr(error_report(message, {cause}));
  std::_Exit(1);
}

// Lines of standard input, read straight from the descriptor so that the reader knows whether a further
// line is already in hand.
class LineReader {
 public:
  // The next line without its line feed (a last line without one counts too); false at the end of input or
  // on a read error (error() then holds errno).
  bool next(std::string& line) {
    for (;;) {
      const std::size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        line.assign(buffer_, start_, end - start_);
        start_ = scanned_ = end + 1;
        if (start_ == buffer_.size()) {
          // The room of a very long message (a whole chapter's text) is given back rather than kept.
          if (buffer_.capacity() > kKeptRoom) {
            std::string().swap(buffer_);
          } else {
            buffer_.clear();
          }
          start_ = scanned_ = 0;
        }
        return true;
      }
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      scanned_ = buffer_.size();
      const ssize_t n = ::read(STDIN_FILENO, chunk_, sizeof chunk_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (n == 0) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        start_ = scanned_ = 0;
        return true;
      }
      buffer_.append(chunk_, static_cast<std::size_t>(n));
    }
  }
  // Input already read past the line last returned.
  bool has_more_in_hand() const { return start_ < buffer_.size(); }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kKeptRoom = std::size_t{1} << 20;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // searched for a line feed up to here
  int error_ = 0;
  char chunk_[65536];
};

// Standard input is read by one thread at a time, the one holding the turn. The thread that reads a tool call
// makes the call itself, so the call goes out at once instead of waiting for another thread to be scheduled.
// While the call waits for its answer it watches standard input too, and only when the client sends more
// does it hand the reading on to an idle thread (or a new one); a client that waits for each answer before
// its next request is so served by one thread, without waking another for every call.
class InputTurns : public std::enable_shared_from_this<InputTurns> {
 public:
  // The call the line being handled asks for; only the reading thread handles lines.
  void defer(McpSession::Call call) { deferred_ = std::move(call); }

  // Reads and handles lines on this thread and on helpers until the input ends.
  void run(McpSession& session) {
    session_ = &session;
    while (read_until_call()) {
      if (!wait_for_turn()) return;
    }
  }

 private:
  // Handles lines while this thread holds the turn; false at the end of input, true once the turn has passed
  // on to another thread during a call.
  bool read_until_call() {
    std::string line;
    for (;;) {
      if (!reader_.next(line)) {
        if (reader_.error() != 0) {
          const std::string cause = std::strerror(reader_.error());
          if (session_->phase() == McpSession::Phase::AwaitingInitialize) {
            fail_and_exit("启动 MCP stdio server 失败", cause);
          }
          fail_and_exit("MCP server 运行中出错", cause);
        }
        std::lock_guard guard(lock_);
        ended_ = true;
        turn_.notify_all();
        return false;
      }
      if (session_->on_line(line) == McpSession::Phase::Failed) {
        fail_and_exit("启动 MCP stdio server 失败", session_->failure_cause());
      }
      if (!deferred_) continue;
      McpSession::Call call = std::exchange(deferred_, nullptr);
      if (reader_.has_more_in_hand()) {
        // The next message is already here: it is read while this call runs.
        pass_turn();
        call(nullptr);
        return true;
      }
      bool passed = false;
      const WaitAlso also{STDIN_FILENO, [&] {
                            passed = true;
                            pass_turn();
                          }};
      call(&also);
      if (passed) return true;
    }
  }

  void pass_turn() {
    std::lock_guard guard(lock_);
    turn_free_ = true;
    if (idle_ > 0) {
      turn_.notify_one();
      return;
    }
    std::thread([self = shared_from_this()] {
      while (self->wait_for_turn() && self->read_until_call()) {
      }
    }).detach();
  }

  // False once the input has ended.
  bool wait_for_turn() {
    std::unique_lock guard(lock_);
    ++idle_;
    turn_.wait(guard, [&] { return turn_free_ || ended_; });
    --idle_;
    if (ended_) return false;
    turn_free_ = false;
    return true;
  }

  McpSession* session_ = nullptr;
  LineReader reader_;  // used by the thread holding the turn only
  McpSession::Call deferred_;
  std::mutex lock_;
  std::condition_variable turn_;
  int idle_ = 0;
  bool turn_free_ = false;
  bool ended_ = false;
};

// A tool reply passes through a few buffers of its own size (the HTTP body, the result line). glibc gave the
// freed pages of those buffers back to the kernel after each call, so a listing of a few hundred kilobytes
// faulted every page of every buffer in again on the next one, which cost more than the rest of the call.
// Buffers up to the sizes of common replies now stay in the heap between calls.
void keep_reply_buffers() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace

int bridge_main() {
  std::signal(SIGPIPE, SIG_IGN);
  keep_reply_buffers();
  const EnvLookup env = process_env();
  const std::string source = source_label(env);
  if (!write_stderr("tessaly-comic-mcp: 启动 (source=" + source + ")\n")) return 101;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    write_stderr("fatal: 无法初始化 HTTP 客户端\n");
    return 101;
  }
  BridgeServer server{std::make_shared<HttpClient>(), source, env};
  // The tool table and its schemas are built before the first message so a request never waits on them.
  (void)tools_list();

  auto writer = std::make_shared<StdoutWriter>();
  auto turns = std::make_shared<InputTurns>();
  McpSession session(
      server, [writer](const std::string& line) { writer->write_line(line); },
      [turns](McpSession::Call call) { turns->defer(std::move(call)); });
  turns->run(session);
  if (session.on_end_of_input() == McpSession::Phase::Failed) {
    fail_and_exit("启动 MCP stdio server 失败", session.failure_cause());
  }
  // Calls already sent to the desktop program still get their answers before the process ends.
  session.drain();
  return 0;
}

}  // namespace tessaly_zoriv_mcp
