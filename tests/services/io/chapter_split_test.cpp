/*
 * Drives two chapter splitters through tables of text, rule and expected pieces: split_chapters,
 * and split_chapters_in_place, which works on the caller's own string. run_cases sends each row
 * through the first and then, by way of expect_same_in_place, through the second, so a row added
 * to a table checks both. The remaining tests cover what the tables cannot: patterns refused as
 * invalid, too large or too slow, the part of a line that is tried, and where the in-place pieces
 * point.
 */
#include "services/io/chapter_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tz::io {
namespace {

using Pieces = std::vector<ChapterPiece>;

// A row's custom pattern is written {} when absent, and an empty expected list means that the text
// gives no chapter at all, which differs from one chapter with empty content.
struct SplitCase {
  const char* name;
  std::string text;
  std::string rule;
  std::optional<std::string> custom;
  Pieces expected;
};

// The in-place split must give exactly the chapters of the copying one.
void expect_same_in_place(const std::string& name, const std::string& text, const std::string& rule,
                          const std::optional<std::string>& custom, const Pieces& expected) {
  // The splitter changes the string it is given and its pieces view that string, so it gets a copy
  // of its own, which has to stay alive until the last comparison below.
  std::string own = text;
  auto got = split_chapters_in_place(own, rule, custom);
  ASSERT_TRUE(got.has_value()) << name << ": " << got.error().display();
  // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
  // helper, so run_cases still goes on to its next row.
  ASSERT_EQ(got->pieces.size(), expected.size()) << name << " (in place)";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got->pieces[i].title, expected[i].title) << name << " #" << i << " (in place)";
    EXPECT_EQ(got->pieces[i].content, expected[i].content) << name << " #" << i << " (in place)";
  }
}

void run_cases(const std::vector<SplitCase>& cases) {
  for (const auto& c : cases) {
    auto got = split_chapters(c.text, c.rule, c.custom);
    // A failed ASSERT at this level returns from run_cases and skips the rest of the table. The
    // case name in the message is what identifies the row, since all rows share this line.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    ASSERT_EQ(got->size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].title, c.expected[i].title) << c.name << " #" << i;
      EXPECT_EQ((*got)[i].content, c.expected[i].content) << c.name << " #" << i;
    }
    expect_same_in_place(c.name, c.text, c.rule, c.custom, c.expected);
  }
}

// Forty characters of three UTF-8 bytes each, and below them the first thirty. A title cut by
// bytes instead of characters would stop after ten of them, so the pair tells the two apart.
const std::string kForty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
const std::string kThirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";

// A single blank line vanishes and its neighbours join, while two or more end the piece: "A\n\nB"
// gives one piece "A\nB", and one more line break gives A and B. The title is the piece's first
// line cut at 30 characters, and that line stays in the content too. Indentation goes only from
// the start of the piece.
TEST(SplitChaptersTest, BlankLineRule) {
  run_cases({
      {"one blank line joins", "A\n\nB", "blank", {}, {{"A", "A\nB"}}},
      {"two blank lines separate", "A\n\n\nB", "blank", {}, {{"A", "A"}, {"B", "B"}}},
      {"spaces and a tab are blank", "A\n   \n\t\nB", "blank", {}, {{"A", "A"}, {"B", "B"}}},
      {"ideographic spaces are blank", "A\n\u3000\n\u3000\u3000\nB", "blank", {}, {{"A", "A"}, {"B", "B"}}},
      {"a long run closes once", "A\n\n\n\n\nB\n\n\nC", "blank", {}, {{"A", "A"}, {"B", "B"}, {"C", "C"}}},
      {"only blank lines", "\n \n\t\n\n", "blank", {}, {}},
      {"empty text", "", "blank", {}, {}},
      {"CRLF", "A\r\n\r\n\r\nB\r\n", "blank", {}, {{"A", "A"}, {"B", "B"}}},
      {"inner indentation stays", "  A\n    B\n\n\nC", "blank", {}, {{"A", "A\n    B"}, {"C", "C"}}},
      {"title cut at 30 characters", kForty + "\n正文", "blank", {}, {{kThirty, kForty + "\n正文"}}},
      {"title keeps its trailing spaces", "AB  \nC", "blank", {}, {{"AB  ", "AB  \nC"}}},
      {"leading blank lines", "\n\n\nA", "blank", {}, {{"A", "A"}}},
      {"CRLF joined paragraphs", "A\r\n\r\nB\r\nC\r\n\r\n\r\nD", "blank", {}, {{"A", "A\nB\nC"}, {"D", "D"}}},
  });
}

