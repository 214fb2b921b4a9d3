// Small file helpers of the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tz::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `text` is `prefix`, a 14-digit local time stamp and `suffix` (generated media file names).
inline bool stamped(const std::string& text, const std::string& prefix, const std::string& suffix) {
  if (text.size() != prefix.size() + 14 + suffix.size() || !text.starts_with(prefix) ||
      !text.ends_with(suffix))
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 14; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace tz::testing
