/*
 * Pins down the conversion between a list of strings and its JSON text in both directions, with
 * strict parsing on one side and compact output on the other.
 */
#include "database/json_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tz {
namespace {

using List = std::vector<std::string>;

TEST(JsonListTest, ParseAcceptsOnlyAnArrayOfStrings) {
  struct Case {
    const char* text;
    // nullopt means the text is refused, which differs from an accepted empty list.
    std::optional<List> want;
  };
  const Case cases[] = {
      {R"(["a","b"])", List{"a", "b"}},
      {" \n[ \"冷静\" , \"\" ]\t", List{"冷静", ""}},
      {"[]", List{}},
      {R"(["a\"b\\c"])", List{"a\"b\\c"}},
      {"a,b", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"("a")", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {R"(["a",["b"]])", std::nullopt},
      {R"(["a"] x)", std::nullopt},
      {R"(["a"])"
       "[]",
       std::nullopt},
      {R"({"a":"b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_string_list(c.text), c.want) << c.text;
    // The lenient form turns a refusal into an empty list, so "[]" and "a,b" give the same result
    // there.
    EXPECT_EQ(parse_json_string_list_or_empty(c.text), c.want.value_or(List{})) << c.text;
  }
}

TEST(JsonListTest, FormatIsCompactWithRawNonAscii) {
  EXPECT_EQ(format_json_string_list(std::optional<List>{}).value(), "[]");
  EXPECT_EQ(format_json_string_list(List{}).value(), "[]");
  EXPECT_EQ(format_json_string_list(List{"冷静", " a ", "", "冷静"}).value(), R"(["冷静"," a ","","冷静"])");
  EXPECT_EQ(format_json_string_list(List{"q\"b\\\n\x01"}).value(), R"(["q\"b\\\n\u0001"])");
  // A list that cannot be written is an error, not a silently altered value.
  auto bad = format_json_string_list(List{"\xff"});
  // The byte 0xff cannot occur in UTF-8.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Json);
}

TEST(JsonListTest, RoundTrip) {
  // Covers the empty list, kept whitespace, a tab, a quote and a slash.
  const List lists[] = {{}, {"a"}, {"林七", "", "  x  ", "tab\there", "引号\"", "/"}};
  for (const auto& l : lists) {
    EXPECT_EQ(parse_json_string_list(format_json_string_list(l).value()), l);
  }
}

}  // namespace
}  // namespace tz
