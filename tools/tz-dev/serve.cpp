// tz-dev serve: the real interface and the real dispatcher over loopback HTTP, for browser tests.
//
// Binds 127.0.0.1 only. Every route but the interface files needs the per-run token printed at start (header
// X-TZ-Token, or ?token= where a header cannot be sent: the event stream and media URLs).
//   POST /__ipc/<cmd>               the command, answered {"ok":true,"data":...} or {"ok":false,"error":...}
//   GET  /__events                  server-sent events of the headless application handle
//   POST /__shell/<service>/<op>    the window shell's services, played headless (window requests are logged)
//   GET  /__asset/<encoded path>    files of the data folder inside the media scope
//   POST /__test/dialog-answers     queues answers for the next file dialogs
//   GET  /__test/window-requests    the log of window, opener, dialog and process requests
//   POST /__test/emit               emits an event through the handle
//
// Options for page tests: --dialog-answers FILE answers the file dialogs from FILE, one JSON line per dialog
// (a path, an array of paths or null for a cancel; the file is read again at every dialog, so a test may
// append to it; no line left is a cancel). --window-log FILE appends every window, opener, dialog and process
// request of the page to FILE as one JSON line {"service","op","args"}, the arguments as the page sent them.
// --update-endpoint URL --update-pubkey B64 [--update-cainfo PEM] --update-target DIR give the page's updater
// operations the program's own updater, installing into DIR (a restart is only logged). --mcp-host also runs
// the MCP endpoint on the same data and event stream (its file written into the data folder), as the desktop
// program does: a page sees what an outside AI client changes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/crypto.hpp"
#include "platform/embedded_files.hpp"
#include "platform/http_server.hpp"
#include "platform/web_serving.hpp"
#include "services/mcp_host/host.hpp"
#include "services/startup.hpp"
#include "services/updater/updater.hpp"
#include "shared/headless_handle.hpp"
#include "shared/mime_types.hpp"
#include "shared/window_events.hpp"

std::pair<bool, std::string> serve_updater_op(tz::updater::Session& session, const std::string& op);

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Fan-out of emitted events to every open event stream, in emit order.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> queue;
  };

  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, s);
  }
  void publish(const std::string& event, const std::string& payload_json) {
    std::string line = "{\"event\":" + Json(event).dump() +
                       ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}";
    {
      std::lock_guard lock(mutex_);
      for (auto& s : subscribers_) s->queue.push_back(line);
    }
    cv_.notify_all();
  }
  // Waits up to `timeout` for the subscriber's next event.
  std::optional<std::string> next(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !s->queue.empty() || stopping_; });
    if (s->queue.empty()) return std::nullopt;
    std::string line = std::move(s->queue.front());
    s->queue.pop_front();
    return line;
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool stopping_ = false;
};

struct ServeState {
  std::string token;
  std::optional<fs::path> dist_dir;  // serve the interface from this folder instead of the embedded table
  std::shared_ptr<tz::HeadlessHandle> handle;
  tz::Dispatcher dispatcher;
  EventHub hub;
  std::unique_ptr<tz::web::AssetScope> scope;
  fs::path data_dir;
  std::string csp;

  std::mutex test_mutex;
  std::deque<Json> dialog_answers;  // queued through /__test/dialog-answers; used before the file's lines
  std::optional<fs::path> dialog_answers_file;
  std::size_t dialog_lines_used = 0;
  std::optional<fs::path> window_log_file;
  std::vector<Json> window_requests;

  // Synchronous commands run one at a time, as on the window's interface thread.
  std::mutex ui_mutex;

  // The updater, when the run was given an update endpoint (--update-*).
  std::shared_ptr<tz::updater::Session> updater;

  void log_request(const std::string& service, const std::string& op, const Json& args) {
    Json entry = {{"service", service}, {"op", op}, {"args", args}};
    std::lock_guard lock(test_mutex);
    if (window_log_file) {
      std::ofstream out(*window_log_file, std::ios::app | std::ios::binary);
      out << entry.dump() << '\n';
      if (!out) std::fprintf(stderr, "tz-dev serve: cannot append to %s\n", window_log_file->c_str());
    }
    window_requests.push_back(std::move(entry));
  }
  Json next_dialog_answer() {
    std::lock_guard lock(test_mutex);
    if (!dialog_answers.empty()) {
      Json a = std::move(dialog_answers.front());
      dialog_answers.pop_front();
      return a;
    }
    if (dialog_answers_file) return next_answer_line();
    return nullptr;
  }

