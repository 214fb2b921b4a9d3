/*
 * Real waits are cut into short slices so a stop request is noticed, while the manual clock
 * answers a wait by moving its own two times forward under one mutex. Code that needs time reaches
 * either one through a single atomic pointer. Null in that pointer stands for the built-in system
 * clock.
 */
#include "shared/clock.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tz {

bool SystemClock::sleep_for(std::chrono::milliseconds d, const StopCheck& stop) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + d;
  while (true) {
    // Asking stop before looking at the deadline means even a zero wait answers false when stop is
    // already true. A 120 ms wait sleeps roughly 50, 50 and 20 ms.
    if (stop && stop()) return false;
    const auto now = steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(50)));
  }
}

ManualClock::ManualClock()
    : mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50)) {}

Clock::Monotonic ManualClock::now() {
  std::lock_guard lock(mutex_);
  return mono_;
}

Clock::Wall ManualClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

bool ManualClock::sleep_for(std::chrono::milliseconds d, const StopCheck& stop) {
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
  }
  // The mutex is released by now: stop may read this clock, and advance locks the same
  // non-recursive mutex.
  if (stop && stop()) return false;
  advance(d);
  return true;
}

void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  mono_ += d;
  wall_ += d;
}

void ManualClock::set_wall(Wall w) {
  std::lock_guard lock(mutex_);
  wall_ = w;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& app_clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system_clock;
}

void set_app_clock(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

}  // namespace tz
