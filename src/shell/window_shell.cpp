#include "shell/window_shell.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/web_serving.hpp"
#include "shell/page_api.hpp"
#include "shell/services.hpp"
#include "shell/startup_trace.hpp"

namespace tz::shell {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------------
// Main-thread queue: replies and events from any thread reach the page in the order they were posted.

namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex);
      batch.swap(self->items);
      self->scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }
};

MainQueue& main_queue() {
  static auto* q = new MainQueue;  // never destroyed: worker threads may post during exit
  return *q;
}

constexpr const char* kAppOrigin = "app://main";
constexpr const char* kAppPrefix = "app://main/";
constexpr const char* kAssetPrefix = "asset://localhost/";

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A JavaScript string literal holding `s` (JSON string syntax, with the two line separators JS forbids
// escaped).
std::string js_string(const std::string& s) {
  std::string out = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string fixed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      fixed += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      fixed += out[i];
    }
  }
  return fixed;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The part of a URL after its origin, before any query or fragment, still percent-encoded.
std::string raw_path_after(const std::string& uri, const std::string& prefix) {
  std::string rest = uri.substr(prefix.size() - 1);  // keep the leading "/"
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  return rest;
}

// Bytes [offset, offset + length) of a file; fewer when the file shrank meanwhile.
std::optional<std::string> read_slice(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out(length, '\0');
  std::uint64_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// Hands a finished answer to WebKit. File bodies are mapped and sliced without copying; WebKit reads the
// stream to its end, so the stream must hold exactly the body.
void finish_scheme_request(WebKitURISchemeRequest* rq, const web::Answer& a) {
  GBytes* body = nullptr;
  if (a.file) {
    // Read, not mapped: a file truncated while it is served (a film being made again) must not fault.
    auto bytes = read_slice(*a.file, a.offset, a.length);
    if (!bytes) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "cannot read the file");
      webkit_uri_scheme_request_finish_error(rq, e);
      g_error_free(e);
      return;
    }
    auto* owned = new std::string(std::move(*bytes));
    body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer d) { delete static_cast<std::string*>(d); }, owned);
  } else {
    body = g_bytes_new(a.body.data(), a.body.size());
  }
  GInputStream* in = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(r, a.status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  std::string ct = a.header("Content-Type");
  // Both places: the headers replace what scripts see, and without it there Response.headers loses the type.
  if (!ct.empty()) webkit_uri_scheme_response_set_content_type(r, ct.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(rq, r);
  g_object_unref(r);
  g_object_unref(in);
  g_bytes_unref(body);
}

// One pending reply to the page. The last owner hands the reply back to the main thread, answering it first
// if nobody did, so a promise never hangs and the boxed reply is released on the thread that owns it.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};
};

void deliver(ReplySlot* s, bool ok, const std::string& json_text) {
  static bool first = true;
  if (first) {
    first = false;
    startup_mark("first-reply");
  }
  std::string text = (ok ? "1" : "0") + json_text;
  JSCValue* v = jsc_value_new_string(s->context, text.c_str());
  webkit_script_message_reply_return_value(s->reply, v);
  g_object_unref(v);
}

std::shared_ptr<ReplySlot> make_slot(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto* raw = new ReplySlot;
  raw->reply = webkit_script_message_reply_ref(reply);
  raw->context = JSC_CONTEXT(g_object_ref(ctx));
  return std::shared_ptr<ReplySlot>(raw, [](ReplySlot* s) {
    post_to_main([s] {
      if (!s->answered.exchange(true)) deliver(s, false, json("call dropped without an answer").dump());
      webkit_script_message_reply_unref(s->reply);
      g_object_unref(s->context);
      delete s;
    });
  });
}

Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return [slot](bool ok, std::string json_text) {
    if (slot->answered.exchange(true)) return;
    post_to_main([slot, ok, text = std::move(json_text)] { deliver(slot.get(), ok, text); });
  };
}

}  // namespace

