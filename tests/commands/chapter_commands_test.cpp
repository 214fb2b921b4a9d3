/*
 * Exercises the chapter commands: outline import, saving and deleting, version snapshots and
 * restores, page saves checked against a base digest, and the chapter list delivered in pieces.
 * Most steps go through StateFixture's call or call_raw and read the result back with another
 * command; a few write rows by SQL to set up unusual stored data. The piecewise tests talk to the
 * dispatcher directly, passing a PieceRecorder as the reply sink and waiting on a future for the
 * answer. Order matters within a test, because later steps work on the rows and ids left by
 * earlier ones.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "database/db.hpp"
#include "services/app_state.hpp"
#include "shared/json_out.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

std::vector<std::string> keys_of(const ordered_json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// After a failed create, get throws because the answer is not a number, so the test does not go on
// with a false id. A fatal ASSERT would need a void function.
std::int64_t new_chapter(StateFixture& f, ordered_json input) {
  auto r = f.call("create_chapter", {{"input", std::move(input)}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  return r.value.get<std::int64_t>();
}

TEST(ChapterCommandsTest, OutlineImportAndContentSave) {
  StateFixture f;
  // Covers both separators after the number (. and 、), both bars (| and ｜), a blank line, and
  // volume lines with and without #. A chapter line becomes a title and an outline, and takes the
  // last volume line above it.
  const std::string outline =
      "第一卷 风起\n"
      "1. 初入江湖|主角下山\n"
      "2、拜师学艺｜主角拜入师门\n"
      "\n"
      "# 第二卷 云涌\n"
      "3. 决战\n";
  auto n = f.call("create_chapters_from_outline", {{"projectId", 3}, {"outline", outline}});
  ASSERT_TRUE(n.ok) << n.value.dump();
  EXPECT_EQ(n.value, 3);

  auto list = f.call("list_chapters", {{"projectId", 3}}).value;
  ASSERT_EQ(list.size(), 3u);
  // The record's eleven keys in their order.
  EXPECT_EQ(keys_of(list[0]),
            (std::vector<std::string>{"id", "project_id", "volume", "title", "content", "word_count",
                                      "order_index", "outline", "summary", "created_at", "updated_at"}));
  struct Want {
    const char* volume;
    const char* title;
    const char* outline;
  };
  const Want want[] = {{"第一卷 风起", "初入江湖", "主角下山"},
                       {"第一卷 风起", "拜师学艺", "主角拜入师门"},
                       {"第二卷 云涌", "决战", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["volume"], want[i].volume);
    EXPECT_EQ(list[i]["title"], want[i].title);
    EXPECT_EQ(list[i]["outline"], want[i].outline);
    // The index runs on across volumes: 决战 opens the second volume and still gets 2, not 0.
    EXPECT_EQ(list[i]["order_index"], static_cast<std::int64_t>(i));
    EXPECT_EQ(list[i]["content"], "");
  }

  const auto id = list[1]["id"].get<std::int64_t>();
  auto saved = f.call("save_chapter_content", {{"id", id}, {"content", "甲 乙丙"}});
  ASSERT_TRUE(saved.ok);
  // The answer is the new word count. Spaces are left out, so 甲 乙丙 counts 3.
  EXPECT_EQ(saved.value, 3);
  auto chapter = f.call("get_chapter", {{"id", id}}).value;
  EXPECT_EQ(chapter["content"], "甲 乙丙");
  EXPECT_EQ(chapter["word_count"], 3);

  // Heads: the same chapters, each without its text (live and deleted lists alike).
  const auto without_text = [](ordered_json l) {
    for (auto& c : l) c.erase("content");
    return l;
  };
  ASSERT_TRUE(f.call("delete_chapter", {{"id", list[2]["id"]}}).ok);
  for (bool deleted : {false, true}) {
    const auto whole = f.call("list_chapters", {{"projectId", 3}, {"deleted", deleted}}).value;
    const auto heads =
        f.call("list_chapters", {{"projectId", 3}, {"deleted", deleted}, {"heads", true}}).value;
    ASSERT_EQ(whole.size(), deleted ? 1u : 2u);
    EXPECT_EQ(heads, without_text(whole)) << deleted;
    EXPECT_EQ(keys_of(heads[0]),
              (std::vector<std::string>{"id", "project_id", "volume", "title", "word_count", "order_index",
                                        "outline", "summary", "created_at", "updated_at"}));
  }
  EXPECT_EQ(f.call("list_chapters", {{"projectId", 3}, {"heads", true}}).value[1]["word_count"], 3);
  ASSERT_TRUE(f.call("delete_chapter", {{"id", list[2]["id"]}, {"undo", true}}).ok);

  ASSERT_TRUE(f.call("delete_chapter", {{"id", id}}).ok);
  EXPECT_EQ(f.call("save_chapter_content", {{"id", id}, {"content", "x"}}).value.dump(),
            R"({"code":"NOT_FOUND","message":"未找到: 章节 ')" + std::to_string(id) + R"(' 不存在"})");
  // An outline with just a volume line is an error, not a successful import of 0 chapters.
  EXPECT_EQ(
      f.call("create_chapters_from_outline", {{"projectId", 3}, {"outline", "第三卷\n"}}).value["message"],
      "参数无效: 未能从大纲解析出任何章节");
}

TEST(ChapterCommandsTest, CreateUpdateDeleteAndInputErrors) {
  StateFixture f;
  // A work that does not exist still gets its chapter.
  auto id = new_chapter(f, {{"project_id", 42}, {"title", "一"}, {"content", "你好 世界"}});
  auto c = f.call("get_chapter", {{"id", id}}).value;
  EXPECT_EQ(c["word_count"], 4);
  EXPECT_EQ(f.call("list_chapters", {{"projectId", 42}}).value.size(), 1u);

  // With neither fields nor base the input replaces the whole record: content is not given, so the
  // text is emptied and its count falls from 4 to 0. A caller that means to rename a chapter this
  // way must send the text as well.
  EXPECT_EQ(f.call("update_chapter", {{"id", id}, {"input", {{"project_id", 42}, {"title", "二"}}}}).value,
            nullptr);
  c = f.call("get_chapter", {{"id", id}}).value;
  EXPECT_EQ(c["title"], "二");
  EXPECT_EQ(c["content"], "");
  EXPECT_EQ(c["word_count"], 0);

  struct Case {
    std::string payload;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"input":{"title":"a"}})", "missing field `project_id`"},
      {R"({"input":{"project_id":1}})", "missing field `title`"},
      {R"({"input":{"project_id":1,"title":"a","order_index":"2"}})",
       "invalid type: string \"2\", expected i64"},
  };
  for (const auto& k : cases) {
    auto r = f.call_raw("create_chapter", k.payload);
    EXPECT_EQ(r.value, ordered_json("invalid args `input` for command `create_chapter`: " + k.detail))
        << k.payload;
  }
  EXPECT_EQ(f.call("create_chapter", {{"input", {{"project_id", 1}, {"title", "\u3000"}}}}).value["message"],
            "参数无效: 章节标题不能为空");

  EXPECT_EQ(f.call("delete_chapter", {{"id", id}}).value, nullptr);
  const std::string gone = "未找到: 章节 '" + std::to_string(id) + "' 不存在";
  EXPECT_EQ(f.call("delete_chapter", {{"id", id}}).value["message"], gone);
  EXPECT_EQ(f.call("get_chapter", {{"id", id}}).value["message"], gone);
  EXPECT_EQ(f.call("list_chapters", {{"projectId", 42}}).value, ordered_json::array());
}

TEST(ChapterCommandsTest, SnapshotEditRestore) {
  StateFixture f;
  auto id = new_chapter(f, {{"project_id", 1}, {"title", "原题"}, {"content", "第一稿"}});
  auto v1 = f.call("snapshot_chapter", {{"chapterId", id}, {"source", "auto"}});
  ASSERT_TRUE(v1.ok);
  ASSERT_TRUE(f.call("update_chapter", {{"id", id}, {"input", {{"project_id", 1}, {"title", "新题"}}}}).ok);
  // Has to come after update_chapter, which empties the text because its input has no content.
  ASSERT_TRUE(f.call("save_chapter_content", {{"id", id}, {"content", "第二稿 改"}}).ok);

  auto version = f.call("get_chapter_version", {{"versionId", v1.value}}).value;
  EXPECT_EQ(keys_of(version), (std::vector<std::string>{"id", "chapter_id", "title", "content", "word_count",
                                                        "source", "created_at"}));
  EXPECT_EQ(version["content"], "第一稿");
  EXPECT_EQ(version["source"], "auto");

  // The restore also stores the text it replaces as a new version, which is why two versions are
  // listed below after a single snapshot.
  EXPECT_EQ(f.call("restore_chapter_version", {{"versionId", v1.value}}).value, nullptr);
  auto chapter = f.call("get_chapter", {{"id", id}}).value;
  EXPECT_EQ(chapter["content"], "第一稿");
  EXPECT_EQ(chapter["word_count"], 3);
  EXPECT_EQ(chapter["title"], "新题");  // only the text comes back

  // The newest comes first: 0 is the backup made by the restore, marked manual, with the later
  // title and the count of 第二稿 改 (4 without the space); 1 is the snapshot.
  auto versions = f.call("list_chapter_versions", {{"chapterId", id}}).value;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(keys_of(versions[0]),
            (std::vector<std::string>{"id", "chapter_id", "title", "word_count", "source", "created_at"}));
  EXPECT_EQ(versions[0]["source"], "manual");
  EXPECT_EQ(versions[0]["title"], "新题");
  EXPECT_EQ(versions[0]["word_count"], 4);
  EXPECT_EQ(versions[1]["id"], v1.value);

  // The backup brings the edited text back in turn.
  ASSERT_TRUE(f.call("restore_chapter_version", {{"versionId", versions[0]["id"]}}).ok);
  EXPECT_EQ(f.call("get_chapter", {{"id", id}}).value["content"], "第二稿 改");
  EXPECT_EQ(f.call("list_chapter_versions", {{"chapterId", id}}).value.size(), 3u);
}

TEST(ChapterCommandsTest, VersionEdgeCases) {
  StateFixture f;
  auto id = new_chapter(f, {{"project_id", 1}, {"title", "t"}, {"content", "abc"}});
  // The restore computes the count from the text, not the stored one.
  auto planted = f.state->db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // The string pieces join to 'a b', which counts 2, while the planted word_count says 99; a
    // restore that copied the column would show 99.
    auto r = c.run(
        "INSERT INTO chapter_version (chapter_id, title, content, word_count, source) VALUES (?1, 'x', 'a "
        "b', 99, "
        "'')",
        id);
    if (!r) return fail(r.error());
    return c.last_insert_rowid();
  });
  ASSERT_TRUE(planted);
  ASSERT_TRUE(f.call("restore_chapter_version", {{"versionId", *planted}}).ok);
  EXPECT_EQ(f.call("get_chapter", {{"id", id}}).value["word_count"], 2);

  // The source must be given but may be empty: this call succeeds, and the next one, which leaves
  // the key out, is rejected.
  EXPECT_EQ(f.call("snapshot_chapter", {{"chapterId", id}, {"source", ""}}).ok, true);
  EXPECT_EQ(
      f.call("snapshot_chapter", {{"chapterId", id}}).value,
      ordered_json("invalid args `source` for command `snapshot_chapter`: command snapshot_chapter missing "
                   "required key source"));
  EXPECT_EQ(f.call("snapshot_chapter", {{"chapterId", 999}, {"source", "manual"}}).value["message"],
            "未找到: 章节 '999' 不存在");
  EXPECT_EQ(f.call("list_chapter_versions", {{"chapterId", 12345}}).value, ordered_json::array());

  // A deleted chapter keeps its versions readable but not restorable.
  const auto before = f.call("list_chapter_versions", {{"chapterId", id}}).value;
  ASSERT_TRUE(f.call("delete_chapter", {{"id", id}}).ok);
  EXPECT_EQ(f.call("list_chapter_versions", {{"chapterId", id}}).value, before);
  EXPECT_TRUE(f.call("get_chapter_version", {{"versionId", *planted}}).ok);
  EXPECT_EQ(f.call("restore_chapter_version", {{"versionId", *planted}}).value["message"],
            "未找到: 章节 '" + std::to_string(id) + "' 不存在");
  // The refused restore must not leave a backup version behind.
  EXPECT_EQ(f.call("list_chapter_versions", {{"chapterId", id}}).value, before);

  EXPECT_EQ(f.call("delete_chapter_version", {{"versionId", *planted}}).value, nullptr);
  const std::string gone = "未找到: 版本 '" + std::to_string(*planted) + "' 不存在";
  EXPECT_EQ(f.call("delete_chapter_version", {{"versionId", *planted}}).value["message"], gone);
  EXPECT_EQ(f.call("get_chapter_version", {{"versionId", *planted}}).value["message"], gone);
  // The chapter is deleted too, yet the message names the version, so the version is looked up
  // first.
  EXPECT_EQ(f.call("restore_chapter_version", {{"versionId", *planted}}).value["message"], gone);
}

}  // namespace
}  // namespace tz

namespace tz {
namespace {

// What a page asks of update_chapter beyond the record: only its changed fields, with the digest of the text
// it loaded; the answer says what was stored and whether another writer's text was kept; every write of a
// chapter reaches the pages as chapter://changed with the stored text's digest.
TEST(ChapterCommandsTest, APageSaveNamesItsFieldsAndBaseAndEveryWriteIsAnnounced) {
  StateFixture f;
  const auto id =
      f.call("create_chapter",
             {{"input", {{"project_id", 1}, {"title", "一"}, {"volume", "卷一"}, {"content", "载入的"}}}})
          .value.get<std::int64_t>();
  const auto loaded = f.call("get_chapter", {{"id", id}}).value["digest"].get<std::string>();
  const auto announced = [&] {
    std::vector<std::string> out;
    for (const auto& [name, payload] : f.handle->events())
      if (name == "chapter://changed") out.push_back(nlohmann::ordered_json::parse(payload)["digest"]);
    return out;
  };
  // Another page stores the whole record (the old form: null answer), and is announced.
  ASSERT_TRUE(
      f.call("update_chapter",
             {{"id", id},
              {"input", {{"project_id", 1}, {"title", "一"}, {"volume", "卷一"}, {"content", "别处的"}}}})
          .value.is_null());
  ASSERT_EQ(announced().size(), 1u);

  // The base is stale, because 别处的 has replaced 载入的 since it was read. The new text is stored all
  // the same, and the text it displaces is kept as a version whose id is in the answer.
  auto r = f.call("update_chapter",
                  {{"id", id},
                   {"input", {{"project_id", 1}, {"title", "一"}, {"content", "载入的，接着写"}}},
                   {"base", loaded},
                   {"fields", {"content"}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // 载入的，接着写 counts 7: six characters and the full-width comma, so punctuation is included.
  EXPECT_EQ(r.value["word_count"], 7);
  EXPECT_EQ(r.value["other_writer"], true);
  const auto kept = r.value["kept_version_id"].get<std::int64_t>();
  EXPECT_EQ(f.call("get_chapter_version", {{"versionId", kept}}).value["content"], "别处的");
  const auto now = f.call("get_chapter", {{"id", id}}).value;
  EXPECT_EQ(now["content"], "载入的，接着写");
  EXPECT_EQ(now["volume"], "卷一");  // not among the fields: kept
  // The answer, the stored chapter and the last event must agree on the digest, so a page can take
  // it from the answer without loading the chapter again.
  EXPECT_EQ(now["digest"], r.value["digest"]);
  EXPECT_EQ(announced().back(), r.value["digest"]);

  EXPECT_EQ(f.call("update_chapter",
                   {{"id", id}, {"input", {{"project_id", 1}, {"title", "一"}}}, {"fields", {"summary"}}})
                .value["message"],
            "参数无效: 未知的章节字段: summary");
}

// A caller that takes a reply in pieces: what the sink was told, and every piece handed on.
struct PieceRecorder final : json::TextSink {
  void begin(std::size_t size) override {
    ++begun;
    announced = size;
  }
  // The writer appends to this buffer directly; whatever it adds between two item_done calls
  // becomes one piece.
  std::string& room() override { return text; }
  void item_done() override {
    // An empty buffer makes no piece. Text added after the last item_done would stay in the buffer
    // and be missing from pieces, so the joined text would fall short.
    if (!text.empty()) pieces.push_back(text);
    text.clear();
  }
  int begun = 0;
  std::size_t announced = 0;
  std::string text;
  std::vector<std::string> pieces;
};

// What the answer callback got: text is empty when the list went to the sink, and holds the
// error's JSON when the call failed.
struct PiecesReply {
  bool ok = false;
  std::string text;
};

// Blocks until the callback has answered. The callback holds the local promise by reference, so
// the function must not return earlier, and the tests rely on the sink being complete by then.
PiecesReply call_with_sink(StateFixture& f, const ordered_json& args, std::shared_ptr<PieceRecorder> sink) {
  std::promise<PiecesReply> done;
  auto answered = done.get_future();
  CommandCall c{"list_chapters", args.dump(), false,
                [&done](bool ok, std::string json) { done.set_value({ok, std::move(json)}); }, f.handle};
  CallOptions options;
  options.reply_sink = std::move(sink);
  EXPECT_TRUE(f.dispatcher.dispatch_command(std::move(c), std::move(options)));
  return answered.get();
}

// The chapter list comes to a caller that takes pieces a chapter at a time, and the pieces make exactly the
// text every other caller gets whole; the deleted chapters' list comes the same way, in one piece.
TEST(ChapterCommandsTest, ListInPiecesIsTheWholeReplyAChapterAtATime) {
  StateFixture f;
  // Texts of 1000 to 5000 letters give the chapters different sizes, and the quote and line feed
  // need JSON escapes, so the written text is longer than the stored one.
  for (int i = 0; i < 5; ++i)
    new_chapter(f, {{"project_id", 7}, {"title", "第" + std::to_string(i + 1) + "章"},
                    {"content", std::string(static_cast<std::size_t>(1000 * (i + 1)), 'a' + i) + "\"\n"}});
  ASSERT_TRUE(f.call("delete_chapter", {{"id", f.call("list_chapters", {{"projectId", 7}}).value[4]["id"]}}).ok);
  struct Case {
    ordered_json args;
    std::size_t pieces;
  };
  // The four live chapters come in 5 pieces, one more than the chapters, with or without their
  // text. The deleted list and the empty one come in a single piece, so even an empty list hands
  // something on.
  const Case cases[] = {{{{"projectId", 7}}, 5},
                        {{{"projectId", 7}, {"heads", true}}, 5},
                        {{{"projectId", 7}, {"deleted", true}}, 1},
                        {{{"projectId", 404}}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::string whole;
    {
      std::promise<std::string> done;
      auto answered = done.get_future();
      CommandCall plain{"list_chapters", c.args.dump(), false,
                        [&done](bool ok, std::string json) {
                          EXPECT_TRUE(ok);
                          done.set_value(std::move(json));
                        },
                        f.handle};
      ASSERT_TRUE(f.dispatcher.dispatch_command(std::move(plain)));
      whole = answered.get();
    }
    auto sink = std::make_shared<PieceRecorder>();
    auto r = call_with_sink(f, c.args, sink);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(sink->begun, 1);
    EXPECT_EQ(sink->pieces.size(), c.pieces);
    std::string joined;
    for (const auto& p : sink->pieces) joined += p;
    EXPECT_EQ(joined, whole);
    // The size given to begin may be above the real length but not below it.
    if (c.pieces == 5) EXPECT_GE(sink->announced, whole.size());
  }
}

// A row that cannot be read fails the call through its answer, as it fails the whole reply, before the sink
// is begun: nothing of the list has gone out.
TEST(ChapterCommandsTest, ListInPiecesFailsBeforeAnyPieceOnABadRow) {
  StateFixture f;
  const auto first = new_chapter(f, {{"project_id", 7}, {"title", "一"}});
  new_chapter(f, {{"project_id", 7}, {"title", "二"}});
  // SQLite's type affinity lets an integer column hold text that is not a number, which gives a
  // row the reader fails on. first + 1 is the second chapter, as the ids follow one another; a
  // good row comes before it and would already have gone out if pieces were sent while reading.
  ASSERT_TRUE(f.state->db.with([&](db::Connection& c) {
    return c.run("UPDATE chapter SET word_count = 'many' WHERE id = ?1", first + 1);
  }));
  const auto whole = f.call("list_chapters", {{"projectId", 7}});
  EXPECT_FALSE(whole.ok);
  auto sink = std::make_shared<PieceRecorder>();
  auto r = call_with_sink(f, {{"projectId", 7}}, sink);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ordered_json::parse(r.text), whole.value);
  EXPECT_EQ(sink->begun, 0);
  EXPECT_TRUE(sink->pieces.empty());
}

}  // namespace
}  // namespace tz