// A heading line becomes the title and is left out of the content. Text ahead of the first heading
// goes into a piece titled 开头, unless it is blank. Content is trimmed at both ends but keeps its
// inner blank lines and indentation. The two built-in forms differ on digits: a full-width digit
// counts after Chapter but not between 第 and 章.
TEST(SplitChaptersTest, HeadingRuleWithTheBuiltInPattern) {
  run_cases({
      {"ideographic indent", "\u3000\u3000第一章 开端\n内容", "chapter", {}, {{"第一章 开端", "内容"}}},
      {"arabic digits and spaces",
       "第1章\nx\n第 12 回\ny",
       "chapter",
       {},
       {{"第1章", "x"}, {"第 12 回", "y"}}},
      {"volume and section words",
       "第三卷 风起\n第两百节\nz",
       "chapter",
       {},
       {{"第三卷 风起", ""}, {"第两百节", "z"}}},
      {"full-width digit is not a chapter number", "第１章\nx", "chapter", {}, {{"开头", "第１章\nx"}}},
      {"Chapter takes any decimal digit", "Chapter １\nx", "chapter", {}, {{"Chapter １", "x"}}},
      {"Chapter with a title", "Chapter 3: Home\nx", "chapter", {}, {{"Chapter 3: Home", "x"}}},
      {"CHAPTER", "CHAPTER 7\nx", "chapter", {}, {{"CHAPTER 7", "x"}}},
      {"lower-case chapter is text", "chapter 3\nx", "chapter", {}, {{"开头", "chapter 3\nx"}}},
      {"anchored at the line start", "他说第三章很好", "chapter", {}, {{"开头", "他说第三章很好"}}},
      {"text before the first heading",
       "前言\n\n第一章\n正文",
       "chapter",
       {},
       {{"开头", "前言"}, {"第一章", "正文"}}},
      {"blank text before the first heading", "\n \n第一章\n正文", "chapter", {}, {{"第一章", "正文"}}},
      {"two headings in a row", "第一章\n第二章\n内容", "chapter", {}, {{"第一章", ""}, {"第二章", "内容"}}},
      {"last heading without content", "第一章\nx\n第二章", "chapter", {}, {{"第一章", "x"}, {"第二章", ""}}},
      {"no heading at all", "  a\nb  \n", "chapter", {}, {{"开头", "a\nb"}}},
      {"empty text", "", "chapter", {}, {}},
      {"blank lines stay inside content", "第一章\n a\n\n b\n", "chapter", {}, {{"第一章", "a\n\n b"}}},
      {"CRLF", "第一章 起\r\n内容\r\n\r\n第二章\r\n", "chapter", {}, {{"第一章 起", "内容"}, {"第二章", ""}}},
      {"CRLF inside content", "第一章\r\na\r\n\r\nb\r\n", "chapter", {}, {{"第一章", "a\n\nb"}}},
      {"a lone carriage return stays", "第一章\na\rb\r\nc", "chapter", {}, {{"第一章", "a\rb\nc"}}},
      {"heading title is whole and trimmed",
       " 第一章 " + kForty + " \n",
       "chapter",
       {},
       {{"第一章 " + kForty, ""}}},
  });
}

