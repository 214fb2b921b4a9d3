#include "database/chapter_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/version_store.hpp"
#include "services/app_state.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

ChapterInput chapter_in(std::int64_t project, std::string title, std::optional<std::int64_t> position = {}) {
  ChapterInput in;
  in.project_id = project;
  in.title = std::move(title);
  in.order_index = position;
  return in;
}

std::vector<std::int64_t> positions(StateFixture& f, std::int64_t project) {
  std::vector<std::int64_t> out;
  auto chapters = load_chapters(f.state->db, project);
  for (const auto& c : *chapters) out.push_back(c.order_index);
  return out;
}

TEST(CountWordsTest, CountsNonWhiteSpaceScalarValues) {
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"", 0},        {"a b", 2},
      {"你 好吗", 3}, {"\t\r\n\u3000\u00a0\u2028 ", 0},
      {"😀x", 2},      {"第一章\u3000开始\n", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.want) << c.text;
}

TEST(ChapterStoreTest, NextPositionFollowsTheLastLiveChapter) {
  StateFixture f;
  auto& s = *f.state;
  ASSERT_EQ(*add_chapter(s.db, chapter_in(1, "a")), 1);
  EXPECT_EQ(positions(f, 1), (std::vector<std::int64_t>{0}));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(1, "b", 1)));
  auto top = add_chapter(s.db, chapter_in(1, "c", 5));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(1, "d")));
  EXPECT_EQ(positions(f, 1), (std::vector<std::int64_t>{0, 1, 5, 6}));

  // Deleting the highest chapter frees its position; another work starts at 0.
  auto d = load_chapters(s.db, 1)->back().id;
  ASSERT_TRUE(soft_delete_chapter(s.db, d));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(1, "e")));
  EXPECT_EQ(positions(f, 1), (std::vector<std::int64_t>{0, 1, 5, 6}));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(2, "other")));
  EXPECT_EQ(positions(f, 2), (std::vector<std::int64_t>{0}));

  // Equal positions list by ascending id.
  auto same = add_chapter(s.db, chapter_in(1, "same as c", 5));
  auto list = *load_chapters(s.db, 1);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2].id, *top);
  EXPECT_EQ(list[3].id, *same);
}

TEST(ChapterStoreTest, TitleCheckAndUntrimmedStorage) {
  StateFixture f;
  for (const char* blank : {"", "  ", "\t", "\u3000\u3000"}) {
    auto r = add_chapter(f.state->db, chapter_in(1, blank));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效: 章节标题不能为空");
  }
  auto id = add_chapter(f.state->db, chapter_in(1, " 标题 "));
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(get_chapter_or_not_found(f.state->db, *id)->title, " 标题 ");
  EXPECT_EQ(load_chapters(f.state->db, 1)->size(), 1u);
}

TEST(ChapterStoreTest, UpdateReplacesAllButPositionSummaryAndWork) {
  StateFixture f;
  auto& s = *f.state;
  ChapterInput in = chapter_in(1, "旧", 3);
  in.volume = "卷一";
  in.content = "一二 三";
  in.outline = "大纲";
  auto id = *add_chapter(s.db, in);
  EXPECT_EQ(get_chapter_or_not_found(s.db, id)->word_count, 3);
  ASSERT_EQ(*store_chapter_summary(s.db, id, "摘要"), true);

  // Only project_id and title: volume, content and outline become empty, the count 0; position and summary
  // stay; another project_id does not move the chapter.
  ASSERT_TRUE(update_chapter_fields(s.db, id, chapter_in(9, "新")));
  Chapter c = *get_chapter_or_not_found(s.db, id);
  EXPECT_EQ(c.project_id, 1);
  EXPECT_EQ(c.title, "新");
  EXPECT_EQ(c.volume, "");
  EXPECT_EQ(c.content, "");
  EXPECT_EQ(c.outline, "");
  EXPECT_EQ(c.word_count, 0);
  EXPECT_EQ(c.order_index, 3);
  EXPECT_EQ(c.summary, "摘要");

  ChapterInput full = chapter_in(1, "新", 8);
  full.content = "abc";
  ASSERT_TRUE(update_chapter_fields(s.db, id, full));
  c = *get_chapter_or_not_found(s.db, id);
  EXPECT_EQ(c.word_count, 3);
  EXPECT_EQ(c.order_index, 8);

  auto blank = update_chapter_fields(s.db, id, chapter_in(1, " "));
  EXPECT_EQ(blank.error().text(), "章节标题不能为空");
  EXPECT_EQ(update_chapter_fields(s.db, 999, chapter_in(1, "x")).error().display(),
            "未找到: 章节 '999' 不存在");
}

