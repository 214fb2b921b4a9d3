// Chat calls with retries: up to N attempts of chat_completion with an exponential, jittered backoff
// between retryable failures, behind the process-wide circuit breaker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/providers/chat.hpp"
#include "services/providers/circuit.hpp"
#include "shared/clock.hpp"

namespace tz {

// 1000 ms shifted left by min(attempt, 6), plus the wall clock's sub-second nanoseconds modulo that base:
// the wait after attempt i lies in [base, 2 * base).
std::uint64_t retry_backoff_ms(std::uint32_t attempt);
std::uint64_t retry_backoff_ms(std::uint32_t attempt, Clock& clock);

// What one retried call runs against; the defaults are the process-wide breaker and clock.
struct RetryEnv {
  CircuitBreaker* breaker = nullptr;
  Clock* clock = nullptr;
  // Checked during each backoff wait; true ends the call as Cancelled.
  StopCheck stop;
};

// Attempts (0 counts as 1) of chat_completion. An open breaker refuses before any request; retryable
// failures are counted by the breaker and retried after retry_backoff_ms; other failures return at once.
Result<std::string> chat_with_retry(const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, ChatParams params,
                                    std::uint32_t attempts, const RetryEnv& env = {});
// The same, telling also whether the answer stopped at the output limit.
Result<ChatAnswer> chat_with_retry_answer(const ChatProviderConfig& config,
                                          const std::vector<ChatMessage>& messages, ChatParams params,
                                          std::uint32_t attempts, const RetryEnv& env = {});

}  // namespace tz
