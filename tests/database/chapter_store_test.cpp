/*
 * Calls the chapter store's functions directly on a fixture's database and reads the rows back.
 * The tests cover positions, word counts, soft deletion and the two JSON lists, and then the
 * writes that must not lose another writer's text. In those, a write states what it expects to
 * find, as a digest or as the text itself, and a text that would otherwise be lost goes into a
 * version. Small helpers build the inputs and read single columns that the store's own functions
 * do not return.
 */
#include "database/chapter_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>

#include "database/db.hpp"
#include "database/project_store.hpp"
#include "database/version_store.hpp"
#include "services/app_state.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/text_digest.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

// Without a position the input leaves order_index unset, and the store then picks one on insert or
// keeps the present one on update.
ChapterInput chapter_in(std::int64_t project, std::string title, std::optional<std::int64_t> position = {}) {
  ChapterInput in;
  in.project_id = project;
  in.title = std::move(title);
  in.order_index = position;
  return in;
}

// Keeps the order in which load_chapters lists the chapters, so comparing the result checks the
// sorting as well as the values.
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
  // Counts code points, not bytes or UTF-16 units: the emoji in "😀x" counts once, which gives 2.
  // The full-width space, the no-break space and the line separator count as white space, so
  // "第一章", U+3000, "开始" and a newline give 3 + 2 = 5.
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
  // d was added without a position and gets 6, one past the highest, and not the free place at 2.
  EXPECT_EQ(positions(f, 1), (std::vector<std::int64_t>{0, 1, 5, 6}));

  // Deleting the highest chapter frees its position; another work starts at 0.
  auto d = load_chapters(s.db, 1)->back().id;
  ASSERT_TRUE(soft_delete_chapter(s.db, d));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(1, "e")));
  // e takes the 6 that d gave up, so a soft-deleted chapter does not hold its position.
  EXPECT_EQ(positions(f, 1), (std::vector<std::int64_t>{0, 1, 5, 6}));
  ASSERT_TRUE(add_chapter(s.db, chapter_in(2, "other")));
  EXPECT_EQ(positions(f, 2), (std::vector<std::int64_t>{0}));

  // Equal positions list by ascending id.
  auto same = add_chapter(s.db, chapter_in(1, "same as c", 5));
  auto list = *load_chapters(s.db, 1);
  // Live are a at 0, b at 1, c and the new chapter both at 5, and e at 6. A position already in
  // use is accepted and shifts nothing.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2].id, *top);
  EXPECT_EQ(list[3].id, *same);
}

TEST(ChapterStoreTest, TitleCheckAndUntrimmedStorage) {
  StateFixture f;
  // Blank means Unicode white space here, so a title of full-width spaces is refused like an empty
  // one.
  for (const char* blank : {"", "  ", "\t", "\u3000\u3000"}) {
    auto r = add_chapter(f.state->db, chapter_in(1, blank));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效: 章节标题不能为空");
  }
  auto id = add_chapter(f.state->db, chapter_in(1, " 标题 "));
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(get_chapter_or_not_found(f.state->db, *id)->title, " 标题 ");
  // Only the valid title made a row; the refused ones left nothing behind.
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
  // "一二 三" has three characters that are not white space. The store works out the count, as the
  // input carries none.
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

  // Unlike the update before, this one gives a position, so the chapter moves from 3 to 8.
  ChapterInput full = chapter_in(1, "新", 8);
  full.content = "abc";
  ASSERT_TRUE(update_chapter_fields(s.db, id, full));
  c = *get_chapter_or_not_found(s.db, id);
  EXPECT_EQ(c.word_count, 3);
  EXPECT_EQ(c.order_index, 8);

  auto blank = update_chapter_fields(s.db, id, chapter_in(1, " "));
  // text() is the bare message, while display() puts the kind in front, as in "参数无效: 章节标题不能为空".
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
  // store_chapter_summary and store_chapter_content succeed and answer false or 0 when no live
  // chapter matches. save_chapter_content turns the same case into a NotFound error.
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
  // A plain save overwrites the text without keeping the old one; versions come from other calls.
  EXPECT_TRUE(load_chapter_versions(s.db, id)->empty());
}

