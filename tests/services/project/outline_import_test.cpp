#include "services/project/outline_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/chapter_store.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"
#include "support/test_state.hpp"

namespace tz {

// Readable failures for entry lists.
void PrintTo(const OutlineEntry& e, std::ostream* os) {
  *os << "{" << e.volume << " | " << e.title << " | " << e.outline << "}";
}

namespace {

using Entries = std::vector<OutlineEntry>;

constexpr const char* kSixLines =
    "第一卷 风起\n"
    "1. 初入江湖|主角下山\n"
    "2、拜师学艺｜主角拜入师门\n"
    "\n"
    "## 第二卷 云涌\n"
    "3 决战";

struct ParseCase {
  const char* name;
  std::string text;
  Entries want;
};

TEST(OutlineParseTest, Lines) {
  const std::string twenty = "第一卷一二三四五六七八九十一二三四五六七";  // 20 characters
  ASSERT_EQ(utf8::count(twenty), 20u);
  const std::vector<ParseCase> cases = {
      {"six lines",
       kSixLines,
       {{"第一卷 风起", "初入江湖", "主角下山"},
        {"第一卷 风起", "拜师学艺", "主角拜入师门"},
        {"第二卷 云涌", "决战", ""}}},
      {"chapter before any heading", "开篇", {{"", "开篇", ""}}},
      {"short 第...卷 line is a volume even naming a chapter",
       "第1章 卷土重来\n下一章",
       {{"第1章 卷土重来", "下一章", ""}}},
      {"the same line with a bar is a chapter",
       "第1章 卷土重来|重回故地",
       {{"", "第1章 卷土重来", "重回故地"}}},
      {"20 characters: heading", twenty + "\nx", {{twenty, "x", ""}}},
      {"21 characters: chapter titled by the whole line", twenty + "八", {{"", twenty + "八", ""}}},
      {"only the first numbered prefix goes", "1.2.标题", {{"", "2.标题", ""}}},
      {"separators after the number", "12）：\t 标题 | 大纲 ", {{"", "标题", "大纲"}}},
      {"full-width digits stay", "１．标题", {{"", "１．标题", ""}}},
      {"digits only: dropped", "123\n4", {}},
      {"a line of hashes empties the volume", "第一卷\n###\n章", {{"", "章", ""}}},
      {"leading bar: dropped", "|大纲", {}},
      {"first bar of either kind splits", "甲｜乙|丙", {{"", "甲", "乙|丙"}}},
      {"ideographic spaces are trimmed", "\u3000第三卷\u3000\n\u3000章\u3000", {{"第三卷", "章", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outline(c.text), c.want) << c.name;
  }
}

TEST(OutlineParseTest, CrlfLinesGiveTheSameChapters) {
  std::string crlf;
  for (char ch : std::string(kSixLines)) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(parse_outline(crlf), parse_outline(kSixLines));
}

TEST(OutlineImportTest, CreatesChaptersAfterTheLastLiveOne) {
  testing::StateFixture f;
  ChapterInput first{7, std::nullopt, "序章", std::nullopt, std::nullopt, 4};
  ASSERT_TRUE(add_chapter(f.state->db, first));

  auto n = add_chapters_from_outline(*f.state, 7, kSixLines);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 3);
  auto chapters = load_chapters(f.state->db, 7);
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 4u);
  std::vector<std::int64_t> positions;
  for (const auto& c : *chapters) positions.push_back(c.order_index);
  EXPECT_EQ(positions, (std::vector<std::int64_t>{4, 5, 6, 7}));
  const Chapter& last = chapters->back();
  EXPECT_EQ(last.volume, "第二卷 云涌");
  EXPECT_EQ(last.title, "决战");
  EXPECT_EQ(last.outline, "");
  EXPECT_EQ(last.content, "");
  EXPECT_EQ(last.word_count, 0);
  EXPECT_EQ((*chapters)[1].outline, "主角下山");
}

TEST(OutlineImportTest, NothingToImportWritesNothing) {
  testing::StateFixture f;
  for (const char* text : {"", "\n\n  \n", "第一卷\n# 第二卷\n"}) {
    auto n = add_chapters_from_outline(*f.state, 1, text);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(n.error().text(), "未能从大纲解析出任何章节");
  }
  EXPECT_TRUE(load_chapters(f.state->db, 1)->empty());
}

// Chapters are committed a batch at a time; a failed insert past the first batch (of 500) still keeps every
// chapter before it, and none after it.
TEST(OutlineImportTest, AFailedInsertKeepsTheChaptersBeforeIt) {
  testing::StateFixture f;
  auto made = f.state->db.with([](db::Connection& c) {
    return c.exec(
        "CREATE TRIGGER refuse_chapter BEFORE INSERT ON chapter WHEN NEW.title = '第600章' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(made.has_value());
  std::string text;
  for (int i = 1; i <= 700; ++i) text += std::to_string(i) + ". 第" + std::to_string(i) + "章\n";

  auto n = add_chapters_from_outline(*f.state, 5, text);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), AppError::Kind::Database);
  auto chapters = load_chapters(f.state->db, 5);
  ASSERT_EQ(chapters->size(), 599u);
  EXPECT_EQ(chapters->back().title, "第599章");
  EXPECT_EQ(chapters->back().order_index, 598);
}

}  // namespace
}  // namespace tz
