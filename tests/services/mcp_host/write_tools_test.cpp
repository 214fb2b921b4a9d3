// The writing tools of works, chapters, versions and the story bible: merges of the update tools, the
// "ai_revise" snapshot of update_chapter_content, the arms' own texts, refusals and the work scope.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/character_store.hpp"
#include "database/timeline_store.hpp"
#include "database/version_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "tool_kit.hpp"

namespace tz::mcp {
namespace {

using testkit::expect_failure;

// Runs the MCP writing tools by name with JSON arguments and then reads the database back, so that
// both the answer and the stored rows are checked. ok() hands back the answer of a call that must
// succeed, while run() also lets a refusal through, whose kind (error, notfound or denied) and
// text are compared. Each test seeds the rows it needs before its calls, and totals such as the
// number of versions cover the whole table, so an extra seeded row would change them.
class WriteToolsTest : public testkit::ToolTest {};

TEST_F(WriteToolsTest, UpdateChapterContentKeepsTheOldTextAsAVersion) {
  const auto p = work();
  const auto c = chapter(p, "第一章", "旧的正文");
  auto r = ok("update_chapter_content", {{"id", c}, {"content", "山水风 雪夜行"}});
  // The count takes the ideographs and leaves out the space between the two groups: 3 + 3 = 6.
  EXPECT_EQ(r, Json({{"wordCount", 6}}));
  auto stored = get_chapter_or_not_found(f.state->db, c);
  EXPECT_EQ(stored->content, "山水风 雪夜行");
  EXPECT_EQ(stored->word_count, 6);
  auto versions = load_chapter_versions(f.state->db, c);
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].source, "ai_revise");
  // The version must hold the replaced text; a snapshot taken after the write would show the new
  // one here.
  EXPECT_EQ(get_chapter_version_or_not_found(f.state->db, (*versions)[0].id)->content, "旧的正文");

  // A chapter's text cannot be emptied this way, and a missing chapter writes nothing.
  for (const char* blank : {"", "  \u3000 "}) {
    // The second blank mixes plain spaces with U+3000, the full-width space, so trimming by ASCII
    // rules alone would let it through as text.
    expect_failure(run("update_chapter_content", {{"id", c}, {"content", blank}}), "error",
                   "缺少参数 content（非空字符串）");
  }
  expect_failure(run("update_chapter_content", {{"id", 999}, {"content", "x"}}), "notfound",
                 "未找到: 章节 '999' 不存在");
  // The one version is from the first update; the two blank calls and the call on 999 added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chapter_version"), 1);
}

// The version and the new text are written together: when the database refuses the new text, no version of
// an overwrite that never happened is left behind, and the chapter keeps its text.
TEST_F(WriteToolsTest, UpdateChapterContentThatCannotBeStoredLeavesNoVersion) {
  const auto p = work();
  const auto c = chapter(p, "第一章", "旧的正文");
  // The trigger aborts only the chapter's own update and leaves inserts into chapter_version
  // alone. A snapshot written outside the transaction of the update would therefore survive and
  // make the count below 1.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF content ON chapter WHEN NEW.content = 'BOOM' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = run("update_chapter_content", {{"id", c}, {"content", "BOOM"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "error");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chapter_version"), 0);
  EXPECT_EQ(get_chapter_or_not_found(f.state->db, c)->content, "旧的正文");
  // A deleted chapter is not found and leaves no version either.
  exec("DROP TRIGGER refuse");
  // The row stays in the table with deleted_at set, so the tool has to heed that column and not
  // just whether the id exists.
  exec("UPDATE chapter SET deleted_at = datetime('now') WHERE id = " + std::to_string(c));
  expect_failure(run("update_chapter_content", {{"id", c}, {"content", "新"}}), "notfound",
                 "未找到: 章节 '" + std::to_string(c) + "' 不存在");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chapter_version"), 0);
}