 private:
  // The next unused non-blank line of the answers file; none left (or no file) is a cancel.
  Json next_answer_line() {
    std::ifstream in(*dialog_answers_file, std::ios::binary);
    std::string line;
    std::size_t seen = 0;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (seen++ < dialog_lines_used) continue;
      ++dialog_lines_used;
      Json a = Json::parse(line, nullptr, false);
      const bool paths =
          a.is_array() && std::all_of(a.begin(), a.end(), [](const Json& p) { return p.is_string(); });
      if (a.is_string() || a.is_null() || paths) return a;
      std::fprintf(stderr, "tz-dev serve: dialog answer %zu is not a path, a list of paths or null: %s\n",
                   dialog_lines_used, line.c_str());
      return nullptr;
    }
    return nullptr;
  }
};

using tz::http::ServerRequest;
using tz::http::ServerResponse;

bool token_ok(const ServeState& st, const ServerRequest& req) {
  std::string given = req.has_header("X-TZ-Token") ? req.header("X-TZ-Token") : req.query("token");
  return tz::crypto::constant_time_equal(given, st.token);
}

void send_envelope_ok(ServerResponse& res, const std::string& data_json) {
  res.set_body("{\"ok\":true,\"data\":" + data_json + "}", "application/json");
}
void send_envelope_error(ServerResponse& res, const std::string& error_json) {
  res.set_body("{\"ok\":false,\"error\":" + error_json + "}", "application/json");
}

// A command's reply inside its envelope, sent from the buffer the command wrote it into: the envelope's head
// and tail go out around it rather than the reply being copied into a body of its own.
void send_reply_envelope(ServerResponse& res, bool ok, std::string json) {
  struct Framed {
    std::string_view head;
    std::string reply;
  };
  auto framed = std::make_shared<Framed>(
      Framed{ok ? std::string_view("{\"ok\":true,\"data\":") : std::string_view("{\"ok\":false,\"error\":"),
             std::move(json)});
  const std::uint64_t total = framed->head.size() + framed->reply.size() + 1;
  res.set_body_producer(total, "application/json",
                        [framed](std::uint64_t offset, std::uint64_t length, tz::http::BodySink& sink) {
                          const std::string_view pieces[] = {framed->head, framed->reply, "}"};
                          std::uint64_t start = 0;
                          for (std::string_view piece : pieces) {
                            const std::uint64_t end = start + piece.size();
                            if (offset < end && length > 0) {
                              const std::uint64_t from = offset - start;
                              const std::uint64_t n = std::min<std::uint64_t>(piece.size() - from, length);
                              if (!sink.write(piece.data() + from, static_cast<std::size_t>(n))) return false;
                              offset += n;
                              length -= n;
                            }
                            start = end;
                          }
                          return true;
                        });
}

// The embedded table's types, for the files of a build folder: a route (no extension) is the entry page.
std::string content_type_for(const fs::path& p) {
  if (!p.has_extension()) return "text/html";
  const std::string_view type = tz::mime::for_path(p.native());
  return type.empty() ? "application/octet-stream" : std::string(type);
}

// Interface files from a build folder on disk (the --dist option), resolved like the embedded table: the
// path, path + ".html", path + "/index.html", then the entry page, so client routes get the entry page.
bool serve_ui_from_disk(const fs::path& dist, const std::string& url_path, ServerResponse& res) {
  std::string rel = url_path;  // already percent-decoded by the server
  if (!rel.empty() && rel.back() == '/') rel.pop_back();
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  for (const auto& part : fs::path(rel)) {
    if (part == "..") return false;
  }
  std::vector<std::string> candidates;
  if (!rel.empty()) candidates = {rel, rel + ".html", rel + "/index.html"};
  candidates.push_back("index.html");
  for (const auto& c : candidates) {
    fs::path file = dist / c;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    res.set_body(ss.str(), content_type_for(file));
    return true;
  }
  return false;
}

