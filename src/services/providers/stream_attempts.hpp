// The attempt loop around one streamed chat request, shared by the single-chapter stream and the whole-book
// job: up to three attempts behind the process-wide circuit breaker, a growing wait between retryable
// failures, and a cancel source read after every piece. The two callers differ only in what the plan says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"
#include "services/providers/circuit.hpp"
#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {

inline constexpr std::uint32_t kChapterStreamAttempts = 3;
inline constexpr float kChapterTemperature = 0.85f;
inline constexpr std::uint32_t kChapterMaxTokens = 8192;

// Temperature 0.85 and at most 8192 tokens: a whole chapter.
inline ChatParams chapter_chat_params() {
  ChatParams p;
  p.temperature = kChapterTemperature;
  p.max_tokens = kChapterMaxTokens;
  return p;
}

struct StreamAttemptPlan {
  std::uint32_t attempts = kChapterStreamAttempts;
  // The warning before a retry, with the attempt number from 1, the error's display text and the wait in ms.
  std::string_view retry_warning;
  // Whether an attempt that already delivered text may be tried again. The interactive stream must not:
  // the user has already seen the pieces, and a second answer would be appended to them.
  bool retry_after_text = false;
  // Called with each piece as it arrives; true stops the read at once (the user cancelled). The text so far
  // is then the result, marked cancelled.
  std::function<bool(std::string_view piece)> on_piece;
  // The cancel source outside the pieces: looked at while an attempt waits for the network (a set flag ends
  // the attempt at once as cancelled, never as a timeout), during the wait between attempts (it ends the wait
  // and the call as cancelled) and, when `check_before_attempt`, before every attempt.
  StopCheck cancelled;
  bool check_before_attempt = false;
  // nullptr: the process-wide breaker and clock.
  CircuitBreaker* breaker = nullptr;
  Clock* clock = nullptr;
};

struct StreamAttemptResult {
  std::string text;  // of the last attempt
  bool cancelled = false;
  bool cut = false;  // the provider ended the text at its output limit
};

// An open breaker fails with its own error and sends nothing; a failure that may not be retried (not
// retryable, the last attempt, or text already delivered when the plan forbids it) is the result.
Result<StreamAttemptResult> stream_with_attempts(const ChatProviderConfig& config,
                                                 const std::vector<ChatMessage>& messages,
                                                 const ChatParams& params, const StreamAttemptPlan& plan);

}  // namespace tz