// An unknown rule name such as "Blank" falls back to the heading rule and is no error, and so does
// regex when its pattern is missing or blank. A pattern that is not blank is used with its spaces:
// " b" finds "a b" but not "ab". A pattern that can match nothing, like "a*", makes even a blank
// line a heading with an empty title.
TEST(SplitChaptersTest, RuleNamesAndCustomPatterns) {
  run_cases({
      {"empty rule is the heading rule", "a\n第一章\nb", "", {}, {{"开头", "a"}, {"第一章", "b"}}},
      {"rule names are case-sensitive", "A\n\n\nB", "Blank", {}, {{"开头", "A\n\n\nB"}}},
      {"other rules ignore the custom pattern",
       "卷\n第一章\nb",
       "chapter",
       "卷",
       {{"开头", "卷"}, {"第一章", "b"}}},
      {"regex without pattern", "第一章\nb", "regex", {}, {{"第一章", "b"}}},
      {"regex with a blank pattern", "第一章\nb", "regex", "   ", {{"第一章", "b"}}},
      {"pattern matches anywhere in the line",
       "第一卷 风起\n内容\n卷末\nx",
       "regex",
       "卷",
       {{"第一卷 风起", "内容"}, {"卷末", "x"}}},
      {"empty-matching pattern makes every line a heading",
       "a\n\nb",
       "regex",
       "a*",
       {{"a", ""}, {"", ""}, {"b", ""}}},
      {"case-sensitive", "Part 1\nx", "regex", "part", {{"开头", "Part 1\nx"}}},
      {"custom pattern is not trimmed", "a b\nab\nx", "regex", " b", {{"a b", "ab\nx"}}},
  });
}

// The shorthand classes cover Unicode, while an explicit range such as [0-9] stays as typed. The
// later rows hold text that only looks like a shorthand: an escaped backslash before s, a \Q...\E
// quotation, and a bracket standing first in a class. These must keep their literal meaning, so a
// change to how classes are handled has to follow escapes, quotations and brackets.
TEST(SplitChaptersTest, CustomPatternClassesAreUnicodeAware) {
  run_cases({
      {"\\s matches the ideographic space", "X\u3000Y\nz", "regex", "^X\\s+Y", {{"X\u3000Y", "z"}}},
      {"\\s inside a class", "X\u3000Y\nz", "regex", "^X[\\s_]Y", {{"X\u3000Y", "z"}}},
      {"\\S inside a negated class is white space",
       "X\u3000Y\nXaY",
       "regex",
       "^X[^\\S]Y",
       {{"X\u3000Y", "XaY"}}},
      {"\\S outside a class", "\u3000\nab", "regex", "^\\S+$", {{"ab", ""}}},
      {"\\d matches full-width digits", "１２\nx", "regex", "^\\d+$", {{"１２", "x"}}},
      {"\\D does not", "１２\nab", "regex", "^\\D+$", {{"开头", "１２"}, {"ab", ""}}},
      {"[0-9] stays ASCII", "１２\n12", "regex", "^[0-9]+$", {{"开头", "１２"}, {"12", ""}}},
      {"\\w matches Chinese", "章节\n——", "regex", "^\\w+$", {{"章节", "——"}}},
      {"escaped backslash before s is a literal", "a\\s\nx", "regex", "a\\\\s", {{"a\\s", "x"}}},
      {"quoted text is literal", "a\\sb\nx", "regex", "\\Qa\\sb\\E", {{"a\\sb", "x"}}},
      {"bracket first in a class is literal", "]s\nx", "regex", "^[]]\\s*s", {{"]s", "x"}}},
      {"POSIX class inside a class",
       "a\u3000b\nx",
       "regex",
       "^[[:alpha:]]\\s[[:alpha:]]$",
       {{"a\u3000b", "x"}}},
  });
}

TEST(SplitChaptersTest, PatternsTheEngineRefusesAreInvalidInput) {
  // In order: a lookbehind, an unclosed group, a backreference, a lookahead and a reversed range.
  // Some are valid in other regex dialects, yet here each must come back as an InvalidInput error.
  for (const char* pattern : {"(?<=x)y", "(第", "(a)\\1", "(?=x)", "[z-a]"}) {
    auto got = split_chapters("text", "regex", std::string(pattern));
    ASSERT_FALSE(got.has_value()) << pattern;
    EXPECT_EQ(got.error().kind(), AppError::Kind::InvalidInput) << pattern;
    EXPECT_TRUE(got.error().text().starts_with("正则无效: ")) << got.error().text();
    // Longer than the prefix alone means that some reason follows it. The wording of that reason
    // is left open here.
    EXPECT_GT(got.error().text().size(), std::string("正则无效: ").size()) << pattern;
    EXPECT_TRUE(got.error().display().starts_with("参数无效: 正则无效: "));
  }
  // The description speaks of the pattern as written, not of its rewritten classes.
  auto got = split_chapters("text", "regex", std::string("\\s("));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text().find("x{"), std::string::npos) << got.error().text();
  // The refused pattern only matters for the regex rule.
  EXPECT_TRUE(split_chapters("text", "chapter", std::string("(")).has_value());
  EXPECT_TRUE(split_chapters("text", "blank", std::string("(")).has_value());
}

