// The process-wide circuit breaker of chat calls: five retryable failures in a row refuse every call that
// goes through it for 30 s. Its time comes from a Clock so tests can move through the open period at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {

class CircuitBreaker {
 public:
  static constexpr std::uint32_t kThreshold = 5;
  static constexpr std::chrono::seconds kOpenPeriod{30};

  // nullptr: the process-wide app_clock(), looked up at each use.
  explicit CircuitBreaker(Clock* clock = nullptr) : clock_(clock) {}

  // May a call go out now? An open period that has ended is cleared (the count stays).
  bool allow();
  void record_success();
  // A retryable failure: the count rises (saturating); at the threshold or above the breaker (re)opens.
  void record_failure();

  std::uint32_t consecutive_failures();
  bool is_open();
  // Back to the start state (tests).
  void reset();

 private:
  Clock& clock() { return clock_ ? *clock_ : app_clock(); }
  std::mutex mutex_;
  Clock* clock_;
  std::uint32_t consecutive_failures_ = 0;
  std::optional<Clock::Monotonic> open_until_;
};

// The one breaker of the process.
CircuitBreaker& circuit_breaker();

bool circuit_allow();
void circuit_record_success();
void circuit_record_failure();
// Custom "AI 供应商连续多次失败，已暂时熔断（约 30 秒后自动恢复），请稍后再试".
AppError circuit_open_error();

}  // namespace tz
