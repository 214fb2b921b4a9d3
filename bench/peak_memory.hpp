// The peak resident memory of this process (the kernel's high-water mark), in MiB, and a way to start it anew
// so that one step's peak can be read on its own.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace tz::bench {

// Sets the high-water mark back to what the process holds now.
inline void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A field of /proc/self/status given in kB, in MiB.
inline double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
  }
  return 0;
}

inline double peak_rss_mb() {
  return status_mb("VmHWM");
}

// What the process holds now.
inline double rss_mb() {
  return status_mb("VmRSS");
}

}  // namespace tz::bench