TEST(ChapterStoreTest, InputReaderIsStrict) {
  auto read = [](const char* text) { return read_chapter_input(*json::parse(text)); };
  // Both values are valid numbers, so taking either one silently would hide the mistake. The
  // parsed form therefore has to keep repeated keys until this reader sees them.
  EXPECT_EQ(read(R"({"project_id":1,"title":"a","project_id":2})").error(), "duplicate field `project_id`");
  EXPECT_EQ(read(R"({"title":"a"})").error(), "missing field `project_id`");
  auto ok = read(R"({"project_id":1,"title":"a","order_index":null,"content":"c"})");
  ASSERT_TRUE(ok);
  // An order_index of null reads the same as one left out, so the store chooses the position.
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
  // SQLite stores text that is no number even in an integer column, so the bad value gets in. One
  // such row fails the whole list instead of being skipped or read as 0.
  auto r = load_chapters(s.db, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace tz

namespace tz {
namespace {

// The list written in one pass reads exactly as the records' JSON forms dumped from a tree; the list without
// text is the same rows with empty content, and its JSON the same objects without the "content" key.
TEST(ChapterStoreTest, ListTextAndHeadsMatchTheRecords) {
  StateFixture f;
  // Quotes, a backslash, a tab and a newline each need escaping in JSON, which a writer that
  // builds text by hand could get wrong.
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
  // \xff can begin no UTF-8 sequence, and \xe4\xb8 is a three-byte character cut off after two
  // bytes.
  c.content = std::string("控制\x01字符与坏字节\xff\xe4\xb8 结尾");  // escaped, and ill-formed UTF-8 replaced
  ASSERT_TRUE(add_chapter(f.state->db, c));
  // Belongs to another work and must not show up in the lists of work 9.
  ASSERT_TRUE(add_chapter(f.state->db, chapter_in(10, "别的作品")));

  auto chapters = load_chapters(f.state->db, 9);
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 3u);
  auto text = chapters_json_text(f.state->db, 9);
  ASSERT_TRUE(text);
  // Compares the text itself, so key order, spacing and escapes must match and not just the parsed
  // values.
  EXPECT_EQ(*text, json::dump(nlohmann::ordered_json(*chapters)));
  // A work without chapters gives an empty array. The "?" stands for an error, so a failure cannot
  // pass as an empty list.
  EXPECT_EQ(chapters_json_text(f.state->db, 404).value_or("?"), "[]");

  auto heads = load_chapter_heads(f.state->db, 9);
  ASSERT_TRUE(heads);
  ASSERT_EQ(heads->size(), chapters->size());
  for (std::size_t i = 0; i < heads->size(); ++i) {
    // The expected head is the full record with its text cleared. Every other field, word_count
    // included, must therefore still carry the stored value.
    Chapter want = (*chapters)[i];
    want.content.clear();
    EXPECT_EQ(nlohmann::ordered_json((*heads)[i]), nlohmann::ordered_json(want));
  }
  // The count is read from its column and not worked out from the empty content, which would give
  // 0.
  EXPECT_EQ((*heads)[1].word_count, 5000);

  auto heads_text = chapters_json_text(f.state->db, 9, ChapterText::Heads);
  ASSERT_TRUE(heads_text);
  auto want_heads = nlohmann::ordered_json(*chapters);
  // In the text form the key itself is missing, while the record form above keeps an empty
  // content.
  for (auto& h : want_heads) h.erase("content");
  EXPECT_EQ(*heads_text, json::dump(want_heads));
  EXPECT_EQ(chapters_json_text(f.state->db, 404, ChapterText::Heads).value_or("?"), "[]");
}

TEST(OfferChapterTextTest, WritesOnlyOverWhatTheWriterExpects) {
  StateFixture f;
  auto& db = f.state->db;
  auto add = [&](const std::string& content) {
    ChapterInput in = chapter_in(1, "章");
    in.content = content;
    return add_chapter(db, in).value();
  };
  // expected is the text the writer believes is stored. Without one it expects a blank chapter and
  // may fill only that.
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
    // "新 稿" has two characters that are not white space, which is the word count expected below
    // wherever the text ends up.
    auto r = offer_chapter_text(db, id, c.expected, "新 稿", "ai_chapter");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.outcome);
    auto now = get_chapter_or_not_found(db, id).value();
    auto versions = load_chapter_versions(db, id).value();
    // Saved means the chapter took the offered text and no version was made.
    if (c.outcome == OfferedText::Saved) {
      EXPECT_EQ(now.content, "新 稿");
      EXPECT_EQ(now.word_count, 2);
      EXPECT_TRUE(versions.empty());
    } else {
      // Otherwise the stored text stays as it was and the offered text goes into a version, so
      // neither is lost. Its word count is that of the offered text.
      EXPECT_EQ(now.content, c.stored);
      ASSERT_EQ(versions.size(), 1u);
      EXPECT_EQ(versions[0].source, "ai_chapter");
      EXPECT_EQ(versions[0].word_count, 2);
      EXPECT_EQ(load_chapter_version(db, versions[0].id).value()->content, "新 稿");
    }
  }
  const auto gone = add("");
  ASSERT_TRUE(soft_delete_chapter(db, gone));
  // A deleted chapter and an id that was not created both answer Gone. That is a normal result and
  // not an error, and no version is added.
  EXPECT_EQ(offer_chapter_text(db, gone, std::nullopt, "x", "ai_chapter").value(), OfferedText::Gone);
  EXPECT_EQ(offer_chapter_text(db, 424242, std::nullopt, "x", "ai_chapter").value(), OfferedText::Gone);
  EXPECT_TRUE(load_chapter_versions(db, gone).value().empty());
}

}  // namespace
}  // namespace tz

