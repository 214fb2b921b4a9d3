#include "services/project/outline_import.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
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
    "3 决战";  // no separator after the number: it stays in the title

// The table the interface's outline preview is checked against too, so the preview counts the chapters
// that the import creates.
TEST(OutlineParseTest, SharedLineTable) {
  std::ifstream in(std::string(TZ_FIXTURES_DIR) + "/outline_lines.json");
  ASSERT_TRUE(in) << "outline_lines.json";
  const nlohmann::json table = nlohmann::json::parse(in);
  ASSERT_GE(table.at("cases").size(), 20u);
  for (const auto& c : table.at("cases")) {
    Entries want;
    for (const auto& ch : c.at("chapters")) {
      // A fourth value is the outline stored where the page shows a shorter summary.
      const std::size_t outline_at = ch.size() > 3 ? 3 : 2;
      want.push_back(
          {ch.at(0).get<std::string>(), ch.at(1).get<std::string>(), ch.at(outline_at).get<std::string>()});
    }
    EXPECT_EQ(parse_outline(c.at("text").get<std::string>()), want) << c.at("name").get<std::string>();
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
  EXPECT_EQ(last.title, "3 决战");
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
