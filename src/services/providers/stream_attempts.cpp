/*
 * Runs a streamed chat request up to a planned number of times, handing text on as it arrives.
 * Every attempt first asks the circuit breaker, which is told of retryable failures before a
 * backoff wait and a fresh request. A cancel ends the call as a stopped success, not an error.
 */
#include "services/providers/stream_attempts.hpp"

#include <fmt/format.h>

#include "services/providers/provider_error.hpp"
#include "services/providers/retry.hpp"
#include "services/providers/stream.hpp"
#include "shared/log.hpp"

namespace tz {

namespace {
constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";
}

Result<StreamAttemptResult> stream_with_attempts(const ChatProviderConfig& config,
                                                 const std::vector<ChatMessage>& messages,
                                                 const ChatParams& params, const StreamAttemptPlan& plan) {
  CircuitBreaker& breaker = plan.breaker ? *plan.breaker : circuit_breaker();
  Clock& clock = plan.clock ? *plan.clock : app_clock();
  // Zero counts as one: otherwise the loop would be skipped and a circuit-open error returned
  // without any request.
  const std::uint32_t n = plan.attempts == 0 ? 1 : plan.attempts;
  const auto cancelled = [&] { return plan.cancelled && plan.cancelled(); };
  for (std::uint32_t i = 0; i < n; ++i) {
    if (plan.check_before_attempt && cancelled()) return StreamAttemptResult{{}, true};
    if (!breaker.allow()) return fail(circuit_open_error());
    bool received = false;
    auto reply = stream_chat_reply(
        config, messages, params,
        [&](std::string_view piece) {
          received = true;
          return plan.on_piece && plan.on_piece(piece) ? StreamControl::Stop : StreamControl::Continue;
        },
        plan.cancelled);
    if (reply) {
      // A stop before any text says nothing about the provider: the breaker is left as it is.
      if (!reply->stopped || received) breaker.record_success();
      return StreamAttemptResult{std::move(reply->text), reply->stopped, reply->cut};
    }
    const bool retryable = is_retryable(reply.error());
    if (retryable) breaker.record_failure();
    // With n = 3, the failure at i = 2 gives 3 >= 3 and goes out without a wait. Pieces already
    // handed on cannot be taken back, so retrying after text needs the plan's consent.
    if (!retryable || i + 1 >= n || (received && !plan.retry_after_text))
      return fail(std::move(reply.error()));
    const std::uint64_t wait = retry_backoff_ms(i, clock);
    log_warn(kLogTarget, fmt::format(fmt::runtime(plan.retry_warning), i + 1, reply.error().display(), wait));
    // A wait broken off counts as a stop; its empty text leaves out pieces on_piece already saw.
    if (!clock.sleep_for(std::chrono::milliseconds(wait), plan.cancelled))
      return StreamAttemptResult{{}, true};
  }
  return fail(circuit_open_error());  // not reached: the last attempt returns above
}

}  // namespace tz