namespace tz {
namespace {

using testing::StateFixture;

// Reads one text column of the row with the given id. A missing row and a failed statement both
// give "?", so the caller gets a plain string.
std::string sql_text(StateFixture& f, const std::string& sql, std::int64_t id) {
  return f.state->db
      .with([&](db::Connection& conn) -> Result<std::string> {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto has = st->step();
        if (!has || !*has) return std::string("?");
        db::Row row(*st);
        return row.text(0);
      })
      .value_or("?");
}

// Sets the work's stamp far into the past. Stamps count whole seconds, so a write in the same
// second as the creation could otherwise leave an equal one. The function returns void because
// gtest's ASSERT macros need that.
void age_work(StateFixture& f, std::int64_t project) {
  ASSERT_TRUE(f.state->db.with([&](db::Connection& conn) -> Status {
    return conn.run("UPDATE project SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", project);
  }));
}

// Creates a real work, needed where a test looks at the project row that a chapter write should
// touch.
std::int64_t work(StateFixture& f) {
  ProjectInput p;
  p.title = "长夜";
  return *add_project(f.state->db, p);
}

TEST(EditChapterTest, AnotherWritersTextIsKeptAsAVersionBeforeItIsReplaced) {
  StateFixture f;
  auto& db = f.state->db;
  ChapterInput in = chapter_in(1, "一");
  in.content = "编辑器载入的正文";
  const auto id = *add_chapter(db, in);
  // The digest stands for the text the page loaded. The client's save below changes the stored
  // text, so this digest no longer matches it.
  const std::string loaded = text_digest("编辑器载入的正文");
  // A client rewrites the chapter while the page still holds the text it loaded.
  ASSERT_TRUE(save_chapter_content(db, id, "客户端写入的正文"));

  ChapterEdit edit;
  edit.content = "编辑器载入的正文，又打了几个字";
  // The base does not match the stored text, so that text is kept as a version before it is
  // replaced, even though keep_replaced is off.
  auto written = edit_chapter(db, id, edit, {.base = loaded, .keep_replaced = false, .source = "manual"});
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_TRUE(written->other_writer);
  ASSERT_TRUE(written->kept_version);
  EXPECT_EQ(get_chapter_version_or_not_found(db, *written->kept_version)->content, "客户端写入的正文");
  EXPECT_EQ(get_chapter_or_not_found(db, id)->content, "编辑器载入的正文，又打了几个字");
  // The answer carries the digest of the text just stored, which the next save has to pass as its
  // base.
  EXPECT_EQ(written->digest, text_digest("编辑器载入的正文，又打了几个字"));

  // The next save is based on what this one stored: nothing else to keep.
  edit.content = "编辑器载入的正文，又打了几个字。";
  auto next =
      edit_chapter(db, id, edit, {.base = written->digest, .keep_replaced = false, .source = "manual"});
  // This time the base matches what is stored, so nobody else wrote in between and the count stays
  // at one version.
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->kept_version);
  EXPECT_EQ(load_chapter_versions(db, id)->size(), 1u);
}

TEST(EditChapterTest, OnlyTheGivenFieldsAreWritten) {
  StateFixture f;
  auto& db = f.state->db;
  ChapterInput in = chapter_in(1, "旧题");
  in.volume = "第一卷";
  in.outline = "别处改过的章纲";
  in.content = "正文";
  const auto id = *add_chapter(db, in);
  ChapterEdit edit;
  edit.title = "新题";
  // Just the title is set in the edit. Fields left unset keep their stored values, unlike
  // update_chapter_fields, which empties them.
  ASSERT_TRUE(edit_chapter(db, id, edit, {}));
  const Chapter c = *get_chapter_or_not_found(db, id);
  EXPECT_EQ(std::tie(c.title, c.volume, c.outline, c.content),
            std::tie("新题", "第一卷", "别处改过的章纲", "正文"));
  ChapterEdit blank;
  blank.title = "\u3000 ";
  // A title that is given must not be blank, while a missing one simply means no change.
  EXPECT_EQ(edit_chapter(db, id, blank, {}).error().display(), "参数无效: 章节标题不能为空");
  EXPECT_EQ(edit_chapter(db, 404, edit, {}).error().display(), "未找到: 章节 '404' 不存在");
}

TEST(EditChapterTest, AReplacingWriteKeepsTheTextUnlessAVersionHoldsIt) {
  StateFixture f;
  auto& db = f.state->db;
  ChapterInput in = chapter_in(1, "一");
  in.content = "生成前的正文";
  const auto id = *add_chapter(db, in);
  // The generation kept the text it started from; the writer typed on meanwhile.
  ASSERT_TRUE(take_chapter_snapshot(db, id, "ai_chapter"));
  ChapterEdit typed;
  typed.content = "生成前的正文，生成时打的字";
  // Has neither a base nor keep_replaced, so it writes over the text without adding a version. The
  // snapshot above stays the only one.
  ASSERT_TRUE(edit_chapter(db, id, typed, {}));

  ChapterEdit adopt;
  adopt.content = "生成的正文";
  auto first =
      edit_chapter(db, id, adopt, {.base = std::nullopt, .keep_replaced = true, .source = "ai_chapter"});
  ASSERT_TRUE(first);
  // The snapshot holds "生成前的正文" but not the words typed after it, so the present text is in no
  // version yet and has to be kept.
  ASSERT_TRUE(first->kept_version);
  // Without a base there is nothing to compare the stored text with, so no other writer is
  // reported.
  EXPECT_FALSE(first->other_writer);
  EXPECT_EQ(get_chapter_version_or_not_found(db, *first->kept_version)->content,
            "生成前的正文，生成时打的字");
  // Adopting again over a text a version already holds adds none.
  ASSERT_TRUE(take_chapter_snapshot(db, id, "ai_chapter"));
  adopt.content = "又生成的正文";
  auto second =
      edit_chapter(db, id, adopt, {.base = std::nullopt, .keep_replaced = true, .source = "ai_chapter"});
  ASSERT_TRUE(second);
  // The snapshot just taken already holds "生成的正文", the text being replaced.
  EXPECT_FALSE(second->kept_version);
  // The first snapshot, the text kept by the first adoption and the second snapshot make three.
  EXPECT_EQ(load_chapter_versions(db, id)->size(), 3u);
}

TEST(EditChapterTest, WritingTextTitleOrOutlineTouchesTheWork) {
  StateFixture f;
  const auto project = work(f);
  ChapterInput in = chapter_in(project, "一");
  const auto id = *add_chapter(f.state->db, in);
  const auto stamp = [&] { return sql_text(f, "SELECT updated_at FROM project WHERE id = ?1", project); };
  // Each case is a write and its name. The closures hold references to the fixture and the id,
  // which outlive the loop that runs them.
  struct Case {
    const char* what;
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"edit of the text",
       [&] {
         ChapterEdit e;
         e.content = "字";
         return bool(edit_chapter(f.state->db, id, e, {}));
       }},
      {"edit of the title",
       [&] {
         ChapterEdit e;
         e.title = "二";
         return bool(edit_chapter(f.state->db, id, e, {}));
       }},
      {"edit of the outline",
       [&] {
         ChapterEdit e;
         e.outline = "纲";
         return bool(edit_chapter(f.state->db, id, e, {}));
       }},
      {"whole update",
       [&] { return bool(update_chapter_fields(f.state->db, id, chapter_in(project, "三"))); }},
      {"text save", [&] { return bool(save_chapter_content(f.state->db, id, "又一段")); }},
  };
  for (const auto& c : cases) {
    // Ages the work before each write, so that every case must renew the stamp by itself and not
    // profit from the one before.
    age_work(f, project);
    ASSERT_TRUE(c.write()) << c.what;
    EXPECT_NE(stamp(), "2000-01-01 00:00:00") << c.what;
  }
  age_work(f, project);
  ChapterEdit volume;
  volume.volume = "卷";
  ASSERT_TRUE(edit_chapter(f.state->db, id, volume, {}));
  // Changing just the volume does not count as work on the text, so the old stamp stays.
  EXPECT_EQ(stamp(), "2000-01-01 00:00:00");
}

