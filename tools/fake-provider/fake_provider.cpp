#include "fake_provider.hpp"

#include "media_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace tz::fake {

namespace {

// The casts matter: tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Parsing is set not to throw, so a payload such as [DONE] that is not JSON gets "message", the
// default event name of server-sent events.
std::string sse_type_of(const std::string& payload) {
  auto v = nlohmann::json::parse(payload, nullptr, false);
  if (!v.is_discarded() && v.is_object() && v.contains("type") && v["type"].is_string())
    return v["type"].get<std::string>();
  return "message";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Times in the request log count from the program's start.
const auto kProgramStart = std::chrono::steady_clock::now();

using OJ = nlohmann::ordered_json;

// Writes compact JSON on one line, which both an event's data line and the request log rely on.
// Bytes that are not valid UTF-8 are replaced, where the default would throw.
std::string dump(const OJ& v) {
  return v.dump(-1, ' ', false, OJ::error_handler_t::replace);
}

OJ openai_error(int status, const std::string& message) {
  return {
      {"error", {{"message", message}, {"type", status >= 500 ? "server_error" : "invalid_request_error"}}}};
}

OJ anthropic_error(int status, const std::string& message) {
  // 529 has to be tested before the general case of 500 and above, or it would come out as
  // "api_error".
  const char* type = status == 401   ? "authentication_error"
                     : status == 429 ? "rate_limit_error"
                     : status == 529 ? "overloaded_error"
                     : status >= 500 ? "api_error"
                                     : "invalid_request_error";
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

}  // namespace

// Splits by UTF-8 code points, n to a piece, and the pieces joined give the text back. With n = 2,
// "a🔴b" gives a first piece of five bytes and then "b". An empty text gives no pieces.
std::vector<std::string> split_characters(std::string_view text, std::size_t n) {
  std::vector<std::string> out;
  // With n = 0 the inner loop would never move i, and the outer one would not end.
  if (n == 0) n = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) {
      // Continuation bytes have 10 as their top two bits, which the mask 0xC0 and the value 0x80
      // test for. Other bytes start a new character, so invalid bytes still move forward one at a
      // time.
      ++i;  // the lead byte, then its continuation bytes
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Turns a scripted chat reply into a plain one with body or chunks ready to send. reply.chat must
// be set, since it is dereferenced unchecked; the result has none, and its delays come from the
// script's gap_ms.
Reply shape_chat_reply(const Reply& reply, bool anthropic, bool stream) {
  const ChatScript& c = *reply.chat;
  Reply r;
  r.status = reply.status;
  r.headers = reply.headers;
  // A message makes an error answer whatever the status, and a status other than 200 does so
  // without a message. Streaming plays no part here: the error goes out the same way for both
  // kinds of request.
  if (c.message || reply.status != 200) {
    // An error answer: the style's error body, or whatever body the script gave.
    if (c.message) {
      r.body = dump(anthropic ? anthropic_error(reply.status, *c.message)
                              : openai_error(reply.status, *c.message));
      // This goes after the copied headers, and answer() keeps the last Content-Type it meets, so
      // the JSON type wins over a scripted one.
      r.headers.emplace_back("Content-Type", "application/json");
    } else {
      r.body = reply.body;
      r.chunks = reply.chunks;
    }
    // With no pieces to space out, the gap becomes a single wait before the answer starts. The
    // whole reply further down does the same.
    r.head_delay_ms = c.gap_ms;
    r.reset = c.drop;
    return r;
  }
  if (!stream) {
    const std::string text = joined(c.pieces);
    Reply whole = anthropic ? Reply::anthropic_chat(text) : Reply::openai_chat(text);
    if (c.cut_at_limit) {
      // The builder always writes the normal stop reason, so the finished body is parsed again and
      // that one field replaced. The ordered type keeps the other keys in place.
      auto v = OJ::parse(whole.body);
      if (anthropic)
        v["stop_reason"] = "max_tokens";
      else
        v["choices"][0]["finish_reason"] = "length";
      whole.body = dump(v);
    }
    r.headers.insert(r.headers.end(), whole.headers.begin(), whole.headers.end());
    r.head_delay_ms = c.gap_ms;
    // The cut is at half the byte count, so a body of 101 bytes sends 50. It goes out as a chunk
    // because a reset needs the chunked path, where the closing chunk can be left out.
    if (c.drop) {
      // Half the body, then the connection breaks.
      r.chunks.push_back({whole.body.substr(0, whole.body.size() / 2), 0});
      r.reset = true;
    } else {
      r.body = std::move(whole.body);
    }
    return r;
  }
  r.headers.emplace_back("Content-Type", "text/event-stream");
  // Adds one event. The Anthropic style names the payload's type on an "event:" line as well, so
  // each of its payloads needs a "type" string. The delay is waited before the event is written,
  // not after it.
  auto event = [&](const OJ& payload, int delay) {
    std::string line = anthropic ? "event: " + payload["type"].get<std::string>() + "\n" : std::string();
    r.chunks.push_back({line + "data: " + dump(payload) + "\n\n", delay});
  };
  // Both styles send one event per piece, but only the Anthropic one opens with a message and a
  // content block. Those framing events have no delay, so gap_ms is spent on text alone.
  if (anthropic) {
    event({{"type", "message_start"},
           {"message",
            {{"id", "msg_fake"},
             {"type", "message"},
             {"role", "assistant"},
             {"content", OJ::array()},
             {"stop_reason", nullptr}}}},
          0);
    event(
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
        0);
    for (const auto& p : c.pieces)
      event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", p}}}},
            c.gap_ms);
  } else {
    for (const auto& p : c.pieces)
      event(
          {{"id", "chatcmpl-fake"},
           {"object", "chat.completion.chunk"},
           {"choices", OJ::array({{{"index", 0}, {"delta", {{"content", p}}}, {"finish_reason", nullptr}}})}},
          c.gap_ms);
  }
  // The pieces are already in the list, so a dropped stream delivers all its text and lacks only
  // the stop reason and the end mark.
  if (c.drop) {
    r.reset = true;
    return r;
  }
  if (anthropic) {
    event({{"type", "content_block_stop"}, {"index", 0}}, 0);
    event(
        {{"type", "message_delta"}, {"delta", {{"stop_reason", c.cut_at_limit ? "max_tokens" : "end_turn"}}}},
        0);
    event({{"type", "message_stop"}}, 0);
  } else {
    // The finish reason comes in a chunk of its own with an empty delta, as the text chunks before
    // it carry null there.
    event({{"id", "chatcmpl-fake"},
           {"object", "chat.completion.chunk"},
           {"choices", OJ::array({{{"index", 0},
                                   {"delta", OJ::object()},
                                   {"finish_reason", c.cut_at_limit ? "length" : "stop"}}})}},
          0);
    // The end mark is not JSON, so it bypasses event() and is written as raw text.
    r.chunks.push_back({"data: [DONE]\n\n", 0});
  }
  return r;
}

// ---- replies ----

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

// Each payload gets a single "data: " prefix, so it has to be one line. The status stays at the
// default of Reply.
Reply Reply::sse(const std::vector<std::string>& payloads, int delay_ms) {
  Reply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  for (const auto& p : payloads) r.chunks.push_back({"data: " + p + "\n\n", delay_ms});
  return r;
}

// Like sse(), with an event line taken from each payload's own "type".
Reply Reply::anthropic_sse(const std::vector<std::string>& payloads, int delay_ms) {
  Reply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  for (const auto& p : payloads)
    r.chunks.push_back({"event: " + sse_type_of(p) + "\ndata: " + p + "\n\n", delay_ms});
  return r;
}

// Cuts by bytes, not characters, so a piece may end inside a UTF-8 character. "hello" with size 2
// goes out as "he", "ll" and "o". An empty body gives no chunks, and answer() then sends an empty
// body whole.
Reply Reply::split(int status, const std::string& body, std::size_t piece_size, int delay_ms) {
  Reply r;
  r.status = status;
  // A step of 0 would keep the loop below at the same place for ever.
  if (piece_size == 0) piece_size = 1;
  for (std::size_t i = 0; i < body.size(); i += piece_size)
    r.chunks.push_back({body.substr(i, piece_size), delay_ms});
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::openai_chat(std::string_view text) {
  nlohmann::ordered_json j = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"choices",
       nlohmann::ordered_json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", std::string(text)}}},
                                       {"finish_reason", "stop"}}})}};
  return json(200, j.dump());
}