TEST_F(WriteToolsTest, UpdatesKeepWhatIsAbsentNullOrMistyped) {
  const auto p = work("原书名");
  ASSERT_TRUE(
      run("update_project", {{"id", p}, {"genre", "玄幻"}, {"wordGoal", 9000}, {"status", "连载中"}}));
  // Only the summary is usable here. The title is null and the goal is text instead of a number,
  // so both keep their values: 9000 stays and does not become 1.
  ASSERT_TRUE(
      run("update_project", {{"id", p}, {"summary", "新简介"}, {"title", nullptr}, {"wordGoal", "1"}}));
  auto stored = get_project_or_not_found(f.state->db, p).value();
  EXPECT_EQ(stored.title, "原书名");
  EXPECT_EQ(stored.genre, "玄幻");
  EXPECT_EQ(stored.summary, "新简介");
  EXPECT_EQ(stored.word_goal, 9000);
  EXPECT_EQ(stored.status, "连载中");
  // The style texts have setters of their own: through update_project they change nothing.
  EXPECT_EQ(ok("update_project", {{"id", p}, {"artStyle", "水墨"}, {"stylePrompt", "冷峻"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(get_project_or_not_found(f.state->db, p)->art_style, "");
  EXPECT_EQ(get_project_or_not_found(f.state->db, p)->style_prompt, "");
  // A blank title is a string and so counts as given: it is refused, where the null above was
  // passed over.
  expect_failure(run("update_project", {{"id", p}, {"title", " "}}), "error", "参数无效: 书名不能为空");

  // update_chapter never touches the text; its count is taken again from the stored text.
  const auto c = chapter(p, "第一章", "正文五个字");
  ASSERT_TRUE(
      run("update_chapter", {{"id", c}, {"title", "改名"}, {"content", "不会写入"}, {"orderIndex", 7}}));
  auto ch = get_chapter_or_not_found(f.state->db, c).value();
  EXPECT_EQ(ch.title, "改名");
  EXPECT_EQ(ch.content, "正文五个字");
  // Five for the stored text; counting the content argument would have given 4.
  EXPECT_EQ(ch.word_count, 5);
  EXPECT_EQ(ch.order_index, 7);

  CharacterInput ci;
  ci.project_id = p;
  ci.name = "林";
  ci.role = "主角";
  ci.traits = std::vector<std::string>{"冷静"};
  const auto who = add_character(f.state->db, ci).value();
  // An array replaces the whole list, less the elements that are not strings: the number 1 drops
  // out and a, b remain.
  ASSERT_TRUE(
      run("update_character", {{"id", who}, {"projectId", p}, {"traits", {"a", 1, "b"}}, {"role", nullptr}}));
  // A lone string is no list, so the traits keep a, b from the call before; it is not wrapped into
  // a list of one.
  ASSERT_TRUE(run("update_character", {{"id", who}, {"projectId", p}, {"traits", "单个"}, {"notes", ""}}));
  auto listed = load_characters(f.state->db, p).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].traits, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listed[0].role, "主角");
  EXPECT_EQ(listed[0].name, "林");

  TimelineInput ti;
  ti.project_id = p;
  ti.time_label = "元年";
  ti.event = "开端";
  ti.related_chapter_id = c;
  const auto ev = add_timeline(f.state->db, ti).value();
  // Null keeps the link, so passing it does not detach the event from its chapter. The empty label
  // is a real string and is stored, although create_timeline refuses a blank one.
  ASSERT_TRUE(run("update_timeline",
                  {{"id", ev}, {"projectId", p}, {"relatedChapterId", nullptr}, {"timeLabel", ""}}));
  auto events = load_timeline(f.state->db, p).value();
  EXPECT_EQ(events[0].related_chapter_id, c);
  EXPECT_EQ(events[0].time_label, "");
  EXPECT_EQ(events[0].event, "开端");
}

TEST_F(WriteToolsTest, EntriesOfAnotherWorkAreNotFoundWithTheArmsOwnTexts) {
  const auto p2 = work("二");
  const auto p3 = work("三");
  CharacterInput ci;
  ci.project_id = p2;
  ci.name = "甲";
  const auto who = add_character(f.state->db, ci).value();
  WorldbuildingInput wi;
  wi.project_id = p2;
  wi.term = "灵气";
  const auto term = add_worldbuilding(f.state->db, wi).value();
  TimelineInput ti;
  ti.project_id = p2;
  ti.event = "事";
  const auto ev = add_timeline(f.state->db, ti).value();
  struct Case {
    const char* tool;
    std::int64_t id;
    const char* label;
  };
  for (const Case& k :
       {Case{"update_character", who, "角色"}, Case{"update_worldbuilding", term, "世界观词条"},
        Case{"update_timeline", ev, "时间线条目"}}) {
    // One set of arguments serves all three tools, each finding its own text key among name, term
    // and event. The entry exists, but under p2, so it is the pair of id and projectId that fails.
    expect_failure(
        run(k.tool, {{"id", k.id}, {"projectId", p3}, {"name", "x"}, {"term", "x"}, {"event", "x"}}),
        "notfound",
        std::string(k.label) + " " + std::to_string(k.id) + " 不存在于作品 " + std::to_string(p3));
  }
  // A refused update that had still written would leave x here.
  EXPECT_EQ(load_worldbuilding(f.state->db, p2)->at(0).term, "灵气");
  // Deleting twice: the second time the service's own text, inside the not-found wrapper.
  const auto c = chapter(p2);
  EXPECT_EQ(ok("delete_chapter", {{"id", c}}), Json({{"ok", true}}));
  expect_failure(run("delete_chapter", {{"id", c}}), "notfound",
                 "未找到: 章节 '" + std::to_string(c) + "' 不存在");
  expect_failure(run("delete_worldbuilding", {{"id", 4242}}), "notfound", "未找到: 词条 '4242' 不存在");
}

TEST_F(WriteToolsTest, CreatesReadRequiredKeysInOrderAndAnswerIds) {
  // With nothing given, the first key read is the one named; once projectId is there, the
  // complaint moves on to title.
  expect_failure(run("create_chapter", Json::object()), "error", "缺少参数 projectId（整数）");
  expect_failure(run("create_chapter", {{"projectId", 3}, {"title", "   "}}), "error",
                 "缺少参数 title（非空字符串）");
  // No work 3 was created, yet the label is what gets reported.
  expect_failure(run("create_timeline", {{"projectId", 3}, {"timeLabel", " "}, {"event", "e"}}), "error",
                 "缺少参数 timeLabel（非空字符串）");
  // No work is checked: a chapter is created for any id.
  auto made = ok("create_chapter", {{"projectId", 4040}, {"title", "孤章"}, {"content", "两字"}});
  EXPECT_EQ(get_chapter_or_not_found(f.state->db, made["id"].get<std::int64_t>())->word_count, 2);
  const auto p = ok("create_project", {{"title", " 书 "}, {"wordGoal", 5}})["id"].get<std::int64_t>();
  // The title is checked for being blank but stored untrimmed.
  EXPECT_EQ(get_project_or_not_found(f.state->db, p)->title, " 书 ");
  // The heading 卷一 is a volume and is not counted, which leaves two chapters. Both number marks,
  // the dot and the 、, are read, and the part after the bar may be missing.
  EXPECT_EQ(
      ok("create_chapters_from_outline", {{"projectId", p}, {"outline", "# 卷一\n1. 起 | 开端\n2、承"}}),
      Json({{"created", 2}}));
  // A heading without chapter lines is an error, not an answer of created 0.
  expect_failure(run("create_chapters_from_outline", {{"projectId", p}, {"outline", "# 只有卷"}}), "error",
                 "参数无效: 未能从大纲解析出任何章节");
}

TEST_F(WriteToolsTest, RestoreKeepsTheTitleAndSnapshotsTheReplacedText) {
  const auto p = work();
  const auto c = chapter(p, "章名", "第一稿");
  const auto v = take_chapter_snapshot(f.state->db, c, "manual").value();
  // This save takes no version of its own, so the two versions found below are v and the one made
  // by the restore.
  ASSERT_TRUE(save_chapter_content(f.state->db, c, "第二稿"));
  EXPECT_EQ(ok("restore_chapter_version", {{"versionId", v}}), Json({{"ok", true}}));
  EXPECT_EQ(get_chapter_or_not_found(f.state->db, c)->content, "第一稿");
  auto versions = load_chapter_versions(f.state->db, c).value();
  ASSERT_EQ(versions.size(), 2u);
  // The restore's snapshot is listed ahead of the older v, and through it the replaced draft can
  // be brought back.
  EXPECT_EQ(get_chapter_version_or_not_found(f.state->db, versions[0].id)->content, "第二稿");
  expect_failure(run("restore_chapter_version", {{"versionId", 999}}), "notfound",
                 "未找到: 版本 '999' 不存在");
}

TEST_F(WriteToolsTest, ReadOnlyTokensAreRefusedEveryWriteAndExportToolBeforeItsArguments) {
  plug_all_mcp_tools();
  const char* tools[] = {"create_chapter",         "update_chapter_content",
                         "create_project",         "update_project",
                         "delete_timeline",        "import_novel",
                         "import_project_package", "save_storyboard_from_draft",
                         "set_character_voice",    "export_media_file",
                         "export_chapter_film",    "export_novel",
                         "export_project_package"};
  for (const char* tool : tools) {
    // Empty arguments alone would make create_chapter complain of a missing projectId; getting
    // denied instead shows that the token is looked at first.
    expect_failure(run(tool, Json::object(), read_only_token()), "denied",
                   std::string("当前 token 为只读，无权执行写操作「") + tool + "」");
  }
}

TEST_F(WriteToolsTest, AWorkScopedTokenReachesOnlyItsWorksAndCreatesNone) {
  const auto mine = work("我的");
  const auto other = work("别人的");
  const auto c_other = chapter(other);
  CharacterInput ci;
  ci.project_id = other;
  ci.name = "乙";
  const auto who = add_character(f.state->db, ci).value();
  const auto token = scoped_to({mine});
  struct Case {
    const char* tool;
    Json args;
  };
  // The first three would make a new work, and the paths that do not exist show that the refusal
  // comes before a file is opened. update_chapter_content and delete_character name only a record,
  // so its work has to be found from the chapter or the character. The last two name the other
  // work themselves.
  const Case denied[] = {
      {"create_project", {{"title", "新"}}},
      {"import_novel", {{"title", "新"}, {"path", "/nonexistent"}, {"rule", "default"}}},
      {"import_project_package", {{"src", "/nonexistent.zip"}}},
      {"update_chapter_content", {{"id", c_other}, {"content", "x"}}},
      {"delete_character", {{"id", who}}},
      {"update_character", {{"id", who}, {"projectId", other}}},
      {"create_chapter", {{"projectId", other}, {"title", "x"}}},
  };
  for (const auto& k : denied) {
    auto r = run(k.tool, k.args, token);
    ASSERT_FALSE(r) << k.tool;
    EXPECT_EQ(r.error().kind, "denied") << k.tool;
  }
  // Just the two works seeded above: none of the three creating tools added one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), 2);
  // The tool refused for the other work passes for this one, so the scope limits the work and not
  // the tool.
  EXPECT_TRUE(run("create_chapter", {{"projectId", mine}, {"title", "x"}}, token));
  // A record that does not exist is reported as without the scope.
  expect_failure(run("delete_character", {{"id", 31337}}, token), "notfound", "未找到: 角色 '31337' 不存在");
}

}  // namespace
}  // namespace tz::mcp