bool gpu_requested() {
  static const bool on = g_getenv("TZ_WEBVIEW_GPU") != nullptr;
  return on;
}

void post_to_main(std::function<void()> fn) {
  auto& q = main_queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, &q, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------------------------

struct WindowShell::Impl {
  WindowShell* owner = nullptr;
  ShellConfig config;
  Dispatcher& dispatcher;
  std::string message_key = random_hex(24);
  std::string asset_token = random_hex(24);
  web::AssetScope scope;
  std::string csp;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  SoupServer* asset_server = nullptr;
  guint asset_port = 0;
  std::vector<GtkWidget*> borders;
  int exit_code = 0;
  bool exiting = false;
  bool interface_loaded = false;
  int last_width = 0, last_height = 0, last_x = -1, last_y = -1;
  std::optional<std::string> previous_note;
  std::unique_ptr<Services> services;

  Impl(ShellConfig c, Dispatcher& d)
      : config(std::move(c)), dispatcher(d), scope(web::AssetScope::standard(config.data_dir)) {}

  std::string asset_origin() const { return "http://127.0.0.1:" + std::to_string(asset_port); }
  std::string asset_base() const { return asset_origin() + "/" + asset_token + "/"; }

  // --- app and asset schemes

  static void on_app_request(WebKitURISchemeRequest* rq, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(rq);
    if (uri.rfind(kAppPrefix, 0) != 0 && uri != kAppOrigin) {
      finish_scheme_request(rq, web::Answer{404, {{"Content-Type", "text/plain"}}, "not found", {}, 0, 0});
      return;
    }
    std::string path = uri == kAppOrigin ? "/" : raw_path_after(uri, kAppPrefix);
    finish_scheme_request(rq, web::answer_app_request(*self->config.files, path, self->csp));
  }

  static web::AssetRequest asset_request(const char* method, SoupMessageHeaders* headers, std::string path) {
    web::AssetRequest req;
    req.method = method ? method : "GET";
    req.path = std::move(path);
    if (headers) {
      if (const char* r = soup_message_headers_get_one(headers, "Range")) req.range = r;
      if (const char* o = soup_message_headers_get_one(headers, "Origin")) req.origin = o;
    }
    return req;
  }

  static void on_asset_request(WebKitURISchemeRequest* rq, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(rq);
    if (uri.rfind(kAssetPrefix, 0) != 0) {
      finish_scheme_request(rq, web::Answer{403, {{"Content-Type", "text/plain"}}, "forbidden", {}, 0, 0});
      return;
    }
    auto path = web::asset_path_from_url_path(raw_path_after(uri, kAssetPrefix), "");
    auto req = asset_request(webkit_uri_scheme_request_get_http_method(rq),
                             webkit_uri_scheme_request_get_http_headers(rq), path.value_or(""));
    finish_scheme_request(rq, web::answer_asset_request(self->scope, req, kAppOrigin));
  }

  // The loopback server: media elements can only play http(s) URLs.
  static void on_loopback_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                  gpointer data) {
    auto* self = static_cast<Impl*>(data);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    // Only requests addressed to this port on loopback by name (no rebinding through another host name).
    const char* host = soup_message_headers_get_one(in, "Host");
    std::string expected = "127.0.0.1:" + std::to_string(self->asset_port);
    web::Answer a;
    GUri* guri = soup_server_message_get_uri(msg);
    std::optional<std::string> path =
        web::asset_path_from_url_path(g_uri_get_path(guri) ? g_uri_get_path(guri) : "", self->asset_token);
    if (!host || expected != host || !path) {
      a = web::Answer{404, {{"Content-Type", "text/plain"}}, "not found", {}, 0, 0};
    } else {
      a = web::answer_asset_request(
          self->scope, asset_request(soup_server_message_get_method(msg), in, *path), kAppOrigin);
    }
    soup_server_message_set_status(msg, a.status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : a.headers) {
      if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0)
        soup_message_headers_append(out, k.c_str(), v.c_str());
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (a.file) {
      stream_file(msg, *a.file, a.offset, a.length);
    } else if (!a.body.empty()) {
      soup_message_body_append(body, SOUP_MEMORY_COPY, a.body.data(), a.body.size());
    } else if (a.length > 0) {
      soup_message_headers_set_content_length(out, static_cast<goffset>(a.length));  // HEAD
    }
  }

  // Sends a file range in pieces as the client takes them, read (not mapped) so that a file truncated while
  // it is served ends the answer early instead of faulting the program.
  struct FileStream {
    int fd = -1;
    std::uint64_t pos = 0, end = 0;
    ~FileStream() {
      if (fd >= 0) ::close(fd);
    }
  };
  static void stream_file(SoupServerMessage* msg, const fs::path& file, std::uint64_t offset,
                          std::uint64_t length) {
    auto* st = new FileStream;
    st->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (st->fd < 0) {
      delete st;
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    st->pos = offset;
    st->end = offset + length;
    soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg),
                                            static_cast<goffset>(length));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    g_object_set_data_full(G_OBJECT(msg), "tz-stream", st,
                           [](gpointer d) { delete static_cast<FileStream*>(d); });
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Impl::send_next_piece), nullptr);
    send_next_piece(msg, nullptr);
  }
  static void send_next_piece(SoupServerMessage* msg, gpointer) {
    auto* st = static_cast<FileStream*>(g_object_get_data(G_OBJECT(msg), "tz-stream"));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (!st) return;
    if (st->pos >= st->end) {
      soup_message_body_complete(body);
      return;
    }
    constexpr std::uint64_t kPiece = 256 * 1024;
    std::uint64_t want = std::min(kPiece, st->end - st->pos);
    auto* buf = static_cast<char*>(g_malloc(want));
    ssize_t n;
    do {
      n = ::pread(st->fd, buf, want, static_cast<off_t>(st->pos));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      g_free(buf);
      st->pos = st->end;
      soup_message_body_complete(body);  // the file shrank: the client sees a short answer
      return;
    }
    st->pos += static_cast<std::uint64_t>(n);
    soup_message_body_append(body, SOUP_MEMORY_TAKE, buf, static_cast<gsize>(n));
  }

  bool start_asset_server(std::string* error) {
    asset_server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(asset_server, nullptr, &Impl::on_loopback_request, this, nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(asset_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
      if (error) *error = std::string("asset server: ") + (err ? err->message : "listen failed");
      if (err) g_error_free(err);
      return false;
    }
    GSList* uris = soup_server_get_uris(asset_server);
    if (uris) asset_port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return asset_port != 0;
  }

  // --- the command bridge

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto slot = make_slot(reply, jsc_value_get_context(msg));
    auto respond = responder_for(slot);
    // Calls are accepted only while the window shows the app origin, and only with the key that the top
    // frame's injected script holds.
    const char* current = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
    if (!current || std::string(current).rfind(kAppPrefix, 0) != 0 || !jsc_value_is_string(msg)) {
      respond(false, json("calls are accepted from the application page only").dump());
      return TRUE;
    }
    char* text = jsc_value_to_string(msg);
    json call = json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!call.is_object() || !call.contains("key") || !call["key"].is_string() ||
        !constant_time_equal(call["key"].get<std::string>(), self->message_key)) {
      respond(false, json("calls are accepted from the application page only").dump());
      return TRUE;
    }
    auto text_of = [&](const char* key) {
      auto it = call.find(key);
      return it != call.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string kind = text_of("kind"), name = text_of("name");
    json args = call.contains("args") ? call["args"] : json::object();
    // A malformed call from the page must never take the program down with it.
    try {
      if (kind == "cmd") {
        CommandCall c;
        c.name = name;
        c.payload = args.dump(-1, ' ', false, json::error_handler_t::replace);
        c.bytes_payload = call.contains("bytes") && call["bytes"].is_boolean() && call["bytes"].get<bool>();
        c.respond = respond;
        c.handle = self->owner->shared_from_this();
        if (!self->dispatcher.dispatch_command(std::move(c))) {
          respond(false, json(Dispatcher::not_found_text(name)).dump());
        }
      } else if (kind == "svc") {
        self->services->call(name, args.is_object() ? args : json::object(), respond);
      } else {
        respond(false, json("unknown call").dump());
      }
    } catch (const std::exception& e) {
      respond(false, json(std::string("invalid call: ") + e.what())
                         .dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return TRUE;
  }

  // --- navigation, new windows, permissions

  static bool open_externally_allowed(const std::string& uri) {
    for (const char* s : {"http://", "https://", "mailto:", "tel:"}) {
      if (g_ascii_strncasecmp(uri.c_str(), s, strlen(s)) == 0) return true;
    }
    return false;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // No downloads: a response the view cannot show is dropped.
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri.rfind(kAppPrefix, 0) == 0 || uri == "about:blank")) {
      webkit_policy_decision_use(d);
      return TRUE;
    }
    // Leaving the app origin is refused; a link the user clicked goes to the system's handler instead.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && open_externally_allowed(uri)) {
      self->services->open_url(uri, nullptr);
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  // window.open arrives here, not in decide-policy; no second view is ever made.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  // --- window events

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Closing is the interface's decision: the window stays as it is and the page is told.
    self->owner->emit("close-requested", "null");
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Without a window manager nobody enforces the minimum size on outside resizes; do it here.
    if (ev->width < kMinWidth || ev->height < kMinHeight) {
      gtk_window_resize(GTK_WINDOW(w), std::max(ev->width, kMinWidth), std::max(ev->height, kMinHeight));
    }
    if (ev->width != self->last_width || ev->height != self->last_height) {
      self->last_width = ev->width;
      self->last_height = ev->height;
      int scale = gtk_widget_get_scale_factor(w);
      self->owner->emit("tz://resize",
                        json{{"width", ev->width * scale}, {"height", ev->height * scale}}.dump());
    }
    if (ev->x != self->last_x || ev->y != self->last_y) {
      self->last_x = ev->x;
      self->last_y = ev->y;
      self->owner->emit("tz://move", json{{"x", ev->x}, {"y", ev->y}}.dump());
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // No resize borders while maximized or fullscreen.
    bool free = !(ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
    for (GtkWidget* b : self->borders) gtk_widget_set_visible(b, free);
    return FALSE;
  }

  static gboolean on_focus_change(GtkWidget*, GdkEventFocus* ev, gpointer data) {
    static_cast<Impl*>(data)->owner->emit("tz://focus", ev->in ? "true" : "false");
    return FALSE;
  }

  // Our own resize borders for the undecorated window: thin strips over the page's edges.
  void add_resize_borders(GtkOverlay* overlay) {
    struct Edge {
      GdkWindowEdge edge;
      GtkAlign h, v;
      int w, hgt;
      const char* cursor;
    };
    const int t = 5, c = 12;
    const Edge edges[] = {
        {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, t, "n-resize"},
        {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, t, "s-resize"},
        {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, t, -1, "w-resize"},
        {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, t, -1, "e-resize"},
        {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, c, c, "nw-resize"},
        {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, c, c, "ne-resize"},
        {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, c, c, "sw-resize"},
        {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, c, c, "se-resize"},
    };
    for (const Edge& e : edges) {
      GtkWidget* box = gtk_event_box_new();
      gtk_widget_set_halign(box, e.h);
      gtk_widget_set_valign(box, e.v);
      gtk_widget_set_size_request(box, e.w, e.hgt);
      gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
      g_object_set_data(G_OBJECT(box), "tz-edge", GINT_TO_POINTER(static_cast<int>(e.edge)));
      g_object_set_data(G_OBJECT(box), "tz-cursor", const_cast<char*>(e.cursor));
      g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tz-cursor"));
                         GdkCursor* cur = gdk_cursor_new_from_name(gtk_widget_get_display(w), name);
                         if (cur) {
                           gdk_window_set_cursor(gtk_widget_get_window(w), cur);
                           g_object_unref(cur);
                         }
                       }),
                       nullptr);
      g_signal_connect(
          box, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer) -> gboolean {
            if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
            auto edge =
                static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "tz-edge")));
            gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(w)), edge, 1,
                                         static_cast<int>(ev->x_root), static_cast<int>(ev->y_root),
                                         ev->time);
            return TRUE;
          }),
          nullptr);
      gtk_overlay_add_overlay(overlay, box);
      borders.push_back(box);
    }
  }

  // --- page script

  std::string page_config_json() const {
    auto dir = [](GUserDirectory d) -> json {
      const char* p = g_get_user_special_dir(d);
      return p ? json(p) : json(nullptr);
    };
    json dirs = {
        {"appData", config.data_dir.string()},
        {"appConfig", (fs::path(g_get_user_config_dir()) / kIdentifier).string()},
        {"appCache", config.cache_dir.string()},
        {"appLog", (config.data_dir / "logs").string()},
        {"home", g_get_home_dir()},
        {"data", g_get_user_data_dir()},
        {"config", g_get_user_config_dir()},
        {"cache", g_get_user_cache_dir()},
        {"temp", g_get_tmp_dir()},
        {"download", dir(G_USER_DIRECTORY_DOWNLOAD)},
        {"document", dir(G_USER_DIRECTORY_DOCUMENTS)},
        {"desktop", dir(G_USER_DIRECTORY_DESKTOP)},
        {"picture", dir(G_USER_DIRECTORY_PICTURES)},
        {"video", dir(G_USER_DIRECTORY_VIDEOS)},
        {"audio", dir(G_USER_DIRECTORY_MUSIC)},
        {"public", dir(G_USER_DIRECTORY_PUBLIC_SHARE)},
        {"template", dir(G_USER_DIRECTORY_TEMPLATES)},
    };
    std::string shell_version = "webkitgtk-" + std::to_string(webkit_get_major_version()) + "." +
                                std::to_string(webkit_get_minor_version()) + "." +
                                std::to_string(webkit_get_micro_version());
    json cfg = {
      {"assetBase", asset_base()},
      {"version", TZ_APP_VERSION},
      {"name", kProductName},
      {"identifier", kIdentifier},
      {"shellVersion", shell_version},
#if defined(__x86_64__)
      {"arch", "x86_64"},
#elif defined(__aarch64__)
      {"arch", "aarch64"},
#else
      {"arch", "unknown"},
#endif
      {"selftest", config.self_test},
      {"selftestMode", config.self_test_mode},
      {"dirs", dirs}
    };
    return cfg.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  void build_csp() {
    std::string hashes(config.files->script_hashes);
    std::string loop = asset_origin();
    csp = "default-src 'self'; script-src 'self'" + (hashes.empty() ? "" : " " + hashes) +
          "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: " + loop +
          "; media-src 'self' blob: asset: " + loop + "; connect-src 'self' asset: " + loop +
          "; font-src 'self' data:; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
          "base-uri 'self'; form-action 'none'";
  }
};

