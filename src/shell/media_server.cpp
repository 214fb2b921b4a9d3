/*
 * Runs an HTTP server on a thread and main context of its own and answers file requests whose path
 * begins with a random token. start() builds the shared state, starts the thread and blocks until
 * run() reports the outcome through a promise. A request passes on_headers, then on_request, then
 * serve_media, which sends a short body at once or leaves a file to stream_file. The destructor
 * stops the loop and joins the thread before the state is released.
 */
#include "shell/media_server.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/file_range.hpp"

namespace tz::shell {

namespace fs = std::filesystem;

struct LoopbackServer::State {
  web::AssetScope scope;
  std::string page_origin;
  // Set before the thread starts and not changed afterwards, so both threads read it without a
  // lock.
  std::string media_token;
  // Written by the server thread before it fulfils the promise start() waits on, which makes the
  // later reads in origin() safe without a lock.
  guint port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  State(web::AssetScope s, std::string origin) : scope(std::move(s)), page_origin(std::move(origin)) {}

  // Sends a file range piece by piece as the client takes them; a file that shrinks while it is served ends
  // the answer early.
  static void send_next_piece(SoupServerMessage* msg, gpointer) {
    auto* reader = static_cast<web::FileRangeReader*>(g_object_get_data(G_OBJECT(msg), "tz-range"));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (!reader) return;
    // Allocated with g_malloc because SOUP_MEMORY_TAKE below hands the buffer to the body, which
    // releases it with g_free.
    auto* piece = static_cast<char*>(g_malloc(web::FileRangeReader::kPieceSize));
    const std::size_t n = reader->read_next(piece, web::FileRangeReader::kPieceSize);
    if (n == 0) {
      g_free(piece);
      soup_message_body_complete(body);
      return;
    }
    soup_message_body_append(body, SOUP_MEMORY_TAKE, piece, n);
  }

