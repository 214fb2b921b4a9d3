#include "rpc.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "text.hpp"

namespace tessaly_zoriv_mcp {

using nlohmann::json;

namespace {

constexpr std::string_view kNoLocation =
    "未设置 TESSALYCOMIC_RPC_ENDPOINT 且无法推断默认路径；请在客户端 mcp 配置的 env 里指向 TessalyAI漫剧创作 "
    "的 "
    "mcp-rpc.json";

ToolResult failure(std::string text) {
  return ToolResult{std::move(text), true};
}

ToolResult cannot_connect(const std::string& cause) {
  return failure("无法连接 TessalyAI漫剧创作 主应用（" + cause +
                 "）。请确认 TessalyAI漫剧创作 桌面端正在运行。");
}

// Why the URL cannot be used as it stands; empty when it parses.
std::string url_parse_error(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "无法解析 URL";
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  return rc == CURLUE_OK ? std::string() : curl_url_strerror(rc);
}

std::string join_path(std::string base, std::string_view component) {
  if (base.empty()) return std::string(component);
  if (base.back() != '/') base.push_back('/');
  base.append(component);
  return base;
}

// A variable that is present, valid UTF-8 and not blank; its value is then used untrimmed.
std::optional<std::string> usable_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value) || is_blank(*value)) return std::nullopt;
  return value;
}

bool read_whole_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Header values take visible ASCII, blanks and bytes above 0x7F; anything else could split the header.
bool fits_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

struct BodyInHand {
  CURL* curl = nullptr;
  std::string* body = nullptr;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* in = static_cast<BodyInHand*>(user);
  if (in->body->empty()) {
    // Room for the whole announced body at once, so a long reply is not copied each time it outgrows its
    // room.
    curl_off_t length = -1;
    if (curl_easy_getinfo(in->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) < (std::uint64_t{1} << 31)) {
      in->body->reserve(static_cast<std::size_t>(length));
    }
  }
  in->body->append(data, size * count);
  return size * count;
}

std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

nlohmann::ordered_json ToolResult::to_json() const {
  return {{"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", text}}})},
          {"isError", is_error}};
}

EndpointLocation locate_endpoint_file(const EnvLookup& env) {
  if (auto explicit_path = usable_text(env, "TESSALYCOMIC_RPC_ENDPOINT")) return {*explicit_path, {}};
  // An empty or relative XDG_DATA_HOME counts as absent, as in the desktop program's own rule.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return {join_path(join_path(*xdg, "com.tessaly.zoriv"), "mcp-rpc.json"), {}};
  }
  if (auto home = env("HOME")) {
    return {join_path(join_path(join_path(*home, ".local/share"), "com.tessaly.zoriv"), "mcp-rpc.json"), {}};
  }
  return {{}, std::string(kNoLocation)};
}

std::optional<std::string> token_from_env(const EnvLookup& env) {
  return usable_text(env, "TESSALYCOMIC_TOKEN");
}

bool is_loopback_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool loopback = false;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h == "localhost" || h == "[::1]") {
      loopback = true;
    } else if (h.rfind("127.", 0) == 0) {
      // Only a dotted IPv4 literal counts; "127.example.com" does not.
      loopback = std::all_of(h.begin(), h.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    }
  }
  curl_free(host);
  curl_url_cleanup(u);
  return loopback;
}