TEST(ChapterPlaceTest, ANewChapterBelowAnotherShiftsTheRestInOrder) {
  StateFixture f;
  auto& db = f.state->db;
  const auto titles = [&] {
    std::vector<std::string> out;
    const auto chapters = load_chapters(db, 1);
    for (const auto& c : *chapters) out.push_back(c.title);
    return out;
  };
  const auto a = *add_chapter(db, chapter_in(1, "一"));
  const auto b = *add_chapter(db, chapter_in(1, "二"));
  ASSERT_TRUE(add_chapter(db, chapter_in(1, "二之同位", 1)));  // shares the second chapter's position
  ASSERT_TRUE(add_chapter(db, chapter_in(1, "三")));
  ASSERT_TRUE(add_chapter(db, chapter_in(2, "别的作品")));
  // Positions so far are 一 0, 二 1, 二之同位 1 and 三 2. The new chapter has to come between 0 and 1, so
  // the later ones move up.
  ASSERT_TRUE(add_chapter_after(db, chapter_in(1, "一之下"), a));
  EXPECT_EQ(titles(), (std::vector<std::string>{"一", "一之下", "二", "二之同位", "三"}));
  ASSERT_TRUE(add_chapter_after(db, chapter_in(1, "二之下"), b));
  // 二 and 二之同位 shared a position and were listed by id. Shifting only the higher positions would
  // put the new chapter behind both, so the one with the equal position has to move too.
  EXPECT_EQ(titles(), (std::vector<std::string>{"一", "一之下", "二", "二之下", "二之同位", "三"}));
  // Positions are kept per work, so the insertions leave the other work as it was.
  EXPECT_EQ(load_chapters(db, 2)->front().order_index, 0);
  // a exists but belongs to work 1. For an input of work 2 it counts as not found, so a chapter
  // cannot be placed by one of another work.
  EXPECT_EQ(add_chapter_after(db, chapter_in(2, "错的作品"), a).error().display(),
            fmt::format("未找到: 章节 '{}' 不存在", a));
}