Reply Reply::anthropic_chat(std::string_view text) {
  nlohmann::ordered_json j = {
      {"id", "msg_fake"},
      {"type", "message"},
      {"role", "assistant"},
      {"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", std::string(text)}}})},
      {"stop_reason", "end_turn"}};
  return json(200, j.dump());
}

// Holds only the pieces, with no body or Content-Type yet, so one reply can answer either style,
// streamed or whole.
Reply Reply::chat_text(std::string_view text) {
  Reply r;
  r.chat.emplace();
  r.chat->pieces = split_characters(text, 4);
  return r;
}

// The pieces are sent with exactly these boundaries, for when the place of a break in the text
// matters.
Reply Reply::chat_pieces(std::vector<std::string> pieces) {
  Reply r;
  r.chat.emplace();
  r.chat->pieces = std::move(pieces);
  return r;
}

// It is the message that marks the reply as an error; shape_chat_reply builds the body around it
// in the caller's style.
Reply Reply::chat_error(int status, std::string message) {
  Reply r;
  r.status = status;
  r.chat.emplace();
  r.chat->message = std::move(message);
  return r;
}

// This and the next two setters create the chat part if there is none, which makes a plain reply a
// chat reply. At status 200 its own body and chunks are then no longer what is sent.
Reply& Reply::gap(int ms) {
  if (!chat) chat.emplace();
  chat->gap_ms = ms;
  return *this;
}

