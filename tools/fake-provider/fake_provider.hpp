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
//   GET  /__fake/stats    {"streams_cut_short": N}: answers whose reader closed the connection before their end
//   POST /__fake/reset    clears replies and the request log
// REPLY: {"status": 200, "headers": {"name": "value"}, "body": "text" | "json": VALUE,
//         "chunks": [{"data": "text", "delay_ms": 0}...] | "sse": ["payload"...] (each sent as "data:
//         X\n\n"), "chunk_delay_ms": 0, "head_delay_ms": 0, "reset": false, "redirect": "URL"}
//
// A chat reply is written once and answered in the style the request asks for: Anthropic when the path ends
// in "/messages", else Chat Completions; as server-sent events when the request body has "stream": true
// (one event per piece), else one completion:
//   {"text": "..." (streamed in pieces of 4 characters) | "pieces": ["..."...], "gap_ms": 0 (before each
//    piece), "finish": "length" (cut at the output limit), "drop": true (connection closed mid-body),
//    "status": 200, "message": "..." (the style's error body)}
//
// The program's file form: `--script FILE` holds a JSON array of replies; every request to
// .../chat/completions,
// .../messages or GET .../models takes the next one (418 once they are used up). `--log FILE` gets one JSON
// line per request, written before it is answered: {"method","path","query","headers":{lower-case name:
// value},"body","at_ms"}.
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

// A chat answer still to be shaped by the request it answers (see above).
struct ChatScript {
  std::vector<std::string> pieces;
  int gap_ms = 0;
  bool cut_at_limit = false;           // finish_reason "length" / stop_reason "max_tokens"
  bool drop = false;                   // the connection breaks before the answer is complete
  std::optional<std::string> message;  // an error answer: the style's error body with this message
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // When not empty the body goes out in these pieces (chunked transfer), each after its own delay.
  std::vector<Chunk> chunks;
  int head_delay_ms = 0;  // wait before the answer head; a long one plays a server that never answers
  bool reset = false;     // break the connection after the pieces instead of ending the body
  std::optional<ChatScript> chat;  // set: the answer is shaped at request time from this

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

  // Chat replies in either style (see above): `text` goes out in pieces of 4 characters when streamed.
  static Reply chat_text(std::string_view text);
  static Reply chat_pieces(std::vector<std::string> pieces);
  static Reply chat_error(int status, std::string message);
  Reply& gap(int ms);     // chat: wait before each piece
  Reply& cut_at_limit();  // chat: the answer stops at the output limit
  Reply& dropped();       // chat: the connection breaks mid-body

  Reply& header(std::string name, std::string value);
};

// The concrete answer of a chat reply for one request.
Reply shape_chat_reply(const Reply& reply, bool anthropic, bool stream);
// `text` in pieces of `n` characters (UTF-8 code points; a malformed byte counts as one).
std::vector<std::string> split_characters(std::string_view text, std::size_t n);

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
  // Every request to .../chat/completions, .../messages or GET .../models takes the next of these replies,
  // ahead of any route; once they are used up such requests get 418.
  void set_chat_script(std::vector<Reply> replies);
  // One JSON line per request appended to this file before the request is answered.
  void set_request_log(const std::string& path);

  // The image providers and the files they hand out.
  MediaFake& media();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least this many requests have arrived; false when the time ran out first.
  bool wait_requests(std::size_t at_least, int timeout_ms) const;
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