// The fill constructor of std::string repeats a single byte, so a character such as 中, three bytes
// long, or a piece of a pattern needs this loop.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A pattern whose program would not fit the engine's memory budget is refused before any line is matched, so
// a typed pattern cannot make a preview crawl over a long text.
TEST(SplitChaptersTest, PatternsOverTheMemoryBudgetAreRefusedAsTooComplex) {
  // Three ways to grow too large: ten repetitions of 1000 in a row, and two short patterns whose
  // Unicode class is repeated many times. A single ".{1000}" is accepted further down, so neither
  // the count 1000 nor the typed length decides alone.
  for (const std::string& pattern :
       {repeat(".{1000}", 10), std::string("\\w{1,100}"), std::string("\\pL{1000}")}) {
    auto got = split_chapters(std::string(300, 'x'), "regex", pattern);
    ASSERT_FALSE(got.has_value()) << pattern.substr(0, 40);
    EXPECT_EQ(got.error().kind(), AppError::Kind::InvalidInput);
    // Named as the user wrote it.
    EXPECT_EQ(got.error().text(), "正则无效: 正则过于复杂: " + pattern);
    EXPECT_EQ(got.error().display(), "参数无效: 正则无效: 正则过于复杂: " + pattern);
  }
  // Heading patterns people write, Unicode classes and bounded repetitions included, stay within it.
  for (const char* pattern : {"^\\s*\\d+\\s*[.、]\\s*\\w{1,40}$", "^\\w{1,30}$", "^第\\w{1,10}章",
                              "^(?:卷|第)[\\w\\s]{1,20}(?:章|回|节)\\s*\\S*", "^【.{1,50}】$", ".{1000}"}) {
    // Only compilation is tried here, with no text to match, so this checks the size budget and
    // not the running time.
    auto re = compile_split_pattern(pattern);
    EXPECT_TRUE(re.has_value()) << pattern << ": " << re.error().text();
  }
}

// Only the first 200 characters of a (trimmed) line are tried: a match further on does not make a heading,
// and "$" keeps meaning the end of the whole line, not the end of the part tried.
TEST(SplitChaptersTest, HeadingPatternIsTriedOnTheFirst200CharactersOfALine) {
  // A prefix of 199 characters leaves exactly one place within the limit: a 卷 right after it is
  // character 200, and with one more letter between them it is character 201. The Han prefix has
  // the same length in characters but takes 597 bytes, so a limit counted in bytes would miss the
  // 卷 behind it.
  const std::string a199 = std::string(199, 'a');
  const std::string han199 = repeat("中", 199);
  struct ProbeCase {
    const char* name;
    std::string line;
    const char* pattern;
    bool heading;
  };
  // The straddling row puts 卷卷 on characters 200 and 201, so only half of it is tried. In the
  // "^a{200}$" row the line has 201 letters, and a "$" that took the end of the tried part for the
  // end of the line would wrongly match. The word boundary row is the same trap for "\b":
  // character 200 is followed by a b that is not tried but still counts as a neighbour.
  const std::vector<ProbeCase> cases = {
      {"match ending at character 200", a199 + "卷" + "a", "卷", true},
      {"match starting at character 201", a199 + "a" + "卷", "卷", false},
      {"characters, not bytes", han199 + "卷" + han199, "卷", true},
      {"leading white space is trimmed first", "\u3000\u3000  " + a199 + "卷", "卷", true},
      {"match straddling the limit", a199 + "卷卷", "卷卷", false},
      {"end anchor at the line's own end", a199 + "a", "a$", true},
      {"end anchor past the limit", a199 + "aa", "a$", false},
      {"end anchor inside the limit is not the end", a199 + "aa", "^a{200}$", false},
      {"start anchor with a long line", a199 + "aaaa", "^a{200}", true},
      {"word boundary sees the text going on", a199 + "ab", "a\\b", false},
  };
  for (const auto& c : cases) {
    auto got = split_chapters(c.line + "\nbody", "regex", std::string(c.pattern));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    ASSERT_FALSE(got->empty()) << c.name;
    // With no heading found, all of the text lands in the 开头 piece, so any other first title means
    // that the probe line was taken as a heading. The "body" line matches none of the patterns and
    // cannot blur the result.
    EXPECT_EQ(got->front().title != "开头", c.heading) << c.name;
  }
}

