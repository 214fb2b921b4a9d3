#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shared/json_text.hpp"

namespace {

using tz::json_text::pieces;

// Every part of a long string, and every run of values, is JSON of its own: a string's parts, each read alone
// as a string, join into the string; the runs, each read alone as values, join into the array.
nlohmann::json rebuilt_string(const std::string& text, const tz::json_text::Pieces& p) {
  std::string joined;
  for (const auto& part : p.string_parts) {
    joined += nlohmann::json::parse("\"" + std::string(part.of(text)) + "\"").get<std::string>();
  }
  return joined;
}

TEST(JsonPieces, LongStringsArePartsThatNeverSplitACharacterOrAnEscape) {
  // Characters of one to four bytes, escapes of two and six bytes, an escaped surrogate pair: every offset
  // of the unit lands on a part's edge somewhere along the string.
  const std::string unit = "甲\\\"\\\\\\n\\t\\u0001😀a\\ud83d\\ude00é";
  std::string content;
  for (int i = 0; i < 3000; ++i) content += unit;
  const std::string text = R"({"id":7,"content":")" + content + R"(","title":"短"})";
  const auto p = pieces(text, 1000);
  ASSERT_GT(p.string_parts.size(), 50u);
  EXPECT_TRUE(p.runs.empty());
  for (std::size_t i = 0; i < p.string_parts.size(); ++i) {
    const auto& part = p.string_parts[i];
    if (i + 1 < p.string_parts.size()) {
      EXPECT_EQ(part.end, p.string_parts[i + 1].begin);
      EXPECT_LT(part.end - part.begin, 1000u + 12);
    }
    const auto piece = nlohmann::json::parse("\"" + std::string(part.of(text)) + "\"", nullptr, false);
    ASSERT_FALSE(piece.is_discarded()) << "part " << i << " is not a string of its own: " << part.of(text);
  }
  EXPECT_EQ(rebuilt_string(text, p), nlohmann::json::parse(text)["content"]);
}

TEST(JsonPieces, ShortStringsAndKeysStayWhole) {
  const std::string long_key(5000, 'k');
  const std::string text = "{\"" + long_key + "\":\"short\",\"a\":[\"x\",\"" + std::string(999, 'y') + "\"]}";
  const auto p = pieces(text, 1000);
  EXPECT_TRUE(p.string_parts.empty());
  EXPECT_TRUE(p.runs.empty());
}

TEST(JsonPieces, AListingIsReadInRunsOfWholeValues) {
  nlohmann::json listing = nlohmann::json::array();
  for (int i = 0; i < 500; ++i) {
    listing.push_back(
        {{"id", i}, {"title", "第" + std::to_string(i) + "章, [\"]"}, {"tags", {1, 2, {{"a", "}"}}}}});
  }
  listing.push_back({{"id", 500}, {"content", std::string(3000, 'z')}});
  const std::string text = " \n" + listing.dump(1) + "\n";
  const auto p = pieces(text, 1000);
  ASSERT_GT(p.runs.size(), 10u);
  nlohmann::json back = nlohmann::json::array();
  for (const auto& run : p.runs) {
    // The long string's parts lie inside the last run.
    for (const auto& item : nlohmann::json::parse("[" + std::string(run.of(text)) + "]"))
      back.push_back(item);
  }
  EXPECT_EQ(back, listing);
  ASSERT_FALSE(p.string_parts.empty());
  EXPECT_GE(p.string_parts.front().begin, p.runs.back().begin);
  EXPECT_EQ(rebuilt_string(text, p), std::string(3000, 'z'));
  // An empty listing has no runs; a lone value none either.
  EXPECT_TRUE(pieces("[ ]", 1000).runs.empty());
  EXPECT_TRUE(pieces("42", 1).runs.empty());
}

}  // namespace