Reply& Reply::cut_at_limit() {
  if (!chat) chat.emplace();
  chat->cut_at_limit = true;
  return *this;
}

Reply& Reply::dropped() {
  if (!chat) chat.emplace();
  chat->drop = true;
  return *this;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Builds a reply from its file form. The checks here throw invalid_argument, while wrong types
// elsewhere throw the JSON library's exceptions, so a caller should catch std::exception to get
// both.
Reply reply_from_json(const nlohmann::ordered_json& v) {
  if (!v.is_object()) throw std::invalid_argument("a reply must be an object");
  Reply r;
  // A missing key gives the fallback, but a key with another type is an error: 5.0 or "5" is
  // refused, not converted.
  auto int_of = [&](const char* key, int fallback) {
    if (!v.contains(key)) return fallback;
    if (!v[key].is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
    return v[key].get<int>();
  };
  r.status = int_of("status", 200);
  r.head_delay_ms = int_of("head_delay_ms", 0);
  const int chunk_delay = int_of("chunk_delay_ms", 0);
  if (v.contains("headers")) {
    const auto& h = v["headers"];
    if (h.is_object()) {
      for (const auto& [k, val] : h.items()) r.headers.emplace_back(k, val.get<std::string>());
    } else if (h.is_array()) {
      for (const auto& pair : h)
        r.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    } else {
      throw std::invalid_argument("headers must be an object or a list of pairs");
    }
  }
  // The JSON type is added only when the script named no Content-Type in any letter case; headers
  // are read before this for that reason.
  if (v.contains("json")) {
    r.body = v["json"].dump();
    if (std::none_of(r.headers.begin(), r.headers.end(),
                     [](auto& p) { return iequals(p.first, "content-type"); }))
      r.headers.emplace_back("Content-Type", "application/json");
  }
  // "body" is read after "json" and replaces its text, while the Content-Type added above stays.
  if (v.contains("body")) r.body = v["body"].get<std::string>();
  if (v.contains("chunks")) {
    // A plain string waits the common chunk_delay_ms, and an object may set its own. With a common
    // delay of 20, an object with "delay_ms": 0 goes out at once.
    for (const auto& c : v["chunks"]) {
      if (c.is_string())
        r.chunks.push_back({c.get<std::string>(), chunk_delay});
      else
        r.chunks.push_back({c.at("data").get<std::string>(), c.value("delay_ms", chunk_delay)});
    }
  }
  if (v.contains("sse")) {
    for (const auto& p : v["sse"])
      r.chunks.push_back({"data: " + p.get<std::string>() + "\n\n", chunk_delay});
  }
  if (v.contains("redirect")) {
    r.headers.emplace_back("Location", v["redirect"].get<std::string>());
    // 302 is only the default: a status given in the script is kept.
    if (!v.contains("status")) r.status = 302;
  }
  r.reset = v.value("reset", false);
  // Any one of these keys makes it a chat reply. A status alone does not, so {"status":429} is a
  // plain answer with an empty body.
  const bool chat_shape = v.contains("text") || v.contains("pieces") || v.contains("message") ||
                          v.contains("finish") || v.contains("drop") || v.contains("gap_ms");
  if (chat_shape) {
    if (v.contains("text") && v.contains("pieces"))
      throw std::invalid_argument("give text or pieces, not both");
    ChatScript c;
    if (v.contains("text")) {
      if (!v["text"].is_string()) throw std::invalid_argument("text must be a string");
      c.pieces = split_characters(v["text"].get<std::string>(), 4);
    }
    if (v.contains("pieces")) {
      if (!v["pieces"].is_array()) throw std::invalid_argument("pieces must be a list of strings");
      for (const auto& p : v["pieces"]) {
        if (!p.is_string()) throw std::invalid_argument("pieces must be a list of strings");
        c.pieces.push_back(p.get<std::string>());
      }
    }
    c.gap_ms = int_of("gap_ms", 0);
    // "length" is the only accepted value; a normal ending is what a script gets by leaving the
    // key out.
    if (v.contains("finish")) {
      if (v["finish"] != "length") throw std::invalid_argument("finish must be \"length\"");
      c.cut_at_limit = true;
    }
    if (v.contains("drop")) {
      if (!v["drop"].is_boolean()) throw std::invalid_argument("drop must be true or false");
      c.drop = v["drop"].get<bool>();
    }
    if (v.contains("message")) {
      if (!v["message"].is_string()) throw std::invalid_argument("message must be a string");
      c.message = v["message"].get<std::string>();
    }
    r.chat = std::move(c);
  }
  return r;
}

// Gives the first header of that name in any letter case, or nothing when it was not sent.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// ---- the server ----

struct FakeProvider::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the members below that both server threads and callers change, and pairs with `wake`.
  mutable std::mutex mutex;
  std::condition_variable wake;  // delayed replies wait on it so stop() ends them at once
  bool stopping = false;
  // Replies that are used once, in order, by route. A route is "METHOD path", a path alone, or
  // "*".
  std::map<std::string, std::deque<Reply>> queues;
  // Replies that are given again and again once the queue of the same route is empty.
  std::map<std::string, Reply> sticky;
  std::vector<RecordedRequest> log;
  std::size_t cut_short = 0;
  MediaFake media;
  // Unset and empty differ: unset leaves chat paths to the routes, while empty means a script was
  // given and is used up.
  std::optional<std::deque<Reply>> chat_script;
  std::ofstream request_log;

  static bool chat_path(const std::string& method, const std::string& path) {
    return ends_with(path, "/chat/completions") || ends_with(path, "/messages") ||
           (method == "GET" && ends_with(path, "/models"));
  }

  // The log line of one request: the path as sent (percent-encoding kept), headers by lower-case name.
  void write_log_line(const httplib::Request& req) {
    const auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - kProgramStart)
                           .count();
    // Without a query q is npos, and substr(0, npos) then takes the whole target as the path.
    const auto q = req.target.find('?');
    OJ headers = OJ::object();
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      std::string name = k;
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A header may be sent more than once, and names that differ only in case meet here after
      // lowering. X-A: 1 and x-a: 2 become "1, 2".
      if (headers.contains(name))
        headers[name] = headers[name].get<std::string>() + ", " + v;
      else
        headers[name] = v;
    }
    OJ line = {{"method", req.method},
               {"path", req.target.substr(0, q)},
               {"query", q == std::string::npos ? std::string() : req.target.substr(q + 1)},
               {"headers", headers},
               {"body", req.body},
               {"at_ms", at_ms}};
    request_log << dump(line) << '\n';
    // The flush lets a reader of the file see the request while its answer is still held back.
    request_log.flush();
  }

  // Waits `ms`; false when the server is stopping.
  bool pause(int ms) {
    // The caller must not hold the mutex, since it is locked here and released only while waiting.
    // The wait returns the value of `stopping`, so running out of time gives true and a stop gives
    // false at once.
    if (ms <= 0) return true;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  // Picks the scripted reply for a request and uses it up, unless it is a sticky one. No value
  // means that neither script nor route matched.
  std::optional<Reply> take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    if (chat_script && chat_path(method, path)) {
      if (chat_script->empty()) {
        Reply spent = Reply::json(418, dump(openai_error(418, "fake-provider: the script is used up")));
        return spent;
      }
      Reply r = std::move(chat_script->front());
      chat_script->pop_front();
      return r;
    }
    // The most specific route comes first, and each route is tried in full before the next. A
    // sticky reply on "/v1/models" therefore wins over one queued under "*".
    for (const std::string& route : {method + " " + path, path, std::string("*")}) {
      auto q = queues.find(route);
      if (q != queues.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      auto s = sticky.find(route);
      if (s != sticky.end()) return s->second;
    }
    return std::nullopt;
  }

  // Keeps the path and query as sent, percent-encoding included, by cutting the raw target at the
  // first question mark.
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    const auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these bookkeeping entries itself; they were never sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    {
      // The file and the list are written under one lock, so both hold the requests in the same
      // order.
      std::lock_guard lock(mutex);
      if (request_log.is_open()) write_log_line(req);
      log.push_back(std::move(r));
    }
    wake.notify_all();
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    // Recording comes before any delay, so a caller can see a request whose answer has not
    // started.
    record(req);
    // Routes are matched against httplib's decoded path without the query, so a request for /a%20b
    // is scripted as "/a b". The media fake below gets the raw target instead.
    auto reply = take(req.method, req.path);
    if (!reply) {
      reply = media.answer(req.method, req.target, req.body, "http://127.0.0.1:" + std::to_string(port));
    }
    if (!reply) {
      res.status = 404;
      nlohmann::json err = {{"error", {{"message", "no scripted reply for " + req.method + " " + req.path}}}};
      res.set_content(err.dump(), "application/json");
      return;
    }
    if (reply->chat) {
      const bool anthropic = ends_with(req.path, "/messages");
      // A body that is not JSON does not throw and counts as not streaming. Only a literal true in
      // "stream" asks for a stream.
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      const bool stream = body.is_object() && body.contains("stream") && body["stream"] == true;
      reply = shape_chat_reply(*reply, anthropic, stream);
    }
    if (!pause(reply->head_delay_ms)) {
      res.status = 503;
      return;
    }
    res.status = reply->status;
    std::string content_type = "text/plain";
    for (const auto& [k, v] : reply->headers) {
      // The content type is held apart because httplib takes it together with the body; setting it
      // as a header too would send it twice. With several given, the last one counts.
      if (iequals(k, "content-type"))
        content_type = v;
      else
        res.set_header(k, v);
    }
    // A reset cannot be done with a fixed body, so even a reply without chunks goes on to the
    // chunked path when it has one.
    if (reply->chunks.empty() && !reply->reset) {
      res.set_content(reply->body, content_type);
      return;
    }
    // httplib calls the provider after this function has returned, when `reply` is gone, so the
    // callback shares ownership of its own copy.
    auto chunks = std::make_shared<std::vector<Chunk>>(reply->chunks);
    if (chunks->empty() && !reply->body.empty()) chunks->push_back({reply->body, 0});
    const bool reset = reply->reset;
    res.set_chunked_content_provider(content_type, [this, chunks, reset](size_t, httplib::DataSink& sink) {
      for (const auto& c : *chunks) {
        if (!pause(c.delay_ms)) return false;
        // A failed write means that the reader has closed the connection. Only this counts as cut
        // short; a scripted reset or a stopping server does not.
        if (!sink.write(c.data.data(), c.data.size())) {
          {
            std::lock_guard lock(mutex);
            ++cut_short;
          }
          wake.notify_all();
          return false;
        }
      }
      if (reset) return false;  // the connection is dropped without the closing chunk
      // Sends the closing chunk that tells the reader the body is complete.
      sink.done();
      return true;
    });
  }

  nlohmann::ordered_json requests_json() {
    std::lock_guard lock(mutex);
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : log) {
      auto headers = nlohmann::ordered_json::array();
      // Headers are written as pairs, not as an object, so repeated names and their order survive.
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      out.push_back({{"method", r.method},
                     {"path", r.path},
                     {"query", r.query},
                     {"headers", headers},
                     {"body", r.body}});
    }
    return out;
  }
};

