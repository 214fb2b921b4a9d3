// Character rules beyond ASCII (ICU, opened when first needed): letters and numbers of every script, and
// lower case that may lengthen a text.
#include "platform/unicode_text.hpp"

#include <gtest/gtest.h>

namespace tz::unicode_text {
namespace {

TEST(UnicodeTextTest, AlphanumericAndLowerCaseOfEveryScript) {
  const std::pair<char32_t, bool> chars[] = {
      {U'a', true},  {U'Z', true},  {U'7', true},  {U'中', true}, {U'Ω', true},  {U'٣', true},
      {U'Ⅻ', true}, {U'②', true}, {U'。', false}, {U' ', false}, {U'-', false}, {U'😀', false},
  };
  for (const auto& [c, want] : chars) EXPECT_EQ(is_alphanumeric(c), want) << static_cast<std::uint32_t>(c);

  const std::pair<const char*, const char*> texts[] = {
      {"ABC def", "abc def"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΑΒΓ 中文", "αβγ 中文"},
      // İ lower-cases to i and a combining dot above: longer than it came.
      {"İSTANBUL", "i\u0307stanbul"},
      {"", ""},
  };
  for (const auto& [in, want] : texts) EXPECT_EQ(to_lower(in), want) << in;
  // Ill-formed bytes become U+FFFD.
  EXPECT_EQ(to_lower("A\xff" "B"), "a\uFFFD" "b");
}

}  // namespace
}  // namespace tz::unicode_text
