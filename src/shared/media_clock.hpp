// The clock of media waits (image task polls, download retries, video polls). Tests and the developer
// harness put their own in place so a 100-poll wait does not take five minutes.
#pragma once

#include <chrono>

#include "shared/clock.hpp"

namespace tz {

// The installed media clock, else the process-wide app_clock().
Clock& media_clock();
// Installs `clock` for media waits (nullptr: back to app_clock()). The caller keeps it alive while installed.
void set_media_clock(Clock* clock);

// A clock whose every wait lasts a fixed time, whatever was asked (the developer harness's
// TZ_DEV_PAUSE_MS). A stop check still ends the wait early.
class FixedPauseClock final : public Clock {
 public:
  explicit FixedPauseClock(std::chrono::milliseconds pause) : pause_(pause) {}
  Monotonic now() override { return system_.now(); }
  Wall wall_now() override { return system_.wall_now(); }
  bool sleep_for(std::chrono::milliseconds, const StopCheck& stop = {}) override {
    return system_.sleep_for(pause_, stop);
  }

 private:
  std::chrono::milliseconds pause_;
  SystemClock system_;
};

}  // namespace tz