void serve_ui(ServeState& st, const ServerRequest& req, ServerResponse& res) {
  // The page runs under the window's own policy, so a page that breaks it fails here as it would there. A
  // folder on disk comes without the hashes of its inline scripts and is served without a policy.
  if (!st.csp.empty()) res.set_header("Content-Security-Policy", st.csp);
  if (st.dist_dir) {
    if (!serve_ui_from_disk(*st.dist_dir, req.path(), res)) res.set_status(404);
    return;
  }
#ifdef TZ_DEV_HAS_EMBEDDED
  res.send_answer(tz::web::answer_app_request(tz::embedded::ui_files(), req.path(), ""));
#else
  res.set_status(404);
#endif
}

// The window shell's services, played without a window. Window, process, dialog and opener requests are
// logged with their arguments as the page sent them.
void handle_shell(ServeState& st, const std::string& service, const std::string& op, const Json& sent,
                  ServerResponse& res) {
  const std::string name = service + "." + op;
  if (service == "window" || service == "process" || service == "dialog" || service == "opener")
    st.log_request(service, op, sent);
  static const Json kNoArgs = Json::object();
  const Json& args = sent.is_object() ? sent : kNoArgs;
  if (service == "window") {
    if (op == "isMaximized") return send_envelope_ok(res, "false");
    if (op == "minimize" || op == "toggleMaximize" || op == "startDragging" || op == "hide" ||
        op == "close") {
      // The window never closes by itself: the page decides what a close means.
      if (op == "close") st.handle->emit(tz::kEventCloseRequested, "null");
      return send_envelope_ok(res, "null");
    }
  } else if (service == "process") {
    if (op == "exit" || op == "relaunch") return send_envelope_ok(res, "null");
  } else if (service == "dialog") {
    if (op == "open" || op == "save" || op == "message")
      return send_envelope_ok(res, op == "message" ? "null" : st.next_dialog_answer().dump());
  } else if (service == "opener") {
    if (op == "openUrl" || op == "revealItemInDir") return send_envelope_ok(res, "null");
  } else if (service == "path") {
    if (op == "appDataDir") return send_envelope_ok(res, Json(st.data_dir.string()).dump());
    if (op == "join") {
      fs::path joined;
      if (args.contains("parts") && args["parts"].is_array()) {
        for (const auto& p : args["parts"]) {
          if (p.is_string()) joined /= p.get<std::string>();
        }
      }
      return send_envelope_ok(res, Json(joined.lexically_normal().string()).dump());
    }
  } else if (service == "app") {
    if (op == "getVersion") return send_envelope_ok(res, Json(TZ_APP_VERSION).dump());
  } else if (service == "updater") {
    if (st.updater) {
      auto [ok, json] = serve_updater_op(*st.updater, op);
      return ok ? send_envelope_ok(res, json) : send_envelope_error(res, json);
    }
    if (op == "check") return send_envelope_ok(res, "null");
  }
  send_envelope_error(res, Json("shell operation " + name + " is not available").dump());
}

void handle_ipc(ServeState& st, const std::string& cmd, const std::string& body, ServerResponse& res) {
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  tz::CommandCall call{cmd, body, false,
                       [answer](bool ok, std::string json) {
                         answer->set_value({ok, std::move(json)});
                       },
                       st.handle};
  bool handled;
  {
    std::lock_guard lock(st.ui_mutex);
    handled = st.dispatcher.dispatch_command(std::move(call));
  }
  if (!handled) return send_envelope_error(res, Json(tz::Dispatcher::not_found_text(cmd)).dump());
  auto [ok, json] = answered.get();
  send_reply_envelope(res, ok, std::move(json));
}

tz::http::Server* g_server = nullptr;
void on_signal(int) {
  if (g_server) g_server->stop();
}

}  // namespace

