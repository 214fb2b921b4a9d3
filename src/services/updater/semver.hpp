// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence: numbers compare as numbers, a
// pre-release ranks below its release, pre-release identifiers compare one by one (numeric ones as numbers
// and below alphanumeric ones, a shorter list below a longer one with the same start), build data is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tz::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build data, kept but never compared
};

// Nothing when the text is not a semantic version (leading zeros, empty identifiers, a "v" in front...).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` ranks below, equal to or above `b`.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace tz::updater