TEST(ChapterStoreTest, SoftDeletedChapterIsInvisibleToEveryOperation) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_chapter(s.db, chapter_in(1, "a"));
  ASSERT_TRUE(soft_delete_chapter(s.db, id));
  EXPECT_EQ(soft_delete_chapter(s.db, id).error().text(), "章节 '" + std::to_string(id) + "' 不存在");
  EXPECT_FALSE(load_chapter(s.db, id)->has_value());
  EXPECT_EQ(get_chapter_or_not_found(s.db, id).error().kind(), AppError::Kind::NotFound);
  EXPECT_TRUE(load_chapters(s.db, 1)->empty());
  EXPECT_EQ(*store_chapter_summary(s.db, id, "x"), false);
  EXPECT_EQ(*store_chapter_content(s.db, id, "x", 1), 0);
  EXPECT_EQ(save_chapter_content(s.db, id, "x").error().kind(), AppError::Kind::NotFound);
}

TEST(ChapterStoreTest, SaveContentStoresTheCountAndTouchesNothingElse) {
  StateFixture f;
  auto& s = *f.state;
  ChapterInput in = chapter_in(1, "t");
  in.outline = "o";
  auto id = *add_chapter(s.db, in);
  auto words = save_chapter_content(s.db, id, "甲 乙丙");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, 3u);
  Chapter c = *get_chapter_or_not_found(s.db, id);
  EXPECT_EQ(c.content, "甲 乙丙");
  EXPECT_EQ(c.word_count, 3);
  EXPECT_EQ(c.outline, "o");
  EXPECT_EQ(c.title, "t");
  EXPECT_TRUE(load_chapter_versions(s.db, id)->empty());
}