// ---------------------------------------------------------------------------------------------------------------

WindowShell::WindowShell(ShellConfig config, Dispatcher& dispatcher)
    : impl_(std::make_unique<Impl>(std::move(config), dispatcher)) {
  impl_->owner = this;
}

WindowShell::~WindowShell() = default;

std::shared_ptr<WindowShell> WindowShell::create(ShellConfig config, Dispatcher& dispatcher) {
  return std::shared_ptr<WindowShell>(new WindowShell(std::move(config), dispatcher));
}

bool WindowShell::open_window(std::string* error) {
  Impl& m = *impl_;
  if (!m.config.files) m.config.files = &embedded::ui_files();
  if (m.config.self_test) {
    std::ifstream in(m.config.data_dir / "selftest-note.txt");
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      m.previous_note = s.str();
    }
  }
  startup_mark("open-window");
  if (!m.start_asset_server(error)) return false;
  m.build_csp();
  startup_mark("asset-server");

  // Website data (local storage among it) lives in the data folder and survives restarts.
  std::string data = (m.config.data_dir / "webview").string();
  std::string cache = (m.config.cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  startup_mark("data-manager");
  m.context = webkit_web_context_new_with_website_data_manager(manager);
  startup_mark("web-context");
  g_object_unref(manager);
  g_signal_connect(m.context, "download-started", G_CALLBACK(&Impl::on_download), &m);
  webkit_web_context_set_cache_model(m.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(m.context, "app", &Impl::on_app_request, &m, nullptr);
  webkit_web_context_register_uri_scheme(m.context, "asset", &Impl::on_asset_request, &m, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(m.context);
  for (const char* s : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::tz", G_CALLBACK(&Impl::on_script_message), &m);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tz", nullptr);
  std::string source =
      std::string(page_api_source()) + "(" + js_string(m.message_key) + ", " + m.page_config_json() + ");";
  const char* allow[] = {"app://main/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The inspector only on a developer's request.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TZ_WEBVIEW_DEVTOOLS") != nullptr);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Pages are painted on the CPU: a writing workbench gains nothing from GPU compositing, and the GL
  // stack it brings costs about 100 MB in the page process (more under software GL). A developer can ask
  // for the GPU path to compare.
  webkit_settings_set_hardware_acceleration_policy(settings, gpu_requested()
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's console reaches standard output in self-tests, or when a developer asks for it.
  if (m.config.self_test || g_getenv("TZ_WEBVIEW_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  startup_mark("context-created");
  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context,
                                        "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &m);
  g_signal_connect(m.view, "create", G_CALLBACK(&Impl::on_create), &m);
  g_signal_connect(m.view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &m);
  // Start the page and network processes now: they take longer to come up than everything the program
  // still does before the interface may load, so their start overlaps the window and the data steps.
  webkit_web_view_load_uri(m.view, "about:blank");
  startup_mark("web-process-asked");
  // A crashed page process would leave a blank window: load the interface again.
  g_signal_connect(
      m.view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && static_cast<Impl*>(data)->interface_loaded)
          webkit_web_view_load_uri(v, "app://main/");
      }),
      &m);
  if (startup_trace_on()) {
    g_signal_connect(m.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       const char* uri = webkit_web_view_get_uri(v);
                       if (!uri || std::string(uri).rfind(kAppPrefix, 0) != 0) {
                         if (event == WEBKIT_LOAD_FINISHED) startup_mark("blank-finished");
                         return;
                       }
                       if (event == WEBKIT_LOAD_COMMITTED) startup_mark("page-committed");
                       if (event == WEBKIT_LOAD_FINISHED) startup_mark("page-finished");
                     }),
                     nullptr);
  }
  gtk_widget_add_events(GTK_WIDGET(m.view), GDK_BUTTON_PRESS_MASK);

  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(m.window);
  gtk_widget_set_name(m.window, "main");
  gtk_window_set_title(win, kWindowTitle);
  gtk_window_set_role(win, "main");
  gtk_window_set_default_size(win, kWindowWidth, kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_resizable(win, TRUE);
  if (m.config.icon) gtk_window_set_icon(win, m.config.icon);
  g_signal_connect(m.window, "delete-event", G_CALLBACK(&Impl::on_delete), &m);
  g_signal_connect(m.window, "configure-event", G_CALLBACK(&Impl::on_configure), &m);
  g_signal_connect(m.window, "window-state-event", G_CALLBACK(&Impl::on_window_state), &m);
  g_signal_connect(m.window, "focus-in-event", G_CALLBACK(&Impl::on_focus_change), &m);
  g_signal_connect(m.window, "focus-out-event", G_CALLBACK(&Impl::on_focus_change), &m);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m.view));
  m.add_resize_borders(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(m.window), overlay);

  ServicesHost host;
  host.window = m.window;
  host.view = m.view;
  host.self_test = m.config.self_test;
  host.screenshot = m.config.screenshot;
  host.data_dir = m.config.data_dir;
  host.previous_note = m.previous_note;
  host.handle = this;
  m.services = std::make_unique<Services>(host);

  follow_desktop_color_scheme();
  gtk_widget_show_all(m.window);
  gtk_window_present(win);
  startup_mark("window-shown");
  return true;
}

