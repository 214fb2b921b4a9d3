// The one streaming reader of chat answers: a single request with the stream flag set, in either wire style,
// whose server-sent events are read line by line as the body arrives. Every new piece of text goes to the
// caller's delta handler, which may stop the read early; a stop is a success with the text so far.
//
// The reader makes exactly one attempt: callers that retry, count failures for the breaker or send events do
// so around it and in their handler. A caller with a cancel key hands its check over as the stop: it is
// looked at while the reader waits for the network too, so a silent provider does not hold a stop up.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"
#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {

enum class StreamControl { Continue, Stop };

// Called with each new piece of text (never empty), in arrival order, on the reading thread. It must not
// block: the next piece is not read until it returns.
using DeltaHandler = std::function<StreamControl(std::string_view piece)>;

// A provider that never ends a line, or never ends its answer, must not grow memory without bound: past
// these sizes the read ends with a Decode error.
inline constexpr std::size_t kMaxStreamLine = std::size_t{8} << 20;
inline constexpr std::size_t kMaxStreamText = http::kMaxBufferedBody;

struct StreamLimits {
  std::size_t line = kMaxStreamLine;  // bytes of one line
  std::size_t text = kMaxStreamText;  // bytes of the accumulated text
};

// The text piece of one OpenAI-style chunk (a data line's payload) by the strict record reading, which
// decides about every chunk the fast plain-shape reading leaves to it; nullopt when the chunk gives no text.
std::optional<std::string> read_openai_piece_strictly(std::string_view payload);

// The line reader of one answer body: byte pieces in, text pieces out. Lines are split on the byte 0x0A
// before decoding, so a character or a JSON object split between pieces comes out whole.
class StreamLineReader {
 public:
  StreamLineReader(bool anthropic, DeltaHandler on_delta, StreamLimits limits = {});

  // Hands one piece of the body over. Answers false once the read has ended ("[DONE]", "message_stop", a
  // stop of the handler, or an error event); later pieces are ignored.
  bool feed(std::string_view piece);

  bool ended() const { return ended_; }
  // True when the handler asked to stop.
  bool stopped() const { return stopped_; }
  // True once the provider said the answer ends at its output limit (finish_reason "length", stop_reason
  // "max_tokens"): the text is not the whole answer.
  bool cut() const { return cut_; }
  // The error that ended the read (an Anthropic-style error event, a line or text too long), if any.
  const std::optional<AppError>& error() const { return error_; }
  // Every piece handed to the handler, joined in order.
  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  void handle_line(std::string_view raw);
  void handle_openai(std::string_view payload);
  void handle_anthropic(std::string_view payload);
  void note_openai_finish(std::string_view payload);
  void deliver(std::string_view piece);
  void fail_decode(const std::string& why);

  bool anthropic_;
  DeltaHandler on_delta_;
  StreamLimits limits_;
  std::string buffer_;  // bytes of the line not yet complete
  std::string text_;
  bool ended_ = false;
  bool stopped_ = false;
  bool cut_ = false;
  std::optional<AppError> error_;
};

// How one streamed answer ended, beside its text.
struct StreamReply {
  std::string text;      // every piece handed to the handler, joined
  bool stopped = false;  // the handler or the stop check ended the read; not an error
  bool cut = false;      // the provider ended the answer at its output limit
};

// One streamed chat request and its read. The answer is the accumulated text (possibly empty), or the
// provider error of the request, the status, the body read or an Anthropic-style error event. `stop` is
// looked at about every 50 ms while the exchange runs, also before any byte arrives; true ends it at once as
// a stop with the text so far.
Result<StreamReply> stream_chat_reply(const ChatProviderConfig& config,
                                      const std::vector<ChatMessage>& messages, const ChatParams& params,
                                      const DeltaHandler& on_delta, const StopCheck& stop = {});

// The same, for callers that need the text only.
Result<std::string> stream_chat_completion(const ChatProviderConfig& config,
                                           const std::vector<ChatMessage>& messages, const ChatParams& params,
                                           const DeltaHandler& on_delta);

}  // namespace tz
