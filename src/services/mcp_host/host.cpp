#include "services/mcp_host/host.hpp"
#include "shared/ascii.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "database/mcp_token_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/crypto.hpp"
#include "platform/http_server.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz::mcp {

namespace fs = std::filesystem;

// ---- slots ----

namespace {

std::mutex slot_mutex;
AppHandlePtr app_handle_value;
std::atomic<bool> app_handle_set{false};
std::optional<McpEndpoint> endpoint_value;
std::atomic<bool> endpoint_set{false};

}  // namespace

bool set_mcp_app_handle(AppHandlePtr handle) {
  std::lock_guard lock(slot_mutex);
  if (app_handle_set.load()) return false;
  app_handle_value = std::move(handle);
  app_handle_set.store(true);
  return true;
}

AppHandlePtr mcp_app_handle_slot() {
  if (!app_handle_set.load()) return nullptr;
  std::lock_guard lock(slot_mutex);
  return app_handle_value;
}

bool set_mcp_endpoint(McpEndpoint endpoint) {
  std::lock_guard lock(slot_mutex);
  if (endpoint_set.load()) return false;
  endpoint_value = std::move(endpoint);
  endpoint_set.store(true);
  return true;
}

std::optional<McpEndpoint> mcp_endpoint() {
  if (!endpoint_set.load()) return std::nullopt;
  std::lock_guard lock(slot_mutex);
  return endpoint_value;
}

void to_json(nlohmann::ordered_json& j, const McpEndpointInfo& info) {
  j = nlohmann::ordered_json::object();
  j["running"] = info.running;
  j["url"] = info.url ? nlohmann::ordered_json(*info.url) : nlohmann::ordered_json(nullptr);
  j["port"] = info.port ? nlohmann::ordered_json(*info.port) : nlohmann::ordered_json(nullptr);
}

McpEndpointInfo mcp_endpoint_info() {
  if (auto ep = mcp_endpoint()) return {true, ep->url, ep->port};
  return {};
}

// ---- pieces ----

std::optional<std::string> presented_token(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char ch : *authorization) {
    if (ch != '\t' && (ch < 0x20 || ch > 0x7e)) return std::nullopt;
  }
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization->starts_with(kBearer)) return authorization->substr(kBearer.size());
  return *authorization;
}

namespace {

constexpr std::size_t kSummaryChars = 300;
// Enough bytes of compact JSON to hold one character more than the summary keeps: a character is at most
// four bytes.
constexpr std::size_t kSummaryBytes = 4 * (kSummaryChars + 1);

void dump_value(const nlohmann::json& v, std::string& out) {
  out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string as dump() writes it, or, past the budget, the start of it: every source byte writes at least one
// byte, so a head a little longer than the room left writes the room correctly (only a character cut at the
// very end of the head can come out differently).
void dump_string_head(const std::string& s, std::string& out) {
  const std::size_t room = kSummaryBytes - std::min(out.size(), kSummaryBytes) + 16;
  if (s.size() <= room) return dump_value(nlohmann::json(s), out);
  dump_value(nlohmann::json(s.substr(0, room)), out);
}

// The compact JSON text of `v`, as dump() would write it, as far as the first kSummaryBytes bytes: a chapter
// or a thousand drafts in the arguments are never written out whole to keep 300 characters of them.
void dump_head(const nlohmann::json& v, std::string& out) {
  if (out.size() >= kSummaryBytes) return;
  if (v.is_object() || v.is_array()) {
    const bool object = v.is_object();
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (out.size() >= kSummaryBytes) return;
      if (!first) out += ',';
      first = false;
      if (object) {
        dump_string_head(it.key(), out);
        out += ':';
      }
      dump_head(*it, out);
    }
    out += object ? '}' : ']';
    return;
  }
  if (v.is_string()) return dump_string_head(v.get_ref<const std::string&>(), out);
  dump_value(v, out);
}

}  // namespace

