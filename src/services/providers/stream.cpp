#include "services/providers/stream.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/chat_chunk.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// The OpenAI-style chunk, read strictly: a line that does not fit is passed over, never fatal.
struct StreamDelta {
  std::optional<std::string> content;
};
struct StreamChoice {
  StreamDelta delta;
};
struct StreamChunk {
  std::vector<StreamChoice> choices;
};

json::Read<StreamDelta> read_stream_delta(const json::Value& v) {
  json::ObjectReader r(v, "StreamDelta", {"content"});
  StreamDelta d;
  d.content = r.opt<std::string>("content");
  return r.finish(std::move(d));
}

json::Read<StreamChoice> read_stream_choice(const json::Value& v) {
  json::ObjectReader r(v, "StreamChoice", {"delta"});
  StreamChoice c;
  c.delta = r.req<StreamDelta>("delta", read_stream_delta);
  return r.finish(std::move(c));
}

json::Read<StreamChunk> read_stream_chunk(const json::Value& v) {
  json::ObjectReader r(v, "StreamChunk", {"choices"});
  StreamChunk c;
  c.choices = r.req<std::vector<StreamChoice>>("choices", json::list_of<StreamChoice>(read_stream_choice));
  return r.finish(std::move(c));
}

constexpr std::string_view kDataPrefix = "data:";

}  // namespace

std::optional<std::string> read_openai_piece_strictly(std::string_view payload) {
  auto v = json::parse(payload);
  if (!v) return std::nullopt;
  auto chunk = read_stream_chunk(*v);
  if (!chunk || chunk->choices.empty()) return std::nullopt;
  std::optional<std::string>& content = chunk->choices.front().delta.content;
  if (!content || content->empty()) return std::nullopt;
  return std::move(*content);
}

StreamLineReader::StreamLineReader(bool anthropic, DeltaHandler on_delta, StreamLimits limits)
    : anthropic_(anthropic), on_delta_(std::move(on_delta)), limits_(limits) {}

bool StreamLineReader::feed(std::string_view piece) {
  if (ended_) return false;
  // The bytes already waiting hold no line break: only the new piece needs searching, so a long line
  // arriving in many small pieces is not scanned again and again.
  std::size_t search = buffer_.size();
  buffer_.append(piece);
  std::size_t start = 0;
  while (!ended_) {
    const std::size_t nl = buffer_.find('\n', search);
    if (nl == std::string::npos) break;
    if (nl - start > limits_.line) {
      fail_decode(fmt::format("event line longer than {} bytes", limits_.line));
      break;
    }
    handle_line(std::string_view(buffer_).substr(start, nl - start));
    start = nl + 1;
    search = start;
  }
  if (!ended_ && buffer_.size() - start > limits_.line)
    fail_decode(fmt::format("event line longer than {} bytes", limits_.line));
  // Consumed lines go in one step, so a piece holding many lines costs one move of the rest.
  if (ended_)
    buffer_.clear();
  else
    buffer_.erase(0, start);
  return !ended_;
}

void StreamLineReader::handle_line(std::string_view raw) {
  // Lines are nearly always valid already: only a broken one is copied to be repaired.
  std::string decoded;
  std::string_view line = raw;
  if (!utf8::is_valid(raw)) {
    decoded = utf8::to_valid_lossy(raw);
    line = decoded;
  }
  line = utf8::trim(line);
  if (!line.starts_with(kDataPrefix)) return;  // blank lines, "event:" lines, ":" comments
  line = utf8::trim(line.substr(kDataPrefix.size()));
  if (line.empty()) return;
  if (anthropic_)
    handle_anthropic(line);
  else
    handle_openai(line);
}

void StreamLineReader::handle_openai(std::string_view payload) {
  if (payload == "[DONE]") {
    ended_ = true;
    return;
  }
  // Almost every chunk has the plain shape, read without building a tree; the strict reading below decides
  // about the rest.
  if (auto plain = chat_chunk::read_plain(payload)) {
    if (!plain->text.empty()) deliver(plain->text);
  } else if (auto piece = read_openai_piece_strictly(payload)) {
    deliver(*piece);
  }
  if (!ended_) note_openai_finish(payload);
}