// A pattern that needs more of a line than is tried never makes a heading, however long the lines: the
// matching work stays bounded by the part tried (".{999}x" over a megabyte of 999-character lines).
TEST(SplitChaptersTest, APatternLongerThanThePartTriedFindsNoHeading) {
  std::string text;
  // Each line is 999 letters and an x, exactly what the pattern asks for, so only the limit on the
  // part tried keeps it from becoming a heading.
  for (int i = 0; i < 1000; ++i) text += std::string(999, 'a') + "x\n";
  auto got = split_chapters(text, "regex", std::string(".{999}x"));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().title, "开头");
}

// A pattern the engine cannot run on its fast path costs its size on every line. Over a whole book of short
// lines the user's own pattern gets a bounded time and is then refused; the built-in pattern, always fast,
// and the same book under it are not.
TEST(SplitChaptersTest, AnOwnPatternTooCostlyForTheWholeTextIsRefused) {
  // Lines of 199 letters fit whole into the part tried, so the cost comes from their number: 20
  // MiB at 200 bytes a line is about 105,000 lines.
  std::string text;
  while (text.size() < (20u << 20)) text += std::string(199, 'a') + "\n";
  struct Case {
    const char* rule;
    std::optional<std::string> custom;
    bool refused;
  };
  // The first row's pattern compiles, and the test above runs it over about a megabyte without an
  // error. It is the amount of text that gets it refused here, during matching, unlike the memory
  // budget, which is checked before any line is read.
  const Case cases[] = {
      {"regex", std::string(".{999}x"), true},
      {"regex", std::string("^第.{1,20}章"), false},
      {"chapter", std::string(".{999}x"), false},  // the custom pattern is not used
  };
  for (const auto& c : cases) {
    auto got = split_chapters(text, c.rule, c.custom);
    if (!c.refused) {
      EXPECT_TRUE(got.has_value()) << c.rule << " " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.rule;
    EXPECT_TRUE(got.error().is(AppError::Kind::InvalidInput));
    // The compared prefix stops just before the limit itself, so the limit can change without
    // touching this test.
    EXPECT_TRUE(got.error().text().starts_with("正则无效: 正则过于复杂，切分全文超过 "))
        << got.error().text();
  }
}

// Once the text holds a "## " heading, second-level lines split it and "# " lines are dropped
// wherever they stand; without one, "# " lines split. With neither, the text is one piece titled
// by its first non-blank line, cut at 30 characters with its indentation kept. When that cut is
// blank, as with 30 leading spaces, the title is 正文. Unlike the other rules, an empty text still
// gives one piece.
TEST(SplitChaptersTest, MarkdownRule) {
  run_cases({
      {"book title dropped under second-level headings",
       "# 书名\n## 一\n正文一\n## 二\n正文二",
       "markdown",
       {},
       {{"一", "正文一"}, {"二", "正文二"}}},
      {"first-level headings", "# 一\n内容\n# 二", "markdown", {}, {{"一", "内容"}, {"二", ""}}},
      {"no space after the marks is text", "##一\n内容", "markdown", {}, {{"##一", "##一\n内容"}}},
      {"indented heading", "  ## 一\nx", "markdown", {}, {{"一", "x"}}},
      {"ideographic indent", "\u3000# 一\nx", "markdown", {}, {{"一", "x"}}},
      {"empty heading title", "## \nx", "markdown", {}, {{"", "x"}}},
      {"heading title trimmed", "##   二  \nx", "markdown", {}, {{"二", "x"}}},
      {"dropped book title inside a chapter", "## 一\nA\n# 书名\nB", "markdown", {}, {{"一", "A\nB"}}},
      {"third level is content", "## 一\n### 小节\nx", "markdown", {}, {{"一", "### 小节\nx"}}},
      {"text before the first heading", "序\n## 一\nx", "markdown", {}, {{"开头", "序"}, {"一", "x"}}},
      {"CRLF", "# 一\r\n内容\r\n", "markdown", {}, {{"一", "内容"}}},
      {"no headings: one chapter", "\n\n  你好\n世界", "markdown", {}, {{"  你好", "你好\n世界"}}},
      {"no headings: long title cut", kForty + "\nx", "markdown", {}, {{kThirty, kForty + "\nx"}}},
      {"no headings: 30 spaces first", std::string(30, ' ') + "abc", "markdown", {}, {{"正文", "abc"}}},
      {"no headings: only third-level", "### 三\nx", "markdown", {}, {{"### 三", "### 三\nx"}}},
      {"empty text", "", "markdown", {}, {{"正文", ""}}},
      {"blank text", "\n \n", "markdown", {}, {{"正文", ""}}},
  });
}

// Calls the heading splitter directly with a compiled pattern, without a rule name. The 开头 piece
// and the empty content of a last heading come out as they do under the chapter rule.
TEST(SplitByHeadingRegexTest, UsesTheGivenCompiledPattern) {
  auto re = compile_split_pattern("^=+");
  ASSERT_TRUE(re.has_value());
  Pieces got = split_by_heading_regex("intro\n== A\na\n=B\n", *re);
  EXPECT_EQ(got, (Pieces{{"开头", "intro"}, {"== A", "a"}, {"=B", ""}}));
}

TEST(SplitChaptersTest, InPlaceSplitKeepsEveryCarriageReturnCaseAndViewsTheText) {
  // Carriage returns the narrowing must leave alone: doubled before a line feed, alone, at the very end.
  const std::vector<std::string> texts = {
      "第1章 甲\r\n一\r\n二\r\n第2章 乙\r\n三",
      "第1章 甲\r\r\n一\r\r\n\r\n二\r\n第2章 乙\r\n三\r",
      "\r\n第1章 甲\r一\r\n\r\n\r\n\r\n二\n\r\n第2章\r\n\r\r\n",
      "# 书\r\n## 一\r\nA\r\n\r\n\r\nB\r\n## 二\r\r\nC",
      "A\r\n\r\n\r\nB\r\r\n\r\r\n\r\r\nC\r\n\r",
      "\r\r\r\n\n\r\n",
  };
  // The copying splitter supplies the expected pieces, so a new text needs no hand-written result.
  // This shows that the two agree; whether the pieces themselves are right is left to the tables
  // above.
  for (const std::string rule : {"chapter", "blank", "markdown"}) {
    for (const auto& text : texts) {
      auto copied = split_chapters(text, rule, std::nullopt);
      ASSERT_TRUE(copied.has_value());
      // PrintToString shows line breaks and carriage returns as escapes, so a failing text can be
      // read from the message.
      expect_same_in_place(rule + " " + ::testing::PrintToString(text), text, rule, std::nullopt, *copied);
    }
  }
  // A CRLF book's chapters are views of its own (narrowed) text, not copies.
  std::string book = "第1章 甲\r\n一\r\n二\r\n第2章 乙\r\n三\r\n";
  auto sliced = split_chapters_in_place(book, "chapter", std::nullopt);
  ASSERT_TRUE(sliced.has_value());
  EXPECT_TRUE(sliced->copies.empty());
  ASSERT_EQ(sliced->pieces.size(), 2u);
  // The content has no carriage return although the book had one between these lines. It was
  // removed from the book itself, which makes the content one unbroken run of bytes that a view
  // can cover.
  EXPECT_EQ(sliced->pieces[0].content, "一\n二");
  // Only the outer ends are checked: the first content starts no earlier than the book, and the
  // last ends no later than the narrowed book. The pieces are read while book is alive and
  // unchanged, which views of it require.
  EXPECT_GE(sliced->pieces[0].content.data(), book.data());
  EXPECT_LE(sliced->pieces[1].content.data() + sliced->pieces[1].content.size(), book.data() + book.size());
}

}  // namespace
}  // namespace tz::io
