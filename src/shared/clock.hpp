// The one source of time for waits that tests must not sit through: backoff between attempts, poll intervals,
// the circuit breaker's open period. Production code asks `app_clock()`; tests install a ManualClock whose
// sleeps return at once and move its time forward.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tz {

// Answers true when the waiting work should give up (a cancel flag, a closing window...).
using StopCheck = std::function<bool()>;

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Monotonic now() = 0;
  virtual Wall wall_now() = 0;
  // Waits `d`, or less when `stop` answers true while waiting. Answers false when the wait was cut short.
  virtual bool sleep_for(std::chrono::milliseconds d, const StopCheck& stop = {}) = 0;
};

// The real clocks; the sleep looks at `stop` every 50 ms.
class SystemClock final : public Clock {
 public:
  Monotonic now() override { return std::chrono::steady_clock::now(); }
  Wall wall_now() override { return std::chrono::system_clock::now(); }
  bool sleep_for(std::chrono::milliseconds d, const StopCheck& stop = {}) override;
};

// A clock that only moves when told to or when something sleeps on it. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Monotonic now() override;
  Wall wall_now() override;
  // Records the wait and advances both clocks by it; a `stop` that already answers true cuts it to nothing.
  bool sleep_for(std::chrono::milliseconds d, const StopCheck& stop = {}) override;

  void advance(std::chrono::milliseconds d);
  void set_wall(Wall w);
  // Every wait asked of sleep_for, in order.
  std::vector<std::chrono::milliseconds> sleeps();

 private:
  std::mutex mutex_;
  Monotonic mono_;
  Wall wall_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The process-wide clock (a SystemClock unless a test installed another).
Clock& app_clock();
// Installs `clock` (nullptr restores the system clock). The caller keeps it alive while installed.
void set_app_clock(Clock* clock);

// Installs a clock for the life of a scope (tests).
class ScopedAppClock {
 public:
  explicit ScopedAppClock(Clock& c) { set_app_clock(&c); }
  ~ScopedAppClock() { set_app_clock(nullptr); }
  ScopedAppClock(const ScopedAppClock&) = delete;
  ScopedAppClock& operator=(const ScopedAppClock&) = delete;
};

}  // namespace tz