void StreamLineReader::note_openai_finish(std::string_view payload) {
  // Only the closing chunk names a finish reason; the quick look keeps the parse off every other chunk.
  if (payload.find("\"length\"") == std::string_view::npos) return;
  const nlohmann::json v = nlohmann::json::parse(payload, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return;
  auto choices = v.find("choices");
  if (choices == v.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) return;
  const auto& first = choices->front();
  auto reason = first.find("finish_reason");
  if (reason != first.end() && reason->is_string() && *reason == "length") cut_ = true;
}

void StreamLineReader::handle_anthropic(std::string_view payload) {
  const nlohmann::json v = nlohmann::json::parse(payload, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "content_block_delta") {
    auto delta = v.find("delta");
    if (delta == v.end() || !delta->is_object()) return;
    auto dtype = delta->find("type");
    if (dtype == delta->end() || !dtype->is_string() || *dtype != "text_delta") return;
    auto text = delta->find("text");
    if (text == delta->end() || !text->is_string()) return;
    const std::string& piece = text->get_ref<const std::string&>();
    if (piece.empty()) return;
    deliver(piece);
  } else if (t == "message_delta") {
    auto delta = v.find("delta");
    if (delta == v.end() || !delta->is_object()) return;
    auto reason = delta->find("stop_reason");
    if (reason != delta->end() && reason->is_string() && *reason == "max_tokens") cut_ = true;
  } else if (t == "message_stop") {
    ended_ = true;
  } else if (t == "error") {
    std::string detail = "Anthropic 流式响应错误";
    auto err = v.find("error");
    if (err != v.end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) detail = msg->get<std::string>();
    }
    error_ = make_provider_error(ProviderErrorKind::ServerError, std::nullopt, detail);
    ended_ = true;
  }
}

void StreamLineReader::fail_decode(const std::string& why) {
  error_ = make_provider_error(ProviderErrorKind::Decode, std::nullopt,
                               "解析响应失败: error decoding response body: " + why);
  ended_ = true;
}

void StreamLineReader::deliver(std::string_view piece) {
  if (piece.size() > limits_.text - text_.size()) {
    fail_decode(fmt::format("streamed text longer than {} bytes", limits_.text));
    return;
  }
  const std::size_t at = text_.size();
  text_.append(piece);
  // The handler sees the piece where it now lies in the text, not in the reader's scratch buffers.
  if (on_delta_ && on_delta_(std::string_view(text_).substr(at)) == StreamControl::Stop) {
    stopped_ = true;
    ended_ = true;
  }
}

namespace {

Result<StreamReply> stream_call(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                                const ChatParams& params, const DeltaHandler& on_delta,
                                const StopCheck& stop) {
  if (auto ok = check_chat_model_text(config); !ok) return fail(ok.error());
  http::Request req = build_chat_request(config, messages, params, true);
  req.stop = stop;
  StreamLineReader reader(config.anthropic, on_delta);
  int status = 0;
  std::string error_body;
  auto head = config.client.stream(
      req,
      [&](const http::Head& h) {
        status = h.status;
        return true;
      },
      [&](std::string_view piece) {
        if (status < 200 || status > 299) {
          // Only the start of a refusal is ever quoted: the rest is not worth holding.
          if (piece.size() > http::kMaxBufferedBody - error_body.size()) return false;
          error_body.append(piece);
          return true;
        }
        // Returning false here gives the connection up: the rest of the answer is never read.
        return reader.feed(piece);
      });

  auto status_error = [&](int st, std::string_view body) {
    const std::string text = mask_api_key(utf8::to_valid_lossy(body), config.api_key);
    return config.anthropic ? provider_error_from_status(st, extract_error_message(text))
                            : provider_error_from_status(st, text);
  };

  auto reply = [&] { return StreamReply{reader.take_text(), reader.stopped(), reader.cut()}; };
  if (!head) {
    const http::Error& err = head.error();
    // The caller's stop, whatever the provider was doing meanwhile: not a failure of the provider.
    if (err.cancelled) {
      StreamReply r = reply();
      r.stopped = true;
      return r;
    }
    if (!err.status) return fail(provider_error_from_transport(err, "请求失败"));
    // The head had arrived: an error answer whose body broke off counts as an empty body.
    if (*err.status < 200 || *err.status > 299) return fail(status_error(*err.status, ""));
    return fail(provider_error_from_transport(err, "流读取失败"));
  }
  if (!head->success()) return fail(status_error(head->status, error_body));
  if (reader.error()) return fail(*reader.error());
  return reply();
}

}  // namespace

Result<StreamReply> stream_chat_reply(const ChatProviderConfig& config,
                                      const std::vector<ChatMessage>& messages, const ChatParams& params,
                                      const DeltaHandler& on_delta, const StopCheck& stop) {
  auto r = stream_call(config, messages, params, on_delta, stop);
  if (!r) return fail(mask_api_key(std::move(r.error()), config.api_key));
  return r;
}

Result<std::string> stream_chat_completion(const ChatProviderConfig& config,
                                           const std::vector<ChatMessage>& messages, const ChatParams& params,
                                           const DeltaHandler& on_delta) {
  auto r = stream_chat_reply(config, messages, params, on_delta);
  if (!r) return fail(std::move(r.error()));
  return std::move(r->text);
}

}  // namespace tz