std::string args_summary(const nlohmann::json& args) {
  std::string text;
  dump_head(args, text);
  if (utf8::count(text) <= kSummaryChars) return text;
  return std::string(utf8::truncate(text, kSummaryChars)) + "…";
}

bool is_loopback_host(std::string_view host) {
  std::string h = ascii::lower(host);
  std::string name;
  std::string port;
  if (h.starts_with("[")) {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    name = h.substr(0, close + 1);
    std::string rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    auto colon = h.find(':');
    name = h.substr(0, colon);
    if (colon != std::string::npos) {
      port = h.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool is_json_content_type(std::string_view content_type) {
  std::string mime = ascii::lower(content_type.substr(0, content_type.find(';')));
  auto b = mime.find_first_not_of(" \t");
  auto e = mime.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  mime = mime.substr(b, e - b + 1);
  auto slash = mime.find('/');
  if (slash == std::string::npos) return false;
  const std::string type = mime.substr(0, slash);
  const std::string subtype = mime.substr(slash + 1);
  return type == "application" && (subtype == "json" || subtype.ends_with("+json"));
}

std::string endpoint_file_text(const std::string& token, const std::string& url) {
  return "{\n  \"token\": " + nlohmann::json(token).dump() + ",\n  \"url\": " + nlohmann::json(url).dump() +
         "\n}";
}

Status write_endpoint_file(const fs::path& dir, const std::string& token, const std::string& url) {
  // The file holds the run token: readable by its owner alone.
  return atomic_file::write(dir / kEndpointFileName, endpoint_file_text(token, url), 0600);
}

// ---- the server ----

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

void send_envelope(http::ServerResponse& res, int status, const nlohmann::json& body) {
  res.set_status(status);
  res.set_body(json::dump(body), "application/json");
}

// {"data": ..., "ok": true} with "data" printed as the bridge shows it: the text the bridge would write from
// the compact envelope after reading it.
void send_printed_data(http::ServerResponse& res, const nlohmann::json& data) {
  res.set_status(200);
  res.set_header(kDataFormHeader, kPrintedData);
  std::string body = "{\"data\":";
  // Printed straight into the body, as dump() prints it, rather than into a text of its own appended after.
  json::append_dump(body, data, 2);
  body += ",\"ok\":true}";
  res.set_body(std::move(body), "application/json");
}

nlohmann::json failure_envelope(const std::string& kind, const std::string& message) {
  return nlohmann::json{{"ok", false}, {"kind", kind}, {"error", message}};
}

void reject_unauthorized(http::ServerResponse& res) {
  send_envelope(res, 401, failure_envelope("auth", "无效 token"));
}

}  // namespace

json::Read<RpcReq> read_rpc_req(const json::Value& v) {
  json::ObjectReader r(v, "RpcReq", {"tool", "args"});
  RpcReq req;
  req.tool = r.req<std::string>("tool");
  if (const json::Value* a = r.raw("args")) req.args = nlohmann::json(*a);
  return r.finish(std::move(req));
}

struct McpServer::Impl {
  std::shared_ptr<AppState> state;
  std::string run_token;
  http::Server server;

  void handle(const http::ServerRequest& req, http::ServerResponse& res);
};

namespace {

// The request read from a body parsed once (a body can hold a whole chapter); the error says whether the
// text was not JSON at all (true) or not a request, with the place of the fault.
std::expected<RpcReq, std::pair<bool, std::string>> read_rpc_body(const std::string& body) {
  try {
    auto doc = json::detail::Document::parse(body);
    if (!doc) return std::unexpected(std::pair(true, std::move(doc.error())));
    json::detail::set_anchor({});
    auto rpc = read_rpc_req(doc->root());
    if (!rpc) return std::unexpected(std::pair(false, doc->locate(std::move(rpc.error()))));
    return std::move(*rpc);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::pair(false, json::detail::out_of_memory()));
  } catch (const std::length_error&) {
    return std::unexpected(std::pair(false, json::detail::out_of_memory()));
  }
}

// Reads the body through the limit. The server itself checks only a declared Content-Length; a chunked
// body, or one read until the connection closes, would otherwise grow without bound. Past the limit the
// rest is read and dropped, so the client, still sending, gets to see the refusal.
std::optional<std::string> read_limited_body(const http::ServerRequest& req, http::ServerResponse& res) {
  std::string body;
  bool too_large = false;
  const bool read = req.read_body([&](const char* data, std::size_t n) {
    if (too_large || n > kMaxBodyBytes - body.size()) {
      too_large = true;
      std::string().swap(body);
    } else {
      body.append(data, n);
    }
    return true;
  });
  if (read && !too_large) return body;
  if (too_large || res.status() == 413) {
    res.set_status(413);
    res.set_body("Failed to buffer the request body: length limit exceeded", kPlainText);
  } else {
    res.set_status(400);
    res.set_body("Failed to buffer the request body: error reading a body from connection", kPlainText);
  }
  return std::nullopt;
}

}  // namespace

void McpServer::Impl::handle(const http::ServerRequest& req, http::ServerResponse& res) {
  if (!is_json_content_type(req.header("Content-Type"))) {
    res.set_status(415);
    res.set_body("Expected request with `Content-Type: application/json`", kPlainText);
    return;
  }
  const auto body = read_limited_body(req, res);
  if (!body) return;
  auto rpc = read_rpc_body(*body);
  if (!rpc) {
    const bool syntax = rpc.error().first;
    res.set_status(syntax ? 400 : 422);
    res.set_body(std::string(syntax ? "Failed to parse the request body as JSON: "
                                    : "Failed to deserialize the JSON body into the target type: ") +
                     rpc.error().second,
                 kPlainText);
    return;
  }

  // The value as sent: blanks around a token are part of what was presented, never trimmed into a match.
  auto presented = presented_token(req.header_as_sent("Authorization"));
  if (!presented) return reject_unauthorized(res);

  McpCaller caller;
  if (crypto::constant_time_equal(*presented, run_token)) {
    caller.source = kRunTokenSource;
  } else {
    auto row = find_active_mcp_token(state->db, crypto::sha256_hex(*presented));
    if (!row) return send_envelope(res, 200, failure_envelope("error", row.error().display()));
    if (!*row) return reject_unauthorized(res);
    (void)touch_mcp_token(state->db, (*row)->id);  // a failed update never changes the reply
    caller.is_token = true;
    caller.read_only = (*row)->read_only;
    if ((*row)->project_ids) {
      auto ids = parse_project_ids(*(*row)->project_ids);
      caller.project_ids = ids ? std::set<std::int64_t>(ids->begin(), ids->end()) : std::set<std::int64_t>();
    }
    caller.source = (*row)->name;
  }

  ToolResult result = dispatch_mcp_tool(state, *rpc, caller);
  (void)insert_mcp_audit(state->db, caller.source, rpc->tool, args_summary(rpc->args), result.has_value(),
                         result ? std::nullopt : std::optional<std::string>(result.error().kind));
  if (result) {
    if (req.has_header(kDataFormHeader) && req.header(kDataFormHeader) == kPrintedData) {
      return send_printed_data(res, *result);
    }
    return send_envelope(res, 200, nlohmann::json{{"ok", true}, {"data", std::move(*result)}});
  }
  send_envelope(res, 200, failure_envelope(result.error().kind, result.error().message));
}

McpServer::McpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

McpServer::~McpServer() {
  stop();
}

Result<std::unique_ptr<McpServer>> McpServer::bind(std::shared_ptr<AppState> state, std::string run_token) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->run_token = std::move(run_token);
  Impl* self = impl.get();
  auto& svr = impl->server;
  svr.set_max_body_bytes(kMaxBodyBytes);

  // Browsers can be made to post here through DNS rebinding or a cross-site form; only requests that name
  // this machine and come from no web page are served.
  svr.set_pre_routing([](const http::ServerRequest& req, http::ServerResponse& res) {
    const bool host_ok = req.has_header("Host") && is_loopback_host(req.header("Host"));
    if (host_ok && !req.has_header("Origin")) return false;
    send_envelope(res, 403, failure_envelope("denied", "拒绝来自网页或非本机地址的请求"));
    return true;
  });
  svr.set_error_handler([](const http::ServerRequest&, http::ServerResponse& res) {
    if (res.status() == 413 && res.body().empty()) {
      res.set_body("Failed to buffer the request body: length limit exceeded", kPlainText);
      return true;
    }
    return false;
  });
  svr.post_with_body_reader("/mcp-rpc", [self](const http::ServerRequest& req, http::ServerResponse& res) {
    self->handle(req, res);
  });
  auto not_allowed = [](const http::ServerRequest&, http::ServerResponse& res) {
    res.set_status(405);
    res.set_header("Allow", "POST");
  };
  svr.get("/mcp-rpc", not_allowed);
  svr.put("/mcp-rpc", not_allowed);
  svr.patch("/mcp-rpc", not_allowed);
  svr.del("/mcp-rpc", not_allowed);
  svr.options("/mcp-rpc", not_allowed);

  auto port = svr.bind("127.0.0.1", 0);
  if (!port) return fail(AppError::custom(fmt::format("绑定 127.0.0.1 失败: {}", port.error())));
  return std::unique_ptr<McpServer>(new McpServer(std::move(impl)));
}

