/*
 * Checks the version rules the updater relies on, from single texts up to the decision to offer an
 * update. First parse_semver is held to a table of good and bad texts, then compare_precedence to
 * a sorted list, and last is_newer to offers built around the running version. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/updater/semver.hpp"
#include "services/updater/updater.hpp"

namespace tz::updater {
namespace {

TEST(SemVer, ParsesOnlyWellFormedVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The refused rows cover missing or extra parts, leading zeros, empty identifiers, stray
  // characters and spaces. The last one has 20 digits and is above 18446744073709551615, the
  // largest 64-bit value, so it must fail rather than wrap.
  const std::vector<Case> cases = {
      {"1.1.0", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.2.0-rc.1", true},
      {"1.2.0-0.3.7", true},
      {"1.2.0-x-y.7.z.92", true},
      {"1.2.0+build.5", true},
      {"1.2.0-beta+exp.sha", true},
      {"1.2.0-alpha-a.b-c", true},
      {"", false},
      {"1.1", false},
      {"1.1.0.0", false},
      {"v1.2.0", false},
      {"01.1.0", false},
      {"1.01.0", false},
      {"1.1.00", false},
      {"1.2.0-", false},
      {"1.2.0-01", false},
      {"1.2.0-a..b", false},
      {"1.2.0+", false},
      {"1.2.0+a_b", false},
      {" 1.2.0", false},
      {"1.2.0 ", false},
      {"1.-2.0", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(SemVer, PrecedenceFollowsTheOrderOfTheStandard) {
  // Must stay sorted from lowest to highest, without equal ranks, because the expected result
  // comes from the positions alone.
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.9",
                                              "1.1.0-rc.1",  "1.1.0",         "1.2.0",
                                              "1.10.0",      "2.0.0-1",       "2.0.0-2",
                                              "2.0.0-10",    "2.0.0-a",       "2.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Every pair is compared in both directions and with itself, and the result must be exactly
      // -1, 0 or 1. For beta.2 (index 4) against beta.11 (index 5) that is -1, though as text "11"
      // sorts before "2".
      const int c = compare_precedence(*parse_semver(ascending[i]), *parse_semver(ascending[j]));
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(c, want) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build data never changes the rank.
  EXPECT_EQ(compare_precedence(*parse_semver("1.2.0+b.1"), *parse_semver("1.2.0+b.2")), 0);
  // Numeric pre-release identifiers longer than any integer type still compare as numbers.
  EXPECT_LT(compare_precedence(*parse_semver("1.0.0-99999999999999999999"),
                               *parse_semver("1.0.0-100000000000000000000")),
            0);
}

TEST(SemVer, OnlyANewerVersionThanTheRunningOneIsAnUpdate) {
  // The running program's version is the build's one setting; the offers are made from it, so the table holds
  // for any release the build is bumped to.
  const std::string current = TZ_APP_VERSION;
  // The table below assumes a version without a pre-release tail: if 1.2.0-rc.1 were running,
  // plain 1.2.0 would count as newer.
  const auto parsed = parse_semver(current);
  ASSERT_TRUE(parsed) << current;
  const auto v = [](std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                    const std::string& tail = "") {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + tail;
  };
  const std::uint64_t ma = parsed->major, mi = parsed->minor, pa = parsed->patch;
  struct Case {
    std::string offered;
    bool update;
  };
  std::vector<Case> cases = {
      {v(ma, mi, pa), false},    {v(ma, mi, pa, "-rc.1"), false}, {v(ma, mi, pa, "+build.7"), false},
      {v(ma, mi, pa + 1), true}, {v(ma, mi + 1, 0), true},        {v(ma, mi + 1, 0, "-rc.1"), true},
      {v(ma + 1, 0, 0), true},   {v(ma, mi + 9, 0), true},  // compared as numbers, not as text
  };
  // The parts are unsigned, so 0 - 1 would wrap to a huge patch number and turn the older offer
  // into a newer one.
  if (pa > 0) cases.push_back({v(ma, mi, pa - 1), false});
  if (mi > 0) cases.push_back({v(ma, mi - 1, 9), false});
  if (ma > 0) cases.push_back({v(ma - 1, 99, 99), false});
  for (const auto& c : cases) {
    auto newer = is_newer(c.offered, current);
    // Two levels: the result tells whether both texts could be compared, the value inside whether
    // the offer is newer.
    ASSERT_TRUE(newer) << c.offered;
    EXPECT_EQ(*newer, c.update) << c.offered;
  }
  // The two-part text names a higher minor version but is malformed, so the outer result must be
  // an error, not an answer of "not newer".
  EXPECT_FALSE(is_newer(std::to_string(ma) + "." + std::to_string(mi + 1), current));
  EXPECT_FALSE(is_newer("latest", current));
}

}  // namespace
}  // namespace tz::updater