int cmd_serve(int argc, char** argv) {
  int port = 0;
  std::optional<fs::path> dist;
  std::optional<fs::path> dialog_answers;
  std::optional<fs::path> window_log;
  tz::updater::Settings update;
  update.current_version = TZ_APP_VERSION;
  std::optional<fs::path> update_target;
  bool mcp_host = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--dist" && i + 1 < argc) {
      dist = fs::path(argv[++i]);
    } else if (a == "--dialog-answers" && i + 1 < argc) {
      dialog_answers = fs::absolute(argv[++i]);
    } else if (a == "--window-log" && i + 1 < argc) {
      window_log = fs::absolute(argv[++i]);
    } else if (a == "--update-endpoint" && i + 1 < argc) {
      update.endpoint = argv[++i];
    } else if (a == "--update-pubkey" && i + 1 < argc) {
      update.pubkey = argv[++i];
    } else if (a == "--update-cainfo" && i + 1 < argc) {
      update.ca_file = argv[++i];
    } else if (a == "--update-target" && i + 1 < argc) {
      update_target = fs::path(argv[++i]);
    } else if (a == "--mcp-host") {
      mcp_host = true;
    } else {
      std::fprintf(stderr,
                   "usage: tz-dev serve [--port N] [--dist DIR] [--dialog-answers FILE] [--window-log FILE] "
                   "[--update-endpoint URL --update-pubkey B64 [--update-cainfo PEM] --update-target DIR] "
                   "[--mcp-host]\n");
      return 2;
    }
  }
  if (!update.endpoint.empty() && !update_target) {
    std::fprintf(stderr, "tz-dev serve: --update-endpoint needs --update-target\n");
    return 2;
  }
#if !defined(TZ_DEV_HAS_EMBEDDED) && defined(TZ_DEV_DEFAULT_DIST)
  // This build carries no embedded interface: serve the front end's build folder.
  if (!dist) dist = fs::path(TZ_DEV_DEFAULT_DIST);
#endif
  if (dist && !fs::is_regular_file(*dist / "index.html")) {
    std::fprintf(stderr, "tz-dev serve: %s holds no index.html\n", dist->c_str());
    return 2;
  }

  auto state = tz::setup_app_state();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }

  auto st = std::make_unique<ServeState>();
  auto token = tz::crypto::random_token();
  if (token) st->token = std::move(*token);
  if (st->token.empty()) {
    std::fprintf(stderr, "tz-dev serve: no random source for the token\n");
    return 1;
  }
  st->dist_dir = dist;
  st->dialog_answers_file = dialog_answers;
  st->window_log_file = window_log;
  st->data_dir = (*state)->data_dir;
  ServeState* s = st.get();
  st->handle = std::make_shared<tz::HeadlessHandle>(
      st->data_dir,
      [s](const std::string& event, const std::string& payload) { s->hub.publish(event, payload); });
  st->dispatcher.set_state(*state);
  if (mcp_host) tz::mcp::mcp_host_hook(st->handle)(*state);
  if (!update.endpoint.empty()) {
    // The page's updates install into the given folder; a restart is only logged (tz-dev never replaces
    // itself).
    update.program = *update_target / tz::updater::kProgramEntry;
    st->updater = std::make_shared<tz::updater::Session>(std::move(update), [s](const std::string& payload) {
      s->handle->emit(tz::updater::kProgressEvent, payload);
    });
  }
  st->scope = std::make_unique<tz::web::AssetScope>(tz::web::AssetScope::standard(st->data_dir));
#ifdef TZ_DEV_HAS_EMBEDDED
  // Media come from this server's own origin, so the policy names no media server of its own.
  if (!st->dist_dir) st->csp = tz::web::app_csp(tz::embedded::ui_files().script_hashes, "");