std::uint16_t McpServer::port() const {
  return static_cast<std::uint16_t>(impl_->server.port());
}

std::string McpServer::url() const {
  return fmt::format("http://127.0.0.1:{}/mcp-rpc", impl_->server.port());
}

Status McpServer::serve() {
  if (!impl_->server.serve()) return fail(AppError::custom("httplib serve 退出: accept failed"));
  return {};
}

void McpServer::serve_in_background() {
  impl_->server.serve_in_background();
}

void McpServer::stop() {
  if (impl_) impl_->server.stop();
}

// ---- start ----

std::expected<std::unique_ptr<McpServer>, std::string> open_mcp_host(AppHandlePtr handle,
                                                                     std::shared_ptr<AppState> state) {
  set_mcp_app_handle(handle);
  auto token = crypto::random_token();
  if (!token) return std::unexpected("系统随机源不可用: " + token.error());
  auto server = McpServer::bind(std::move(state), *token);
  if (!server) return std::unexpected(server.error().display());
  const std::string url = (*server)->url();
  set_mcp_endpoint({url, (*server)->port()});

  auto dir = handle->data_dir();
  if (!dir) return std::unexpected(dir.error().display());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = write_endpoint_file(*dir, *token, url); !written) {
    return std::unexpected(written.error().display());
  }
  const fs::path file = *dir / kEndpointFileName;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) log_warn(kLogTarget, fmt::format("mcp-rpc.json 权限收敛失败（非致命）: {}", ec.message()));
  log_info(kLogTarget, fmt::format("MCP 本地 RPC 端点：{}（凭据写入 {}）", url, file.string()));
  return std::move(*server);
}

namespace {
void warn_start_failed(const std::string& text) {
  log_warn(kLogTarget,
           fmt::format("MCP 本地 RPC 端点启动失败（外置 AI 客户端将连不上，不影响 App 本身）: {}", text));
}
}  // namespace

void start_mcp_host(AppHandlePtr handle, std::shared_ptr<AppState> state) {
  auto server = open_mcp_host(std::move(handle), std::move(state));
  if (!server) return warn_start_failed(server.error());
  if (auto served = (*server)->serve(); !served) warn_start_failed(served.error().display());
}

std::function<void(const std::shared_ptr<AppState>&)> mcp_host_hook(AppHandlePtr handle) {
  return [handle](const std::shared_ptr<AppState>& state) {
    std::thread([handle, state] { start_mcp_host(handle, state); }).detach();
  };
}

}  // namespace tz::mcp
