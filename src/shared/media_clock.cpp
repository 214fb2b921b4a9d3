/*
 * Keeps one atomic, non-owning pointer that chooses between an installed clock and app_clock().
 */
#include "shared/media_clock.hpp"

#include <atomic>

namespace tz {

namespace {
std::atomic<Clock*> installed{nullptr};
}

Clock& media_clock() {
  Clock* c = installed.load();
  return c ? *c : app_clock();
}

void set_media_clock(Clock* clock) {
  installed.store(clock);
}

}  // namespace tz
