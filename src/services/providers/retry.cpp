/*
 * Repeats a chat call until it succeeds, fails for good or runs out of attempts. Each round asks
 * the stop check, then the circuit breaker, then sends; the outcome goes back to the breaker
 * before the loop decides whether to wait. chat_with_retry is the same loop with only the text
 * kept.
 */
#include "services/providers/retry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/providers/provider_error.hpp"
#include "shared/log.hpp"

namespace tz {

namespace {
constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";
}

std::uint64_t retry_backoff_ms(std::uint32_t attempt, Clock& clock) {
  // Attempt 0 gives 1000 ms, attempt 3 gives 8000, and from attempt 6 on the base stays at 64000.
  const std::uint64_t base = 1000ull << std::min<std::uint32_t>(attempt, 6);
  // The jitter is the wall clock's sub-second reading, not a random source; none before the epoch.
  const auto since_epoch = clock.wall_now().time_since_epoch();
  std::uint64_t jitter = 0;
  if (since_epoch.count() >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // With a base of 2000, a reading of 123456789 ns gives 123456789 % 2000 = 789, so the wait is
    // 2789 ms.
    jitter = static_cast<std::uint64_t>(ns % 1'000'000'000) % base;
  }
  return base + jitter;
}

std::uint64_t retry_backoff_ms(std::uint32_t attempt) {
  return retry_backoff_ms(attempt, app_clock());
}

Result<ChatAnswer> chat_with_retry_answer(const ChatProviderConfig& config,
                                          const std::vector<ChatMessage>& messages, ChatParams params,
                                          std::uint32_t attempts, const RetryEnv& env) {
  CircuitBreaker& breaker = env.breaker ? *env.breaker : circuit_breaker();
  Clock& clock = env.clock ? *env.clock : app_clock();
  const std::uint32_t n = attempts == 0 ? 1 : attempts;
  // A stop check the caller already put into params is kept; the one from env only fills the gap.
  if (!params.stop) params.stop = env.stop;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (params.stop && params.stop()) return fail(AppError::cancelled());
    // Asked before every attempt, so a breaker that opens during the waits ends the loop early.
    if (!breaker.allow()) return fail(circuit_open_error());
    auto reply = chat_completion_answer(config, messages, params);
    if (reply) {
      breaker.record_success();
      return reply;
    }
    const bool retryable = is_retryable(reply.error());
    if (retryable) breaker.record_failure();
    // The last failure is still recorded above but not waited on: with 3 attempts there are at
    // most two waits, after i = 0 and i = 1.
    if (!retryable || i + 1 >= n) return reply;
    const std::uint64_t d = retry_backoff_ms(i, clock);
    log_warn(kLogTarget,
             fmt::format("整章生成第 {} 次失败（{}），{}ms 后重试", i + 1, reply.error().display(), d));
    if (!clock.sleep_for(std::chrono::milliseconds(d), env.stop)) return fail(AppError::cancelled());
  }
  return fail(circuit_open_error());  // not reached: the last attempt returns above
}

Result<std::string> chat_with_retry(const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, ChatParams params,
                                    std::uint32_t attempts, const RetryEnv& env) {
  auto reply = chat_with_retry_answer(config, messages, params, attempts, env);
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->text);
}

}  // namespace tz
