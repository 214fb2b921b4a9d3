#include "platform/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_range.hpp"

namespace tz::http {

namespace {

// Requests on one kept-alive connection before the server asks the client to open a new one.
constexpr std::size_t kKeepAliveMaxRequests = 1000;
constexpr int kKeepAliveIdleSeconds = 5;
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
// How often an idle connection looks whether the server is stopping.
constexpr int kStopCheckMs = 50;

int poll_one(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r;
}

// One accepted connection. The server reads requests through it one after another, so bytes of the next
// request that arrived with this one stay in its buffer instead of being dropped with a per-request stream.
class Connection final : public httplib::Stream {
 public:
  explicit Connection(int sock) : sock_(sock), buf_(16 * 1024) {}

  bool is_readable() const override { return begin_ < end_ || poll_one(sock_, POLLIN, kReadTimeoutMs) > 0; }
  bool is_writable() const override { return poll_one(sock_, POLLOUT, kWriteTimeoutMs) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    const ssize_t n = read_some(ptr, size);
    if (n > 0 && in_head_) keep_head(ptr, static_cast<std::size_t>(n));
    return n;
  }

  // The request's head (request line and header lines) exactly as it came, kept while it is read: the
  // library hands header values on trimmed, and a caller that must see a value as sent reads it here.
  void begin_head() {
    head_.clear();
    in_head_ = true;
  }
  const std::string& head() const { return head_; }