FakeProvider::FakeProvider(int port) : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  auto& svr = im->server;
  // A delayed reply keeps its thread for the whole wait, so up to 32 can be held at once. httplib
  // takes ownership of the pool.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle connection also occupies a thread, and gives it back after two seconds.
  svr.set_keep_alive_timeout(2);
  svr.set_payload_max_length(64 * 1024 * 1024);
  // Replies go out in many small pieces: without this each waits on the reader's delayed acknowledgement.
  svr.set_tcp_nodelay(true);

  svr.Post("/__fake/script", [im](const httplib::Request& req, httplib::Response& res) {
    try {
      auto v = nlohmann::ordered_json::parse(req.body);
      const std::string route = v.value("route", std::string("*"));
      // The lock covers queues and sticky together, so no request is answered between the two
      // changes.
      std::lock_guard lock(im->mutex);
      if (v.contains("replies"))
        for (const auto& r : v["replies"]) im->queues[route].push_back(reply_from_json(r));
      if (v.contains("sticky")) im->sticky[route] = reply_from_json(v["sticky"]);
      res.set_content("{}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", {{"message", e.what()}}}}.dump(), "application/json");
    }
  });
  svr.Get("/__fake/requests", [im](const httplib::Request&, httplib::Response& res) {
    res.set_content(im->requests_json().dump(), "application/json");
  });
  // How many answers the reader stopped taking before their end (a stopped stream closes its connection).
  svr.Get("/__fake/stats", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"streams_cut_short", streams_cut_short()}}.dump(), "application/json");
  });
  svr.Post("/__fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    res.set_content("{}", "application/json");
  });

  // httplib tries handlers in the order they were added, so these patterns must come after the
  // control routes or they would swallow them. Control requests never reach answer() and so are
  // not recorded.
  auto any = [im](const httplib::Request& req, httplib::Response& res) { im->answer(req, res); };
  svr.Get(".*", any);
  svr.Post(".*", any);
  svr.Put(".*", any);
  svr.Patch(".*", any);
  svr.Delete(".*", any);
  svr.Options(".*", any);

  // Port 0 asks the system for any free port. A failed bind ends as a number below 1 either way,
  // and the throw happens before the thread exists, so there is nothing to join.
  if (port == 0) {
    im->port = svr.bind_to_any_port("127.0.0.1");
  } else {
    im->port = svr.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (im->port <= 0) throw std::runtime_error("fake-provider: cannot listen on 127.0.0.1");
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop has started.
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider() {
  stop();
}

// The order matters: the flag is set under the lock so that no waiter misses it, and the wake-up
// ends delayed replies that would otherwise hold up the join. A second call, such as the
// destructor's after an explicit stop, finds no thread to join. The flag is never cleared, so a
// stopped server does not start again.
void FakeProvider::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeProvider::port() const {
  return impl_->port;
}
std::string FakeProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
std::string FakeProvider::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void FakeProvider::push(const std::string& route, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queues[route].push_back(std::move(reply));
}

// One lock covers the whole list, so a request cannot arrive between two of its replies.
void FakeProvider::push_all(const std::string& route, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  for (auto& r : replies) impl_->queues[route].push_back(std::move(r));
}

// Replaces an earlier sticky reply of the route; replies queued there are still used first.
void FakeProvider::set_sticky(const std::string& route, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->sticky[route] = std::move(reply);
}

MediaFake& FakeProvider::media() {
  return impl_->media;
}

// Replaces what is left of an earlier script. An empty list is still a script, and gives 418 to
// each chat request.
void FakeProvider::set_chat_script(std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->chat_script.emplace(std::make_move_iterator(replies.begin()),
                             std::make_move_iterator(replies.end()));
}

// Empties an existing file at that path, and throws if it cannot be opened for writing.
void FakeProvider::set_request_log(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->request_log = std::ofstream(path, std::ios::binary | std::ios::trunc);
  if (!impl_->request_log) throw std::runtime_error("fake-provider: cannot write " + path);
}

// Returns a copy, so the caller can read it without the lock while further requests come in.
std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeProvider::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

std::size_t FakeProvider::streams_cut_short() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cut_short;
}

// Returns true at once if the count is already reached, and false when the time runs out first.
bool FakeProvider::wait_streams_cut_short(std::size_t at_least, int timeout_ms) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->wake.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->cut_short >= at_least; });
}

// Requests are counted before they are answered, so true does not mean that the answers have gone
// out.
bool FakeProvider::wait_requests(std::size_t at_least, int timeout_ms) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->wake.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->log.size() >= at_least; });
}

// Clears the routes, the recorded requests, the count and the media fake. The chat script and the
// open request log file stay as they were set.
void FakeProvider::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->cut_short = 0;
  impl_->queues.clear();
  impl_->sticky.clear();
  impl_->log.clear();
  impl_->media.reset();
}

}  // namespace tz::fake
