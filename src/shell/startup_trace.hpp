// Start-up time marks for the start-up benchmark: with TZ_STARTUP_TRACE set, each mark prints
// "tz-startup <name> <wall clock in µs>" to standard error, so a script can line them up with the moment it
// started the program. Without the variable a mark costs one cached check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tz::shell {

inline bool startup_trace_on() {
  static const bool on = std::getenv("TZ_STARTUP_TRACE") != nullptr;
  return on;
}

inline void startup_mark(const char* name) {
  if (!startup_trace_on()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "tz-startup %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
  std::fflush(stderr);
}

}  // namespace tz::shell