  static void stream_file(SoupServerMessage* msg, const fs::path& file, std::uint64_t offset,
                          std::uint64_t length) {
    auto reader = web::FileRangeReader::open(file, offset, length);
    if (!reader) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    // The body is still empty here, so the full length has to be announced by hand.
    soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg),
                                            static_cast<goffset>(length));
    // Without this the body would keep each piece already sent, and a long video would pile up in
    // memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    // The message owns the reader, so the file is also let go when the client disconnects halfway.
    g_object_set_data_full(G_OBJECT(msg), "tz-range", new web::FileRangeReader(std::move(*reader)),
                           [](gpointer d) { delete static_cast<web::FileRangeReader*>(d); });
    // Each written piece asks for the next one, so reading keeps to the client's pace. The first
    // piece is sent by hand below, as nothing has been written yet that could raise the signal.
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&State::send_next_piece), nullptr);
    send_next_piece(msg, nullptr);
  }

  void serve_media(SoupServerMessage* msg, std::string_view rest) {
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    // on_request cut off the slash after the token, so it is put back: "/<token>/x" arrives here
    // as "x" and is parsed as "/x".
    std::optional<std::string> path = web::asset_path_from_url_path("/" + std::string(rest), "");
    web::Answer a;
    if (!path) {
      a = web::Answer{404, {{"Content-Type", "text/plain"}}, "not found", {}, 0, 0};
    } else {
      web::AssetRequest req;
      const char* method = soup_server_message_get_method(msg);
      req.method = method ? method : "GET";
      req.path = std::move(*path);
      if (const char* r = soup_message_headers_get_one(in, "Range")) req.range = r;
      if (const char* o = soup_message_headers_get_one(in, "Origin")) req.origin = o;
      a = web::answer_asset_request(scope, req, page_origin);
    }
    soup_server_message_set_status(msg, a.status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : a.headers) {
      // The length is set by stream_file, by the HEAD case below or by libsoup from the body;
      // copying it here too could send the header twice.
      if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0)
        soup_message_headers_append(out, k.c_str(), v.c_str());
    }
    if (a.file) {
      stream_file(msg, *a.file, a.offset, a.length);
    } else if (!a.body.empty()) {
      // Copied because the answer is gone when this method returns, while libsoup writes the body
      // later.
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, a.body.data(),
                               a.body.size());
    } else if (a.length > 0) {
      soup_message_headers_set_content_length(out, static_cast<goffset>(a.length));  // HEAD
    }
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<State*>(data);
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    // Only requests addressed to this port on loopback by number (no rebinding through another host name).
    const char* host = soup_message_headers_get_one(in, "Host");
    const std::string expected = "127.0.0.1:" + std::to_string(self->port);
    GUri* uri = soup_server_message_get_uri(msg);
    const char* raw = g_uri_get_path(uri);
    std::string_view path = raw ? raw : "";
    if (host && expected == host && path.starts_with("/")) {
      path.remove_prefix(1);
      const auto slash = path.find('/');
      // "/abc/d/e" gives the token "abc" and the rest "d/e"; a path with no second slash falls
      // through to the 404.
      if (slash != std::string_view::npos) {
        const std::string_view token = path.substr(0, slash);
        const std::string_view rest = path.substr(slash + 1);
        // Compared in constant time, so the time taken does not tell how much of a guessed token
        // was right.
        if (crypto::constant_time_equal(token, self->media_token)) return self->serve_media(msg, rest);
      }
    }
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "not found", 9);
  }

  // Before a request's body is read: media requests have none, and a body sent anyway is refused rather
  // than collected in memory.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    const SoupEncoding encoding = soup_message_headers_get_encoding(in);
    if (encoding == SOUP_ENCODING_NONE ||
        (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(in) == 0)) {
      return;
    }
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    soup_server_message_set_status(msg, 413, nullptr);
  }

  // The server thread: the server lives in this thread's own main context, from listening to the end.
  void run(std::promise<std::string>& started) {
    // Must come before the server is created and listens: libsoup attaches its sockets to the
    // thread's default context, which this loop serves.
    g_main_context_push_thread_default(context);
    server = soup_server_new("server-header", "", nullptr);
    soup_server_add_early_handler(server, nullptr, &State::on_headers, this, nullptr);
    soup_server_add_handler(server, nullptr, &State::on_request, this, nullptr);
    GError* err = nullptr;
    // Port 0 lets the system pick a free port, which is read back from the server's URIs below.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
      started.set_value(std::string("listen failed: ") + (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
      g_main_context_pop_thread_default(context);
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    if (uris) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // An empty string means success. The promise lives on start()'s stack, so it must not be
    // touched after this.
    started.set_value(port != 0 ? "" : "no port");
    g_main_loop_run(loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    server = nullptr;
    g_main_context_pop_thread_default(context);
  }
};

std::unique_ptr<LoopbackServer> LoopbackServer::start(web::AssetScope scope, std::string page_origin,
                                                      std::string* error) {
  auto token = crypto::random_token();
  if (!token) {
    if (error) *error = "loopback server: no random source: " + token.error();
    return nullptr;
  }
  std::unique_ptr<LoopbackServer> self(new LoopbackServer);
  self->state_ = std::make_unique<State>(std::move(scope), std::move(page_origin));
  State* st = self->state_.get();
  st->media_token = std::move(*token);
  st->context = g_main_context_new();
  st->loop = g_main_loop_new(st->context, FALSE);
  std::promise<std::string> started;
  auto outcome = started.get_future();
  try {
    // Capturing the local promise by reference works because start() waits for the outcome before
    // it returns.
    st->thread = std::thread([st, &started] { st->run(started); });
  } catch (const std::system_error& e) {
    if (error) *error = std::string("loopback server: cannot start its thread: ") + e.what();
    return nullptr;
  }
  std::string failure = outcome.get();
  if (!failure.empty()) {
    st->thread.join();
    if (error) *error = "loopback server: " + failure;
    return nullptr;
  }
  return self;
}

LoopbackServer::~LoopbackServer() {
  if (!state_) return;
  // The quit is queued in the server's context rather than called directly: start() can return
  // before the loop runs, and a quit made before g_main_loop_run would be lost.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  // Not joinable when the thread never started or start() has already joined it. The join comes
  // before the unrefs because run() still uses the loop and the context.
  if (state_->thread.joinable()) state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::string LoopbackServer::media_base() const {
  // The closing slash is needed: on_request recognises the token only when a slash follows it.
  return origin() + "/" + state_->media_token + "/";
}

}  // namespace tz::shell