TEST(ChapterPlaceTest, ADeletedChapterIsListedAndComesBackInItsVolumeAndPlace) {
  StateFixture f;
  auto& db = f.state->db;
  ChapterInput one = chapter_in(1, "一");
  one.volume = "第一卷";
  ChapterInput two = chapter_in(1, "二");
  two.volume = "第一卷";
  two.content = "第二章的正文";
  ASSERT_TRUE(add_chapter(db, one));
  const auto id = *add_chapter(db, two);
  ASSERT_TRUE(add_chapter(db, chapter_in(1, "三")));
  // The middle one of three chapters is deleted, so the list after the restore shows whether it
  // went back between its neighbours or to the end.
  ASSERT_TRUE(soft_delete_chapter(db, id));
  auto deleted = load_deleted_chapters(db, 1);
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ(deleted->front().title, "二");
  // The list of deleted chapters is limited to one work, like the list of live ones.
  EXPECT_TRUE(load_deleted_chapters(db, 2)->empty());

  ASSERT_TRUE(restore_deleted_chapter(db, id));
  std::vector<std::string> titles;
  const auto chapters = load_chapters(db, 1);
  for (const auto& c : *chapters) titles.push_back(c.title + "|" + c.volume);
  // Title and volume are joined by a bar. 二 is second again and has its volume; 三 was added
  // without one, so nothing follows its bar.
  EXPECT_EQ(titles, (std::vector<std::string>{"一|第一卷", "二|第一卷", "三|"}));
  EXPECT_EQ(get_chapter_or_not_found(db, id)->content, "第二章的正文");
  EXPECT_TRUE(load_deleted_chapters(db, 1)->empty());
  // Only a deleted chapter can be restored. For one that is live again the answer is the same
  // NotFound as for an unknown id.
  EXPECT_EQ(restore_deleted_chapter(db, id).error().display(), fmt::format("未找到: 章节 '{}' 不存在", id));
}

}  // namespace
}  // namespace tz