TEST(ChapterStoreTest, InputReaderIsStrict) {
  auto read = [](const char* text) { return read_chapter_input(*json::parse(text)); };
  EXPECT_EQ(read(R"({"project_id":1,"title":"a","project_id":2})").error(), "duplicate field `project_id`");
  EXPECT_EQ(read(R"({"title":"a"})").error(), "missing field `project_id`");
  auto ok = read(R"({"project_id":1,"title":"a","order_index":null,"content":"c"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->order_index, std::nullopt);
  EXPECT_EQ(ok->content, "c");
  // A whole chapter needs all eleven keys.
  EXPECT_EQ(read_chapter(*json::parse(R"({"id":1})")).error(), "missing field `project_id`");
}

TEST(ChapterStoreTest, MistypedColumnFailsTheRead) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_chapter(s.db, chapter_in(1, "a"));
  // The NOT NULL constraints keep NULL out, so plant a value of the wrong type.
  ASSERT_TRUE(s.db.with(
      [&](db::Connection& c) { return c.run("UPDATE chapter SET word_count = 'many' WHERE id = ?1", id); }));
  auto r = load_chapters(s.db, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace tz

namespace tz {
namespace {

// The list written in one pass reads exactly as the records' JSON forms dumped from a tree; the list without
// text is the same rows with empty content.
TEST(ChapterStoreTest, ListTextAndHeadsMatchTheRecords) {
  StateFixture f;
  ChapterInput a = chapter_in(9, "第一章 \"引子\"");
  a.volume = "第一卷";
  a.content = "　　雪夜里，他推开门。\n\t\"你来了。\"\\";
  a.outline = "开篇";
  ASSERT_TRUE(add_chapter(f.state->db, a));
  ChapterInput b = chapter_in(9, "第二章");
  b.content = std::string(5000, 'x');
  const auto second = add_chapter(f.state->db, b);
  ASSERT_TRUE(second);
  ASSERT_TRUE(store_chapter_summary(f.state->db, *second, "摘要"));
  ChapterInput c = chapter_in(9, "第三章");
  c.content = std::string("控制\x01字符与坏字节\xff\xe4\xb8 结尾");  // escaped, and ill-formed UTF-8 replaced
  ASSERT_TRUE(add_chapter(f.state->db, c));
  ASSERT_TRUE(add_chapter(f.state->db, chapter_in(10, "别的作品")));

  auto chapters = load_chapters(f.state->db, 9);
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 3u);
  auto text = chapters_json_text(f.state->db, 9);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, json::dump(nlohmann::ordered_json(*chapters)));
  EXPECT_EQ(chapters_json_text(f.state->db, 404).value_or("?"), "[]");

  auto heads = load_chapter_heads(f.state->db, 9);
  ASSERT_TRUE(heads);
  ASSERT_EQ(heads->size(), chapters->size());
  for (std::size_t i = 0; i < heads->size(); ++i) {
    Chapter want = (*chapters)[i];
    want.content.clear();
    EXPECT_EQ(nlohmann::ordered_json((*heads)[i]), nlohmann::ordered_json(want));
  }
  EXPECT_EQ((*heads)[1].word_count, 5000);
}

TEST(OfferChapterTextTest, WritesOnlyOverWhatTheWriterExpects) {
  StateFixture f;
  auto& db = f.state->db;
  auto add = [&](const std::string& content) {
    ChapterInput in = chapter_in(1, "章");
    in.content = content;
    return add_chapter(db, in).value();
  };
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> expected;
    OfferedText outcome;
  };
  const Case cases[] = {
      // SQLite's trim() knows only the space; a full-width blank is still a blank chapter.
      {"blank by Unicode white space", " \u3000\n\u00a0", std::nullopt, OfferedText::Saved},
      {"typed in meanwhile", "作者写的", std::nullopt, OfferedText::KeptAsVersion},
      {"still the writer's own text", "生成稿", std::string("生成稿"), OfferedText::Saved},
      {"edited since the writer saved", "生成稿，改过", std::string("生成稿"), OfferedText::KeptAsVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = add(c.stored);
    auto r = offer_chapter_text(db, id, c.expected, "新 稿", "ai_chapter");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.outcome);
    auto now = get_chapter_or_not_found(db, id).value();
    auto versions = load_chapter_versions(db, id).value();
    if (c.outcome == OfferedText::Saved) {
      EXPECT_EQ(now.content, "新 稿");
      EXPECT_EQ(now.word_count, 2);
      EXPECT_TRUE(versions.empty());
    } else {
      EXPECT_EQ(now.content, c.stored);
      ASSERT_EQ(versions.size(), 1u);
      EXPECT_EQ(versions[0].source, "ai_chapter");
      EXPECT_EQ(versions[0].word_count, 2);
      EXPECT_EQ(load_chapter_version(db, versions[0].id).value()->content, "新 稿");
    }
  }
  const auto gone = add("");
  ASSERT_TRUE(soft_delete_chapter(db, gone));
  EXPECT_EQ(offer_chapter_text(db, gone, std::nullopt, "x", "ai_chapter").value(), OfferedText::Gone);
  EXPECT_EQ(offer_chapter_text(db, 424242, std::nullopt, "x", "ai_chapter").value(), OfferedText::Gone);
  EXPECT_TRUE(load_chapter_versions(db, gone).value().empty());
}

}  // namespace
}  // namespace tz
