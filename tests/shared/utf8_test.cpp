#include "shared/utf8.hpp"

#include <gtest/gtest.h>

namespace tz::utf8 {
namespace {

TEST(Utf8DecodeTest, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string bytes;
    std::size_t bad_at;
  };
  const std::vector<Case> cases = {
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xE0\x80\xAF", 0},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", 0},  // overlong four-byte form
      {"ab\xED\xA0\x80", 2},    // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // lead byte that never occurs
      {"x\x80", 1},             // lone continuation byte
      {"\xE4\xB8", 0},          // truncated at the end
      {"\xE4"
       "a",
       0},  // truncated by an ASCII byte
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid(c.bytes)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(first_invalid(c.bytes), c.bad_at) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(decode(c.bytes).has_value());
  }
}

TEST(Utf8DecodeTest, DecodesBoundaryScalarValues) {
  const std::u32string values = {0x0,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                                 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  const std::string text = encode(values);
  ASSERT_TRUE(is_valid(text));
  EXPECT_EQ(decode(text), values);
  EXPECT_EQ(count(text), values.size());
  EXPECT_EQ(encode(U'\xD800'), "\xEF\xBF\xBD");  // surrogates cannot be encoded
}

TEST(Utf8DecodeTest, LossyReplacesEachMaximalSubpartOnce) {
  // A truncated three-byte sequence is one replacement; each stray byte is one.
  EXPECT_EQ(to_valid_lossy("a\xE4\xB8"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_lossy("雪夜"), "雪夜");
  EXPECT_EQ(count("a\xE4\xB8"
                  "b"),
            3u);
}

TEST(Utf8TrimTest, TrimsTheWholeWhiteSpaceProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    const std::string ws = encode(c);
    EXPECT_EQ(trim(ws + "书名" + ws), "书名") << std::hex << static_cast<unsigned>(c);
  }
  // Look-alikes that are not white space stay.
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1C}}) {
    EXPECT_FALSE(is_white_space(c));
    EXPECT_EQ(trim(encode(c)), encode(c));
  }
}

TEST(Utf8TrimTest, TrimsEachSideAndKeepsInnerSpace) {
  EXPECT_EQ(trim_start("\u3000 a b \u3000"), "a b \u3000");
  EXPECT_EQ(trim_end("\u3000 a b \u3000"), "\u3000 a b");
  EXPECT_EQ(trim("  "), "");
  EXPECT_TRUE(is_blank("\u3000\t\n"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" x "));
  // Ill-formed bytes are content: a stray continuation byte or a cut sequence at the end is kept.
  EXPECT_EQ(trim(" \x80 "), "\x80");
  EXPECT_EQ(trim_end("a\xE3\x80"), "a\xE3\x80");
}

TEST(Utf8CutTest, TruncatesAndCountsByScalarValue) {
  const std::string s = "第一章 雪夜🌙!";
  EXPECT_EQ(count(s), 8u);
  EXPECT_EQ(truncate(s, 0), "");
  EXPECT_EQ(truncate(s, 3), "第一章");
  EXPECT_EQ(truncate(s, 7), "第一章 雪夜🌙");
  EXPECT_EQ(truncate(s, 100), s);
  EXPECT_EQ(byte_offset_of_char(s, 2), 6u);
}

TEST(Utf8CutTest, CharBoundaries) {
  const std::string s = "a雪b";  // bytes: a, 3 bytes, b
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_FALSE(is_char_boundary(s, 3));
  EXPECT_TRUE(is_char_boundary(s, 4));
  EXPECT_TRUE(is_char_boundary(s, 5));
  EXPECT_FALSE(is_char_boundary(s, 6));
  EXPECT_EQ(floor_char_boundary(s, 3), 1u);
  EXPECT_EQ(ceil_char_boundary(s, 2), 4u);
  EXPECT_EQ(floor_char_boundary(s, 99), 5u);
  EXPECT_EQ(ceil_char_boundary(s, 99), 5u);
}

TEST(Utf8CutTest, ForEachCharYieldsReplacementForBadBytes) {
  std::u32string got;
  for_each_char("a\xFF雪", [&](char32_t c) { got.push_back(c); });
  EXPECT_EQ(got, (std::u32string{U'a', kReplacementChar, U'雪'}));
}

// The in-place paths for ASCII and the common three-byte forms agree with the full decode step on every
// kind of sequence around them, and so does the quick validity check.
TEST(Utf8CutTest, QuickPathsAgreeWithTheDecodeStep) {
  const std::string texts[] = {
      "plain ascii text, long enough for whole words",
      "雪夜里，他推开门。\n\t\u3000\u3000 end",
      "\xE0\xA0\x80\xE0\x80\x80\xED\x9F\xBF\xED\xA0\x80\xEE\x80\x80\xEF\xBF\xBF",
      "\xE1\x80\xE1\x80x\xE1",
      "ab\xEC\xBF\xBF\xEC\xC0\x80\xEF\xBF",
      "\xF0\x9F\x98\x80\xC3\xA9\x80\xFF 12345678\xE4\xB8\xAD",
      "12345678901234567\xE5",
  };
  for (const std::string& t : texts) {
    std::u32string quick, reference;
    for_each_char(t, [&](char32_t c) { quick.push_back(c); });
    std::optional<std::size_t> bad;
    for (std::size_t pos = 0; pos < t.size();) {
      const Step st = decode_step(t, pos);
      reference.push_back(st.ok ? st.value : kReplacementChar);
      if (!st.ok && !bad) bad = pos;
      pos += st.length;
    }
    EXPECT_EQ(quick, reference) << testing::PrintToString(t);
    EXPECT_EQ(first_invalid(t), bad) << testing::PrintToString(t);
  }
}

}  // namespace
}  // namespace tz::utf8
