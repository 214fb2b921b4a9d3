// The program's HTTP server for loopback endpoints (the MCP host, `tz-dev serve`): routes, handlers and the
// one place that decides how connections are served. Every accepted connection gets a thread of its own (a
// long request never waits behind another), TCP_NODELAY (a reply is not held back waiting for the peer's
// acknowledgement), a listen backlog of 128 (a burst of callers is queued, not dropped), and every request
// pipelined on a kept-alive connection is answered in order. Range headers are never applied by the server:
// a handler that serves ranges answers them itself (see ServerResponse::send_answer). Answers are never
// compressed, whatever the client accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_serving.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
class DataSink;
}  // namespace httplib

namespace tz::http {

inline constexpr int kListenBacklog = 128;

// One incoming request as a handler sees it.
class ServerRequest {
 public:
  const std::string& method() const;
  // Percent-decoded, without the query.
  const std::string& path() const;
  // The n-th capture group of the route's pattern (0: the whole path).
  std::string match(std::size_t n) const;
  bool has_header(const std::string& name) const;
  // The first value of a header; empty when absent.
  std::string header(const std::string& name) const;
  // The first value of a header as the client sent it: only the blanks after the colon are dropped, blanks
  // at its end stay (header() trims them). Nothing when absent.
  std::optional<std::string> header_as_sent(std::string_view name) const;
  bool has_query(const std::string& name) const;
  std::string query(const std::string& name) const;
  // The whole body, already read, for routes without a body reader.
  const std::string& body() const;
  // Routes registered with a body reader: hands the body over in pieces (`receive` answers false to stop).
  // False when the body could not be read whole (too large, broken off, stopped); a body too large leaves
  // the response at status 413.
  bool read_body(const std::function<bool(const char* data, std::size_t size)>& receive) const;

  struct Parts;
  explicit ServerRequest(Parts& parts) : parts_(parts) {}

 private:
  Parts& parts_;
};

// Where a streamed body goes.
class BodySink {
 public:
  // False once the connection is gone.
  bool write(const char* data, std::size_t size);
  // Chunked bodies: the last chunk has been written.
  void done();

  explicit BodySink(httplib::DataSink& sink) : sink_(sink) {}

 private:
  httplib::DataSink& sink_;
};

class ServerResponse {
 public:
  int status() const;
  void set_status(int status);
  // Adds a header (Content-Type and Content-Length come from the body setters).
  void set_header(const std::string& name, const std::string& value);
  const std::string& body() const;
  void set_body(std::string body, const std::string& content_type);
  // A body of exactly `length` bytes made as the connection takes it: `produce(offset, length, sink)` writes
  // some of the bytes [offset, offset + length) and answers true, or answers false to break the answer off.
  // Not called for HEAD requests.
  using Producer = std::function<bool(std::uint64_t offset, std::uint64_t length, BodySink& sink)>;
  void set_body_producer(std::uint64_t length, const std::string& content_type, Producer produce);
  // A body of unknown length, sent chunked: `produce(sink)` is called until it calls sink.done() or answers
  // false; `finished` runs once the answer is over, however it ended.
  void set_chunked_body(const std::string& content_type, std::function<bool(BodySink& sink)> produce,
                        std::function<void()> finished = {});
  // Sends an answer of web_serving: status, headers, and the body or the file range it names, read piece by
  // piece through web::FileRangeReader. A range is sent exactly as the answer cut it.
  void send_answer(web::Answer answer);

  explicit ServerResponse(httplib::Response& res) : res_(res) {}

 private:
  httplib::Response& res_;
};

using RouteHandler = std::function<void(const ServerRequest&, ServerResponse&)>;
// Answers true when it has answered the request itself.
using RouteFilter = std::function<bool(const ServerRequest&, ServerResponse&)>;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes: `pattern` is a regular expression matched against the whole path; groups are
  // ServerRequest::match.
  Server& get(const std::string& pattern, RouteHandler handler);  // also answers HEAD
  Server& post(const std::string& pattern, RouteHandler handler);
  // A POST route whose handler reads the body itself with ServerRequest::read_body (nothing is buffered
  // first).
  Server& post_with_body_reader(const std::string& pattern, RouteHandler handler);
  Server& put(const std::string& pattern, RouteHandler handler);
  Server& patch(const std::string& pattern, RouteHandler handler);
  Server& del(const std::string& pattern, RouteHandler handler);
  Server& options(const std::string& pattern, RouteHandler handler);
  // Runs before routing; a request it answers goes no further (its body is not read).
  Server& set_pre_routing(RouteFilter filter);
  // Runs on every answer with an error status (4xx, 5xx) before it is sent, the server's own included.
  Server& set_error_handler(RouteFilter filter);
  // Bodies larger than this are refused with 413.
  Server& set_max_body_bytes(std::size_t bytes);

  // Binds `host` at `port` (0: a free port the system picks) and listens. Answers the port, or the system's
  // error text.
  std::expected<int, std::string> bind(const std::string& host, int port);
  int port() const;
  // Serves on the calling thread until stop(). False when the accept loop broke down on its own.
  bool serve();
  // Serves on a thread of its own until stop() (or destruction).
  void serve_in_background();
  bool is_running() const;
  // Stops accepting, closes the listener (served or not) and waits for the background thread. Connections
  // still open end after their current request.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tz::http