#endif

  tz::http::Server svr;

  auto guarded = [s](auto handler) {
    return [s, handler](const ServerRequest& req, ServerResponse& res) {
      if (!token_ok(*s, req)) {
        res.set_status(403);
        res.set_body("{\"ok\":false,\"error\":\"bad or missing token\"}", "application/json");
        return;
      }
      handler(req, res);
    };
  };

  svr.post(R"(/__ipc/([^/]+))", guarded([s](const ServerRequest& req, ServerResponse& res) {
             handle_ipc(*s, req.match(1), req.body(), res);
           }));

  svr.post(R"(/__shell/([^/]+)/([^/]+))", guarded([s](const ServerRequest& req, ServerResponse& res) {
             // Kept as sent for the log; a body that is not JSON is logged as its text.
             Json args = Json::parse(req.body().empty() ? "{}" : req.body(), nullptr, false);
             if (args.is_discarded()) args = req.body();
             handle_shell(*s, req.match(1), req.match(2), args, res);
           }));

  svr.get("/__events", guarded([s](const ServerRequest&, ServerResponse& res) {
            auto sub = s->hub.subscribe();
            res.set_header("Cache-Control", "no-cache");
            res.set_chunked_body(
                "text/event-stream",
                [s, sub, first = true](tz::http::BodySink& sink) mutable {
                  if (first) {
                    first = false;
                    // Opens the stream at once so the page knows its listeners are in place.
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                  }
                  if (s->hub.stopping()) {
                    sink.done();
                    return true;
                  }
                  auto line = s->hub.next(sub, std::chrono::milliseconds(1000));
                  std::string chunk = line ? "data: " + *line + "\n\n" : std::string(": keep-alive\n\n");
                  return sink.write(chunk.data(), chunk.size());
                },
                [s, sub] { s->hub.unsubscribe(sub); });
          }));

  svr.get(R"(/__asset/(.+))", guarded([s](const ServerRequest& req, ServerResponse& res) {
            tz::web::AssetRequest ar;
            ar.method = req.method();
            // The server has already percent-decoded the path.
            ar.path = req.match(1);
            if (req.has_header("Range")) ar.range = req.header("Range");
            res.send_answer(tz::web::answer_asset_request(*s->scope, ar, ""));
          }));

  svr.post("/__test/dialog-answers", guarded([s](const ServerRequest& req, ServerResponse& res) {
             Json answers = Json::parse(req.body(), nullptr, false);
             if (answers.is_discarded()) {
               res.set_status(400);
               return send_envelope_error(res, Json("body is not JSON").dump());
             }
             std::lock_guard lock(s->test_mutex);
             if (answers.is_array()) {
               for (auto& a : answers) s->dialog_answers.push_back(a);
             } else {
               s->dialog_answers.push_back(answers);
             }
             send_envelope_ok(res, "null");
           }));

  svr.get("/__test/window-requests", guarded([s](const ServerRequest&, ServerResponse& res) {
            Json log = Json::array();
            {
              std::lock_guard lock(s->test_mutex);
              for (const auto& r : s->window_requests) log.push_back(r);
            }
            // Requests the back end made itself (reveal, hide, exit:CODE) follow the page's own, as service
            // "app".
            for (const auto& r : s->handle->window_requests()) {
              const auto colon = r.find(':');
              Json args = Json::object();
              if (colon != std::string::npos) args["code"] = std::atoi(r.c_str() + colon + 1);
              log.push_back({{"service", "app"}, {"op", r.substr(0, colon)}, {"args", args}});
            }
            res.set_body(log.dump(), "application/json");
          }));

  svr.post("/__test/emit", guarded([s](const ServerRequest& req, ServerResponse& res) {
             Json body = Json::parse(req.body(), nullptr, false);
             if (body.is_discarded() || !body.is_object() || !body.contains("event") ||
                 !body["event"].is_string()) {
               res.set_status(400);
               return send_envelope_error(res, Json("expected {event, payload}").dump());
             }
             s->handle->emit(body["event"].get<std::string>(), body.value("payload", Json(nullptr)).dump());
             send_envelope_ok(res, "null");
           }));

  svr.get(".*", [s](const ServerRequest& req, ServerResponse& res) { serve_ui(*s, req, res); });

  auto bound = svr.bind("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "tz-dev serve: cannot listen on 127.0.0.1:%d: %s\n", port, bound.error().c_str());
    return 1;
  }
  std::printf("tz-dev serve: http://127.0.0.1:%d/?token=%s\n", *bound, st->token.c_str());
  std::printf("data folder: %s\n", st->data_dir.c_str());
  std::fflush(stdout);

  g_server = &svr;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  bool ok = svr.serve();
  st->hub.stop();
  std::fflush(stdout);
  // Background work dies with the process, as in the program.
  std::_Exit(ok ? 0 : 1);
}
