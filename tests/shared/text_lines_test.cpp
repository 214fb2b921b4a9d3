#include "shared/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tz::text {
namespace {

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

class SplitLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLinesTest, CutsAtLineFeeds) {
  std::vector<std::string> got;
  for (std::string_view line : split_lines(GetParam().text)) got.emplace_back(line);
  EXPECT_EQ(got, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitLinesTest,
    ::testing::Values(LinesCase{"empty", "", {}}, LinesCase{"one_line", "a", {"a"}},
                      LinesCase{"final_line_feed_opens_no_line", "a\n", {"a"}},
                      LinesCase{"lone_line_feed", "\n", {""}},
                      LinesCase{"blank_line_kept", "a\n\nb", {"a", "", "b"}},
                      LinesCase{"crlf", "a\r\nb\r\n", {"a", "b"}}, LinesCase{"crlf_only", "\r\n", {""}},
                      // A carriage return not followed by a line feed is text.
                      LinesCase{"cr_inside", "a\rb\n", {"a\rb"}}, LinesCase{"cr_at_end", "a\r", {"a\r"}},
                      LinesCase{"cr_before_crlf", "a\r\r\n", {"a\r"}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tz::text
