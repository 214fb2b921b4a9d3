/*
 * Counts failures in a row and, from the threshold on, keeps a deadline until which calls are
 * refused. A caller asks for leave before a call and reports the outcome afterwards; the mutex is
 * needed because one breaker serves the whole process.
 */
#include "services/providers/circuit.hpp"

#include <limits>

namespace tz {

bool CircuitBreaker::allow() {
  std::lock_guard lock(mutex_);
  if (!open_until_) return true;
  if (*open_until_ > clock().now()) return false;
  // The count stays, so after five failures and the pause a sixth failure reopens at once.
  open_until_.reset();
  return true;
}

void CircuitBreaker::record_success() {
  std::lock_guard lock(mutex_);
  consecutive_failures_ = 0;
  open_until_.reset();
}

void CircuitBreaker::record_failure() {
  std::lock_guard lock(mutex_);
  // Wrapping round to 0 would fall below the threshold.
  if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures_;
  if (consecutive_failures_ >= kThreshold) open_until_ = clock().now() + kOpenPeriod;
}

std::uint32_t CircuitBreaker::consecutive_failures() {
  std::lock_guard lock(mutex_);
  return consecutive_failures_;
}

bool CircuitBreaker::is_open() {
  std::lock_guard lock(mutex_);
  return open_until_ && *open_until_ > clock().now();
}

void CircuitBreaker::reset() {
  std::lock_guard lock(mutex_);
  consecutive_failures_ = 0;
  open_until_.reset();
}

CircuitBreaker& circuit_breaker() {
  static CircuitBreaker breaker;
  return breaker;
}

bool circuit_allow() {
  return circuit_breaker().allow();
}
void circuit_record_success() {
  circuit_breaker().record_success();
}
void circuit_record_failure() {
  circuit_breaker().record_failure();
}

AppError circuit_open_error() {
  return AppError::custom("AI 供应商连续多次失败，已暂时熔断（约 30 秒后自动恢复），请稍后再试");
}

}  // namespace tz