// One easy handle in a multi handle of its own, which keeps the connections for reuse. The call waits in
// poll() itself, on the sockets libcurl reports through its socket interface, so that it can watch another
// descriptor beside them and tell libcurl which socket is ready (libcurl then reads at once instead of asking
// the kernel again first).
struct HttpClient::Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::vector<std::pair<curl_socket_t, int>> sockets;  // socket, CURL_POLL_IN / OUT / INOUT

  Slot() {
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (multi != nullptr) {
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Slot::on_socket);
      curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    }
  }
  ~Slot() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto& list = static_cast<Slot*>(self)->sockets;
    auto it = std::find_if(list.begin(), list.end(), [s](const auto& w) { return w.first == s; });
    if (what == CURL_POLL_REMOVE) {
      if (it != list.end()) list.erase(it);
    } else if (it != list.end()) {
      it->second = what;
    } else {
      list.emplace_back(s, what);
    }
    return 0;
  }

  // Runs the transfer set up on `easy` to its end; the transfer's result, or a failure of the wait itself
  // with its description in `errbuf`.
  CURLcode perform(const WaitAlso* also, char* errbuf) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    bool watching = also != nullptr && also->fd >= 0;
    CURLcode rc = CURLE_OK;
    int running = 0;
    CURLMcode mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    std::vector<pollfd> fds;
    while (mc == CURLM_OK && running > 0) {
      long timeout_ms = -1;
      curl_multi_timeout(multi, &timeout_ms);
      if (timeout_ms == 0) {
        mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        continue;
      }
      fds.clear();
      for (const auto& [s, what] : sockets) {
        short events = 0;
        if (what & CURL_POLL_IN) events |= POLLIN;
        if (what & CURL_POLL_OUT) events |= POLLOUT;
        fds.push_back({s, events, 0});
      }
      if (watching) fds.push_back({also->fd, POLLIN, 0});
      // No time-out of the call's own: a wait without a timer of libcurl's still looks in every second.
      const int n =
          ::poll(fds.data(), fds.size(), timeout_ms < 0 || timeout_ms > 1000 ? 1000 : int(timeout_ms));
      if (n < 0) {
        if (errno == EINTR) continue;
        std::snprintf(errbuf, CURL_ERROR_SIZE, "poll: %s", std::strerror(errno));
        rc = CURLE_RECV_ERROR;
        break;
      }
      if (n == 0) {
        mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        continue;
      }
      if (watching && fds.back().revents != 0) {
        fds.pop_back();
        watching = false;
        also->ready();
      }
      for (const pollfd& p : fds) {
        int events = 0;
        if (p.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
        if (p.revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
        if (events != 0 && mc == CURLM_OK) mc = curl_multi_socket_action(multi, p.fd, events, &running);
      }
    }
    if (mc != CURLM_OK) {
      std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
      rc = CURLE_FAILED_INIT;
    } else if (rc == CURLE_OK) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
      }
    }
    return rc;
  }
  // Takes the finished transfer out of the multi handle; its connection stays there for the next call.
  void finish() { curl_multi_remove_handle(multi, easy); }
};

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Slot> HttpClient::acquire() {
  {
    std::lock_guard guard(lock_);
    if (!idle_.empty()) {
      std::unique_ptr<Slot> slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<Slot>();
  if (slot->easy == nullptr || slot->multi == nullptr) return nullptr;
  return slot;
}

void HttpClient::release(std::unique_ptr<Slot> slot) {
  std::lock_guard guard(lock_);
  idle_.push_back(std::move(slot));
}

std::optional<HttpClient::Endpoint> HttpClient::remembered_endpoint() {
  std::lock_guard guard(lock_);
  return endpoint_;
}

void HttpClient::remember_endpoint(std::optional<Endpoint> endpoint) {
  std::lock_guard guard(lock_);
  endpoint_ = std::move(endpoint);
}

HttpClient::Response HttpClient::post_json(const std::string& url, const std::string& token,
                                           const std::string& body, const WaitAlso* also) {
  Response out;
  if (!fits_header_value(token)) {
    out.error = "token 含有不能放进 HTTP 头的字符";
    return out;
  }
  std::unique_ptr<Slot> slot = acquire();
  if (slot == nullptr) {
    out.error = "无法创建 HTTP 请求";
    return out;
  }
  CURL* curl = slot->easy;
  curl_easy_reset(curl);  // keeps the handle's live connections
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Expect:");
  const std::string data_form = std::string(kDataFormHeader) + ": " + kPrintedData;
  headers = curl_slist_append(headers, data_form.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // The token goes to the desktop program only: never through a proxy, never along a redirect.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  BodyInHand in_hand{curl, &out.body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &in_hand);
  const CURLcode rc = slot->perform(also, errbuf);
  curl_header* form = nullptr;
  out.printed_data = rc == CURLE_OK &&
                     curl_easy_header(curl, kDataFormHeader, 0, CURLH_HEADER, -1, &form) == CURLHE_OK &&
                     form != nullptr && std::string_view(form->value) == kPrintedData;
  slot->finish();
  curl_slist_free_all(headers);
  // Drop pointers into this call's buffers before the handle goes back to the pool.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  release(std::move(slot));
  if (rc != CURLE_OK) {
    out.body.clear();
    out.error = one_line(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return out;
  }
  out.sent = true;
  return out;
}

std::optional<std::string_view> printed_data_of(std::string_view body) {
  constexpr std::string_view kHead = "{\"data\":";
  constexpr std::string_view kTail = ",\"ok\":true}";
  if (body.size() < kHead.size() + kTail.size() || !body.starts_with(kHead) || !body.ends_with(kTail)) {
    return std::nullopt;
  }
  return body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
}

namespace {

// The endpoint file's URL and token, read afresh when the file is not the one last read; or why it cannot be
// used.
std::variant<HttpClient::Endpoint, ToolResult> endpoint_of(HttpClient& http, const std::string& path) {
  HttpClient::Endpoint seen;
  seen.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = static_cast<std::uint64_t>(st.st_size);
    seen.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    seen.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    if (auto known = http.remembered_endpoint();
        known && known->path == path && known->device == seen.device && known->inode == seen.inode &&
        known->size == seen.size && known->modified_ns == seen.modified_ns &&
        known->changed_ns == seen.changed_ns) {
      return std::move(*known);
    }
  }
  http.remember_endpoint(std::nullopt);

  std::string text;
  if (!read_whole_file(path, text) || !is_valid_utf8(text)) {
    return failure("读不到 TessalyAI漫剧创作 MCP 端点文件 " + utf8_lossy(path) +
                   "（TessalyAI漫剧创作 主应用没在运行？请先打开桌面端）");
  }
  json endpoint;
  try {
    endpoint = json::parse(text);
  } catch (const json::exception&) {
    return failure("mcp-rpc.json 内容不是合法 JSON");
  }
  if (!endpoint.is_object() || !endpoint.contains("url") || !endpoint["url"].is_string()) {
    return failure("mcp-rpc.json 缺 url 字段");
  }
  seen.url = endpoint["url"].get<std::string>();
  if (endpoint.contains("token") && endpoint["token"].is_string())
    seen.token = endpoint["token"].get<std::string>();
  return seen;
}

}  // namespace

ToolResult call_app_rpc(HttpClient& http, const std::string& source, const EnvLookup& env,
                        std::string_view tool, const json& args, const WaitAlso* also) {
  const EndpointLocation location = locate_endpoint_file(env);
  if (!location.error.empty()) return failure(location.error);

  auto found = endpoint_of(http, location.path);
  if (auto* refused = std::get_if<ToolResult>(&found)) return std::move(*refused);
  HttpClient::Endpoint& endpoint = std::get<HttpClient::Endpoint>(found);
  std::string token;
  if (auto from_env = token_from_env(env)) {
    token = *from_env;
  } else if (endpoint.token) {
    token = *endpoint.token;
  } else {
    return failure("mcp-rpc.json 缺 token 字段，且未设置 TESSALYCOMIC_TOKEN");
  }

  // The envelope {args, source, tool} as the JSON library prints it (keys in order), without copying the
  // arguments into another tree first.
  std::string body = "{\"args\":";
  body += args.dump(-1, ' ', false, json::error_handler_t::replace);
  body += ",\"source\":";
  body += json(source).dump(-1, ' ', false, json::error_handler_t::replace);
  body += ",\"tool\":";
  body += json(tool).dump(-1, ' ', false, json::error_handler_t::replace);
  body += '}';

  if (!endpoint.usable) {
    // A URL that does not parse reaches nobody; it is simply unusable.
    if (std::string bad = url_parse_error(endpoint.url); !bad.empty()) return cannot_connect(bad);
    if (!is_loopback_url(endpoint.url)) {
      return failure(
          "mcp-rpc.json 的 url 不是本机回环地址（只接受 127.0.0.1 / localhost / ::1），为保护 token "
          "已拒绝发送");
    }
  }
  HttpClient::Response response = http.post_json(endpoint.url, token, body, also);
  // A usable file is remembered until it changes; one whose URL could not be reached is read again next time.
  if (response.sent && !endpoint.usable) {
    endpoint.usable = true;
    http.remember_endpoint(std::move(endpoint));
  } else if (!response.sent && endpoint.usable) {
    http.remember_endpoint(std::nullopt);
  }
  return tool_result_of(std::move(response));
}

ToolResult tool_result_of(HttpClient::Response response) {
  if (!response.sent) return cannot_connect(response.error);

  // The HTTP status is not looked at: a 401 or 500 answer carries its meaning in the body.
  if (response.printed_data) {
    if (auto printed = printed_data_of(response.body)) {
      // The text is cut out of the body in place rather than copied out of it.
      const std::size_t from = static_cast<std::size_t>(printed->data() - response.body.data());
      const std::size_t length = printed->size();
      response.body.erase(from + length);
      response.body.erase(0, from);
      return ToolResult{std::move(response.body), false};
    }
  }
  if (nests_deeper_than(response.body, kMaxJsonNesting)) {
    return failure("TessalyAI漫剧创作 主应用返回的响应无法解析: JSON 嵌套超过 " +
                   std::to_string(kMaxJsonNesting) + " 层");
  }
  json reply;
  try {
    reply = json::parse(response.body);
  } catch (const json::exception& e) {
    return failure("TessalyAI漫剧创作 主应用返回的响应无法解析: " + one_line(e.what()));
  }
  const bool ok =
      reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
  if (ok) {
    const json data = reply.contains("data") ? reply["data"] : json(nullptr);
    return ToolResult{data.dump(2, ' ', false, json::error_handler_t::replace), false};
  }
  std::string kind = "error";
  std::string error = "未知错误";
  if (reply.is_object()) {
    if (auto it = reply.find("kind"); it != reply.end() && it->is_string()) kind = it->get<std::string>();
    if (auto it = reply.find("error"); it != reply.end() && it->is_string()) error = it->get<std::string>();
  }
  return failure("[" + kind + "] " + error);
}

}  // namespace tessaly_zoriv_mcp
