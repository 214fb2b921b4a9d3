/*
 * Turns an instant into local-time text in two passes: format_local writes the fraction directives
 * out as digits, since strftime has none, and strftime_text then expands the rest. The fixed
 * stamps are set patterns passed through the same path.
 */
#include "shared/time_stamp.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tz::time_stamp {

namespace {

// strftime with a buffer that grows; an empty result is legitimate for an empty pattern.
std::string strftime_text(const std::string& pattern, const std::tm& tm) {
  if (pattern.empty()) return {};
  std::string buf(pattern.size() * 4 + 64, '\0');
  // strftime answers 0 both when the buffer is too small and when the result has no characters, so
  // growth ends after six tries with an empty text.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), pattern.c_str(), &tm);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

}  // namespace

std::string format_local(Clock::time_point t, std::string_view pattern) {
  using namespace std::chrono;
  // Floor to whole seconds so instants before 1970 keep a positive fraction.
  const auto secs = floor<seconds>(t);
  // Half a second before 1970 floors to -1 s and leaves 500000000 ns.
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = Clock::to_time_t(time_point_cast<Clock::duration>(secs));
  std::tm tm{};
  localtime_r(&tt, &tm);

  // Substitute the fraction directives first; everything else is strftime's.
  std::string expanded;
  expanded.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      expanded.push_back(c);
      continue;
    }
    const char next = pattern[i + 1];
    // Both signs are taken as a pair, so "%%3f" comes out as "%3f" and not as a fraction.
    if (next == '%') {
      expanded += "%%";
      ++i;
      continue;
    }
    if ((next == '3' || next == '6' || next == '9') && i + 2 < pattern.size() && pattern[i + 2] == 'f') {
      const int digits = next - '0';
      long long frac = nanos;
      // Cuts without rounding: for "%3f", 7000000 ns is divided by ten six times to 7, then padded
      // to "007".
      for (int k = digits; k < 9; ++k) frac /= 10;
      expanded += fmt::format("{:0{}}", frac, digits);
      i += 2;
      continue;
    }
    expanded.push_back(c);
  }
  return strftime_text(expanded, tm);
}

std::string compact(Clock::time_point t) {
  return format_local(t, "%Y%m%d%H%M%S");
}
std::string compact_millis(Clock::time_point t) {
  return format_local(t, "%Y%m%d%H%M%S%3f");
}
std::string datetime(Clock::time_point t) {
  return format_local(t, "%Y-%m-%d %H:%M:%S");
}

}  // namespace tz::time_stamp
