// A loopback stand-in for every outside provider, for tests: an HTTP server on 127.0.0.1 (ephemeral port)
// that answers from scripted replies and records every request it receives.
//
// Replies are queued per route: "METHOD /path", "/path" (any method) or "*" (any request), looked up in
// that order. Each request takes the first queued reply of the first route that has one; a route's sticky
// reply answers when its queue is empty. A request no scripted reply takes goes to the media fake
// (media_fake.hpp: image providers and their files); anything else is 404 with an error object.
//
// The same script can be set over HTTP (the standalone program):
//   POST /__fake/script   {"route": "/v1/chat/completions", "replies": [REPLY...], "sticky": REPLY}
//   GET  /__fake/requests [{"method","path","query","headers":[[name,value]...],"body"}...]
//   POST /__fake/reset    clears replies and the request log
// REPLY: {"status": 200, "headers": {"name": "value"}, "body": "text" | "json": VALUE,
//         "chunks": [{"data": "text", "delay_ms": 0}...] | "sse": ["payload"...] (each sent as "data:
//         X\n\n"), "chunk_delay_ms": 0, "head_delay_ms": 0, "reset": false, "redirect": "URL"}
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tz::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Chunk {
  std::string data;
  int delay_ms = 0;  // wait before this piece is sent
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // When not empty the body goes out in these pieces (chunked transfer), each after its own delay.
  std::vector<Chunk> chunks;
  int head_delay_ms = 0;  // wait before the answer head; a long one plays a server that never answers
  bool reset = false;     // break the connection after the pieces instead of ending the body

  // Builders for the usual shapes.
  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);
  // Each payload sent as its own piece "data: {payload}\n\n", `delay_ms` apart.
  static Reply sse(const std::vector<std::string>& payloads, int delay_ms = 0);
  // An Anthropic-style stream: "event: {type}\ndata: {payload}\n\n" per event, the type read from the
  // payload.
  static Reply anthropic_sse(const std::vector<std::string>& payloads, int delay_ms = 0);
  // `body` cut into pieces of `piece_size` bytes (split anywhere, also inside characters), `delay_ms` apart.
  static Reply split(int status, const std::string& body, std::size_t piece_size, int delay_ms = 0);
  static Reply redirect(int status, std::string location);
  // A Chat Completions answer / a Messages answer carrying `text`.
  static Reply openai_chat(std::string_view text);
  static Reply anthropic_chat(std::string_view text);

  Reply& header(std::string name, std::string value);
};

// A reply from its JSON form (see above); throws std::invalid_argument on a malformed script.
Reply reply_from_json(const nlohmann::ordered_json& v);

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, percent escapes kept
  std::string query;  // without "?"
  Headers headers;
  std::string body;
  // The first header of that name (case-insensitive); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

class MediaFake;

class FakeProvider {
 public:
  // Starts serving at once on 127.0.0.1 (port 0: an ephemeral one).
  explicit FakeProvider(int port = 0);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  std::string url(std::string_view path) const;

  void push(const std::string& route, Reply reply);
  void push_all(const std::string& route, std::vector<Reply> replies);
  void set_sticky(const std::string& route, Reply reply);

  // The image providers and the files they hand out.
  MediaFake& media();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Replies sent in pieces whose client went away before the last piece could be written (a reader that
  // gave the connection up early). Waits up to `timeout_ms` for the count to reach `at_least`.
  std::size_t streams_cut_short() const;
  bool wait_streams_cut_short(std::size_t at_least, int timeout_ms) const;
  void reset();

  // Stops serving and wakes every delayed reply (also done by the destructor).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tz::fake