void WindowShell::load_interface() {
  Impl& m = *impl_;
  if (!m.view || m.interface_loaded) return;
  m.interface_loaded = true;
  webkit_web_view_load_uri(m.view, "app://main/");

  if (m.config.screenshot && !m.config.self_test) {
    // A developer's picture of the interface: taken a few seconds after start, the program keeps running.
    const char* delay = g_getenv("TZ_SCREENSHOT_DELAY");
    g_timeout_add_seconds(
        delay ? static_cast<guint>(std::atoi(delay)) : 6,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          save_window_png(self->window, *self->config.screenshot);
          return G_SOURCE_REMOVE;
        },
        &m);
  }

  if (m.config.self_test && m.config.self_test_mode == "full") {
    g_timeout_add_seconds(
        static_cast<guint>(m.config.self_test_timeout_s),
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          std::printf("self-test timed out\n0 passed, 1 failed\n");
          std::fflush(stdout);
          self->owner->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        &m);
  }
}

int WindowShell::run() {
  gtk_main();
  return impl_->exit_code;
}

Result<fs::path> WindowShell::data_dir() const {
  return impl_->config.data_dir;
}

void WindowShell::emit(const std::string& event, const std::string& payload_json) {
  // The payload travels as a string and is parsed by the page, so text that is not JSON cannot run as script.
  std::string js = "window.__tzShellDispatch&&window.__tzShellDispatch(" + js_string(event) + "," +
                   js_string(payload_json) + ")";
  Impl* m = impl_.get();
  post_to_main([m, js = std::move(js)] {
    if (!m->view || m->exiting) return;
    webkit_web_view_evaluate_javascript(m->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void WindowShell::reveal_main_window() {
  Impl* m = impl_.get();
  post_to_main([m] {
    if (!m->window) return;
    gtk_window_deiconify(GTK_WINDOW(m->window));
    gtk_widget_show(m->window);
    gtk_window_present(GTK_WINDOW(m->window));
  });
}

void WindowShell::hide_main_window() {
  Impl* m = impl_.get();
  post_to_main([m] {
    if (m->window) gtk_widget_hide(m->window);
  });
}

void WindowShell::request_exit(int code) {
  Impl* m = impl_.get();
  post_to_main([m, code] {
    if (m->exiting) return;
    m->exiting = true;
    m->exit_code = code;
    gtk_main_quit();
  });
}

void WindowShell::request_relaunch() {
  Impl* m = impl_.get();
  post_to_main([m] {
    std::vector<gchar*> argv;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(const_cast<gchar*>(self.c_str()));
    for (std::size_t i = 1; i < m->config.argv.size(); ++i)
      argv.push_back(const_cast<gchar*>(m->config.argv[i].c_str()));
    argv.push_back(nullptr);
    // Replaced in place, so the new program owns the single-instance port at once (our sockets are
    // close-on-exec) instead of finding this one still holding it.
    std::fflush(stdout);
    std::fflush(stderr);
    execv(self.c_str(), argv.data());
    std::fprintf(stderr, "relaunch failed: %s\n", std::strerror(errno));
    m->owner->request_exit(0);
  });
}

}  // namespace tz::shell