  ssize_t read_some(char* ptr, size_t size) {
    if (size == 0) return 0;
    if (begin_ < end_) {
      const std::size_t n = std::min(size, end_ - begin_);
      std::memcpy(ptr, buf_.data() + begin_, n);
      begin_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    // Large reads (bodies) go straight to the caller; small ones (the line reader's) through the buffer.
    if (size >= buf_.size()) return receive(ptr, size);
    const ssize_t got = receive(buf_.data(), buf_.size());
    if (got <= 0) return got;
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    const std::size_t n = std::min(size, end_);
    std::memcpy(ptr, buf_.data(), n);
    begin_ = n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Waits until a next request has begun to arrive: true when bytes are buffered or readable, false when
  // the connection stayed idle too long or the server is stopping.
  bool await_request(const std::atomic<socket_t>& listener) const {
    if (begin_ < end_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kKeepAliveIdleSeconds);
    while (listener != INVALID_SOCKET) {
      const int r = poll_one(sock_, POLLIN, kStopCheckMs);
      if (r != 0) return r > 0;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
  }

  // Set while a request is handled when the connection cannot carry another request after it (a body
  // was left unread, so its bytes would be taken for the next request).
  bool close_after_answer = false;

 private:
  ssize_t receive(char* ptr, std::size_t size) {
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  template <class F>
  void address_of(F fn, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fn(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  void keep_head(const char* p, std::size_t n) {
    // The head ends at its empty line; the library refuses heads far shorter than this cap.
    static constexpr std::size_t kHeadCap = 64 * 1024;
    for (std::size_t i = 0; i < n && in_head_; ++i) {
      if (head_.size() < kHeadCap) head_ += p[i];
      if (head_.ends_with("\r\n\r\n") || head_.ends_with("\n\n")) in_head_ = false;
    }
  }

  int sock_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::string head_;
  bool in_head_ = false;
};

// The connection whose request this thread is handling.
thread_local Connection* current_connection = nullptr;

// Bytes that follow the headers and that the server will not read unless a handler does.
bool has_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// The server buffers the bodies of these methods before routing; others' bodies are left unread.
bool body_read_by_server(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

void close_after_answer(httplib::Response& res) {
  if (current_connection && !current_connection->close_after_answer) {
    current_connection->close_after_answer = true;
    res.set_header("Connection", "close");
  }
}

// One thread per connection: a long tool call or an open event stream never holds up another client.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++active_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
};

// Closes a connection after its last answer. Shutting the sending side first and reading what the client
// still sends lets the answer arrive: closing with unread bytes would reset the connection under it.
void close_gently(int sock, bool unread_input) {
  if (unread_input) {
    ::shutdown(sock, SHUT_WR);
    char sink[16 * 1024];
    std::size_t drained = 0;
    while (drained < (1u << 20) && poll_one(sock, POLLIN, 200) > 0) {
      const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

// ---- the server core: cpp-httplib with its connection handling replaced ----

class Core final : public httplib::Server {
 public:
  // Closes the listening socket whether or not the accept loop runs (the library closes it only from there).
  void close_listener() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }
  // The library listens with a backlog of 5; listening again on the bound socket sets ours.
  bool set_backlog(int backlog) {
    const socket_t sock = svr_sock_;
    return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection conn(sock);
    current_connection = &conn;
    bool ok = false;
    for (std::size_t served = 0; served < kKeepAliveMaxRequests && conn.await_request(svr_sock_); ++served) {
      const bool last = served + 1 == kKeepAliveMaxRequests;
      bool client_closes = false;
      conn.begin_head();
      // Ranges are the handlers' business: a handler that serves a range has already cut its body. Answers
      // go out as they are, never compressed: on loopback there is no bandwidth to save, and compressing a
      // reply of tens of megabytes (a long work's chapters) costs seconds, brotli's default level far more.
      ok = process_request(conn, last, client_closes, [](httplib::Request& req) {
        req.ranges.clear();
        req.headers.erase("Accept-Encoding");
      });
      if (!ok || client_closes || conn.close_after_answer) break;
    }
    current_connection = nullptr;
    close_gently(sock, conn.close_after_answer);
    return ok;
  }
};

// ---- ServerRequest ----

struct ServerRequest::Parts {
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader = nullptr;
  bool body_read = false;
};

const std::string& ServerRequest::method() const {
  return parts_.req.method;
}
const std::string& ServerRequest::path() const {
  return parts_.req.path;
}
std::string ServerRequest::match(std::size_t n) const {
  return n < parts_.req.matches.size() ? parts_.req.matches[n].str() : std::string();
}
bool ServerRequest::has_header(const std::string& name) const {
  return parts_.req.has_header(name);
}
std::string ServerRequest::header(const std::string& name) const {
  return parts_.req.get_header_value(name);
}
std::optional<std::string> ServerRequest::header_as_sent(std::string_view name) const {
  if (!current_connection) return std::nullopt;
  std::string_view head = current_connection->head();
  const std::size_t first = head.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  head.remove_prefix(first + 1);
  while (!head.empty()) {
    const std::size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    // The blanks between the colon and the value are the header's syntax; everything after them is the value.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}
bool ServerRequest::has_query(const std::string& name) const {
  return parts_.req.has_param(name);
}
std::string ServerRequest::query(const std::string& name) const {
  return parts_.req.get_param_value(name);
}
const std::string& ServerRequest::body() const {
  return parts_.req.body;
}

bool ServerRequest::read_body(const std::function<bool(const char*, std::size_t)>& receive) const {
  if (!parts_.reader) return receive(parts_.req.body.data(), parts_.req.body.size());
  if (parts_.body_read) return false;  // a body can be read once
  parts_.body_read = true;
  const bool whole =
      (*parts_.reader)([&](const char* data, std::size_t size) { return receive(data, size); });
  // What was not read would be taken for the next request.
  if (!whole) close_after_answer(parts_.res);
  return whole;
}

// ---- BodySink, ServerResponse ----

bool BodySink::write(const char* data, std::size_t size) {
  return sink_.write(data, size);
}
void BodySink::done() {
  sink_.done();
}

int ServerResponse::status() const {
  return res_.status;
}
void ServerResponse::set_status(int status) {
  res_.status = status;
}
void ServerResponse::set_header(const std::string& name, const std::string& value) {
  res_.set_header(name, value);
}
const std::string& ServerResponse::body() const {
  return res_.body;
}
void ServerResponse::set_body(std::string body, const std::string& content_type) {
  res_.body = std::move(body);
  res_.set_header("Content-Type", content_type);
}

void ServerResponse::set_body_producer(std::uint64_t length, const std::string& content_type,
                                       Producer produce) {
  // The server refuses a provided body of no bytes; an empty body is simply empty.
  if (length == 0) return set_body(std::string(), content_type);
  res_.set_content_provider(
      static_cast<std::size_t>(length), content_type,
      [produce = std::move(produce)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        BodySink out(sink);
        return produce(offset, length, out);
      });
}

void ServerResponse::set_chunked_body(const std::string& content_type, std::function<bool(BodySink&)> produce,
                                      std::function<void()> finished) {
  res_.set_chunked_content_provider(
      content_type,
      [produce = std::move(produce)](std::size_t, httplib::DataSink& sink) {
        BodySink out(sink);
        return produce(out);
      },
      [finished = std::move(finished)](bool) {
        if (finished) finished();
      });
}

void ServerResponse::send_answer(web::Answer answer) {
  res_.status = answer.status;
  std::string type = answer.header("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  for (const auto& [name, value] : answer.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") != 0 && strcasecmp(name.c_str(), "Content-Length") != 0) {
      res_.set_header(name, value);
    }
  }
  if (answer.file) {
    auto reader = web::FileRangeReader::open(*answer.file, answer.offset, answer.length);
    if (!reader) {
      res_.status = 404;
      set_body("not found", "text/plain; charset=utf-8");
      return;
    }
    auto shared = std::make_shared<web::FileRangeReader>(std::move(*reader));
    set_body_producer(
        answer.length, type, [shared](std::uint64_t offset, std::uint64_t length, BodySink& sink) {
          thread_local std::vector<char> piece(web::FileRangeReader::kPieceSize);
          const std::size_t n = shared->read_at(
              offset, piece.data(),
              static_cast<std::size_t>(std::min<std::uint64_t>(length, web::FileRangeReader::kPieceSize)));
          // A file that shrank since the answer was made ends the answer short.
          return n > 0 && sink.write(piece.data(), n);
        });
    return;
  }
  if (answer.body.empty() && answer.length > 0) {
    // A HEAD answer: the length of what a GET would send, and no body.
    set_body_producer(answer.length, type, [](std::uint64_t, std::uint64_t, BodySink&) { return false; });
    return;
  }
  set_body(std::move(answer.body), type);
}

// ---- Server ----

struct Server::Impl {
  Core core;
  int port = -1;
  std::thread background;
  std::atomic<bool> serving{false};
  std::size_t max_body_bytes = 0;

  template <class Register>
  void route(Register reg, RouteHandler handler) {
    reg([handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      ServerRequest::Parts parts{req, res};
      ServerRequest r(parts);
      ServerResponse w(res);
      handler(r, w);
    });
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  Core& core = impl_->core;
  core.new_task_queue = [] { return new ThreadPerConnection(); };
  core.set_tcp_nodelay(true);
  core.set_keep_alive_max_count(kKeepAliveMaxRequests);
  core.set_keep_alive_timeout(kKeepAliveIdleSeconds);
  // Bodies of methods the server does not read (a GET with a body) would be taken for the next request.
  core.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!body_read_by_server(req.method) && has_body(req)) close_after_answer(res);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

Server::~Server() {
  stop();
}

Server& Server::get(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Get(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}
Server& Server::post(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Post(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}
Server& Server::put(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Put(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}
Server& Server::patch(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Patch(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}
Server& Server::del(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Delete(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}
Server& Server::options(const std::string& pattern, RouteHandler handler) {
  impl_->route([&](auto fn) { impl_->core.Options(pattern, std::move(fn)); }, std::move(handler));
  return *this;
}

Server& Server::post_with_body_reader(const std::string& pattern, RouteHandler handler) {
  impl_->core.Post(pattern,
                   [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& reader) {
                     ServerRequest::Parts parts{req, res, &reader};
                     ServerRequest r(parts);
                     ServerResponse w(res);
                     handler(r, w);
                     // A body the handler did not read would be taken for the next request.
                     if (!parts.body_read && has_body(req)) close_after_answer(res);
                   });
  return *this;
}

Server& Server::set_pre_routing(RouteFilter filter) {
  impl_->core.set_pre_routing_handler(
      [filter = std::move(filter)](const httplib::Request& req, httplib::Response& res) {
        if (!body_read_by_server(req.method) && has_body(req)) close_after_answer(res);
        ServerRequest::Parts parts{req, res};
        ServerRequest r(parts);
        ServerResponse w(res);
        if (!filter(r, w)) return httplib::Server::HandlerResponse::Unhandled;
        // The body of a request answered here is never read.
        if (has_body(req)) close_after_answer(res);
        return httplib::Server::HandlerResponse::Handled;
      });
  return *this;
}

Server& Server::set_error_handler(RouteFilter filter) {
  impl_->core.set_error_handler(httplib::Server::HandlerWithResponse(
      [filter = std::move(filter)](const httplib::Request& req, httplib::Response& res) {
        ServerRequest::Parts parts{req, res};
        ServerRequest r(parts);
        ServerResponse w(res);
        return filter(r, w) ? httplib::Server::HandlerResponse::Handled
                            : httplib::Server::HandlerResponse::Unhandled;
      }));
  return *this;
}

Server& Server::set_max_body_bytes(std::size_t bytes) {
  impl_->max_body_bytes = bytes;
  impl_->core.set_payload_max_length(bytes);
  return *this;
}

std::expected<int, std::string> Server::bind(const std::string& host, int port) {
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = impl_->core.bind_to_any_port(host);
  } else if (impl_->core.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) {
    const int err = errno;
    return std::unexpected(std::string(err ? std::strerror(err) : "no port could be bound"));
  }
  if (!impl_->core.set_backlog(kListenBacklog)) {
    const int err = errno;
    impl_->core.close_listener();
    return std::unexpected(std::string(std::strerror(err)));
  }
  impl_->port = bound;
  return bound;
}

int Server::port() const {
  return impl_->port;
}

bool Server::serve() {
  impl_->serving.store(true);
  const bool clean = impl_->core.listen_after_bind();
  impl_->serving.store(false);
  return clean;
}

void Server::serve_in_background() {
  // The socket is already listening, so connections made before the loop starts wait in its backlog.
  impl_->background = std::thread([this] { (void)serve(); });
}

bool Server::is_running() const {
  return impl_->core.is_running();
}

void Server::stop() {
  if (!impl_) return;
  impl_->core.stop();
  impl_->core.close_listener();
  if (impl_->background.joinable()) impl_->background.join();
}

}  // namespace tz::http
