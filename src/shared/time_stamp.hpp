// Local-time stamps used in records, file names and logs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tz::time_stamp {

using Clock = std::chrono::system_clock;

// Formats `t` in the local time zone (localtime_r, so TZ applies). `pattern` takes strftime's directives plus
// "%3f", "%6f" and "%9f" for the fraction of the second in that many digits, zero-padded.
std::string format_local(Clock::time_point t, std::string_view pattern);

// "%Y%m%d%H%M%S", e.g. 20240131235959.
std::string compact(Clock::time_point t);
// "%Y%m%d%H%M%S%3f" (17 digits), e.g. 20240131235959007.
std::string compact_millis(Clock::time_point t);
// "%Y-%m-%d %H:%M:%S", e.g. 2024-01-31 23:59:59.
std::string datetime(Clock::time_point t);

inline std::string compact_now() {
  return compact(Clock::now());
}
inline std::string compact_millis_now() {
  return compact_millis(Clock::now());
}
inline std::string datetime_now() {
  return datetime(Clock::now());
}

}  // namespace tz::time_stamp
