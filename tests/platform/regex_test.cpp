#include "platform/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tz::regex {
namespace {

Regex must_compile(std::string_view pattern) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << re.error().reason;
  return std::move(*re);
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(RegexTest, CompileErrorsTellSyntaxFromSize) {
  for (const char* bad : {"(?<=x)y", "(a)\\1", "(", "[z-a]", "a{1001}", "((a{100}){100})"}) {
    auto re = Regex::compile(bad);
    ASSERT_FALSE(re.has_value()) << bad;
    EXPECT_EQ(re.error().kind, CompileError::Kind::Syntax) << bad;
    EXPECT_FALSE(re.error().reason.empty()) << bad;
  }
  // The reason speaks of the pattern as written, not of the classes it was rewritten into.
  auto rewritten = Regex::compile("\\w\\s(");
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_EQ(rewritten.error().reason.find("x{"), std::string::npos) << rewritten.error().reason;
  EXPECT_EQ(rewritten.error().reason.find("\\p{"), std::string::npos) << rewritten.error().reason;

  // Too large for the budget, by the forward program or only by the reverse one.
  for (const std::string& big : {std::string("\\pL{1000}"), repeat(".{1000}", 10)}) {
    auto re = Regex::compile(big);
    ASSERT_FALSE(re.has_value()) << big.substr(0, 20);
    EXPECT_EQ(re.error().kind, CompileError::Kind::TooComplex) << big.substr(0, 20);
  }
  // The budget is the caller's to choose.
  EXPECT_TRUE(Regex::compile(".{1000}").has_value());
  auto small = Regex::compile(".{1000}", 64 << 10);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().kind, CompileError::Kind::TooComplex);
}

TEST(RegexTest, ClassesAreUnicodeAwareAndMatchingIsCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* text;
    bool full;
  };
  const std::vector<Case> cases = {
      {"\\s+", "\u3000\u2003 \t", true},
      {"\\S", "\u3000", false},
      {"\\d+", "１２3", true},
      {"[0-9]", "１", false},
      {"\\w+", "章节_a1", true},
      {"\\W", "章", false},
      {"abc", "ABC", false},
      {".", "中", true},
      {"..", "中", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_compile(c.pattern).full_match(c.text), c.full) << c.pattern << " / " << c.text;
  }
}

TEST(RegexTest, PartialMatchOfAPrefixKeepsTheRestAsContext) {
  const std::string text = "abc def";
  Regex word_end = must_compile("c\\b");
  EXPECT_TRUE(word_end.partial_match_prefix(text, 3));
  EXPECT_FALSE(word_end.partial_match_prefix("abcd", 3));  // "d" follows: no word boundary after "c"
  Regex line_end = must_compile("c$");
  EXPECT_TRUE(line_end.partial_match("abc"));
  EXPECT_FALSE(line_end.partial_match_prefix("abcd", 3));
  EXPECT_TRUE(line_end.partial_match_prefix("abc", 3));
  Regex in_tail = must_compile("def");
  EXPECT_TRUE(in_tail.partial_match(text));
  EXPECT_FALSE(in_tail.partial_match_prefix(text, 6));  // "de" lies inside, the "f" does not
  EXPECT_TRUE(in_tail.partial_match_prefix(text, 7));
  EXPECT_TRUE(in_tail.partial_match_prefix(text, 100));  // an end past the text is the text's end
}

TEST(RegexTest, FindGivesTheLeftmostMatchFromAPosition) {
  Regex re = must_compile("第\\d+章");
  const std::string text = "序 第1章 正文 第22章";
  auto first = re.find(text);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(text.substr(first->offset, first->length), "第1章");
  auto second = re.find(text, first->offset + first->length);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(text.substr(second->offset, second->length), "第22章");
  EXPECT_FALSE(re.find(text, second->offset + second->length).has_value());
  EXPECT_FALSE(re.find(text, text.size() + 1).has_value());
  // "^" is the start of the text, not of the searched part.
  EXPECT_FALSE(must_compile("^正文").find(text, text.find("正文")).has_value());
  // An empty match has a length of 0.
  auto empty = must_compile("x*").find("abc", 1);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->offset, 1u);
  EXPECT_EQ(empty->length, 0u);
}

TEST(RegexTest, CopiesShareTheCompiledPattern) {
  Regex a = must_compile("卷");
  Regex b = a;
  EXPECT_EQ(b.pattern(), "卷");
  EXPECT_TRUE(b.partial_match("第一卷"));
  EXPECT_TRUE(a.partial_match("卷末"));
}

}  // namespace
}  // namespace tz::regex
