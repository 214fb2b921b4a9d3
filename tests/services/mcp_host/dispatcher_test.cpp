// The tool dispatcher without HTTP: argument readers, group refusals, unknown and unplugged tools, the read
// arms' own texts, the absolute paths of task replies, the story context and the split preview.
#include "services/mcp_host/dispatcher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/host.hpp"
#include "support/test_state.hpp"
#include "handle_relay.hpp"

namespace tz::mcp {
namespace {

using testing::StateFixture;

TEST(ToolReadersTest, RequiredIntegers) {
  // JSON numbers differ by how they are written: 12.0 and 1e3 parse as floating point, and the
  // value of big is one above the largest signed 64-bit integer, so it is held as unsigned. None
  // of these may be rounded or wrapped into an id.
  const Json args = Json::parse(R"({"n":12,"s":"12","f":12.0,"e":1e3,"big":9223372036854775808,
                                   "max":9223372036854775807,"neg":-5,"null":null})");
  EXPECT_EQ(require_i64(args, "n"), 12);
  EXPECT_EQ(require_i64(args, "max"), INT64_MAX);
  EXPECT_EQ(require_i64(args, "neg"), -5);
  // A wrong type, a value out of range, null and a missing key share one message, so a caller sees
  // the same text for each.
  for (const char* key : {"s", "f", "e", "big", "null", "absent"}) {
    auto r = require_i64(args, key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().kind, "error");
    EXPECT_EQ(r.error().message, std::string("缺少参数 ") + key + "（整数）");
  }
  // args that are not an object hold no key at all.
  for (const char* text : {"null", "[1]", "\"n\"", "3"}) EXPECT_FALSE(require_i64(Json::parse(text), "n"));
}

TEST(ToolReadersTest, TextsListsFlagsAndOptionalNumbers) {
  // The raw literal leaves the escapes to the JSON parser, which turns blank into a space, an
  // ideographic space and a tab.
  const Json args = Json::parse(R"({"blank":" \u3000\t","name":"  名 ","num":5,"list":["a",1,null,"b"],
                                   "one":"a","t":true,"f":false,"s":"true","one_num":1,"neg":-1,"frac":1.5})");
  // The value comes back untrimmed; trimming serves only to decide whether the text is empty, and
  // there the ideographic space counts as blank.
  EXPECT_EQ(require_str(args, "name"), "  名 ");
  EXPECT_EQ(require_str(args, "blank").error().message, "缺少参数 blank（非空字符串）");
  EXPECT_FALSE(require_str(args, "num"));
  EXPECT_EQ(opt_str(args, "blank"), " \u3000\t");
  EXPECT_EQ(opt_str(args, "num"), std::nullopt);
  // Items that are not texts are dropped and the order is kept. A single text is not taken as a
  // list of one.
  EXPECT_EQ(opt_str_list(args, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(opt_str_list(args, "one"), std::nullopt);
  EXPECT_TRUE(flag(args, "t", false));
  EXPECT_FALSE(flag(args, "f", true));
  // Anything but a real boolean gives the default. Each default here is chosen so that reading the
  // text or the number as a flag, or ignoring a true boolean, would show.
  EXPECT_TRUE(flag(args, "s", true));
  EXPECT_FALSE(flag(args, "one_num", false));
  EXPECT_EQ(opt_u64(args, "num"), 5u);
  EXPECT_EQ(opt_u64(args, "neg"), std::nullopt);
  EXPECT_EQ(opt_u64(args, "frac"), std::nullopt);
  // The parser stores 5 as unsigned, but a value built from a C++ int is stored as signed. Both
  // kinds must be read, and a negative one refused.
  EXPECT_EQ(opt_u64(Json{{"signed", 0}}, "signed"), 0u);
  EXPECT_EQ(opt_u64(Json{{"signed", -2}}, "signed"), std::nullopt);
  EXPECT_EQ(opt_i64(args, "neg"), -1);
  EXPECT_EQ(opt_i64(args, "frac"), std::nullopt);
}

TEST(ToolReadersTest, AbsolutePathsOnlyForNonEmptyRelativePaths) {
  // Joining follows the filesystem rules: /data with v/a.mp4 gives /data/v/a.mp4, while a path
  // that is already absolute replaces the folder and comes out unchanged.
  const std::filesystem::path dir = "/data";
  struct Case {
    Json in;
    std::optional<std::string> abs;
  };
  const Case cases[] = {
      {{{"result_path", "v/a.mp4"}}, "/data/v/a.mp4"},
      {{{"result_path", "/elsewhere/a.mp4"}}, "/elsewhere/a.mp4"},
      {{{"result_path", ""}}, std::nullopt},
      {{{"result_path", nullptr}}, std::nullopt},
      {{{"result_path", 5}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The function writes into the object it is given, so it works on a copy and the case stays as
    // it was for the failure text.
    Json v = c.in;
    add_absolute_path(v, dir, "result_path", "result_absolute_path");
    if (c.abs) {
      EXPECT_EQ(v["result_absolute_path"], *c.abs);
    } else {
      EXPECT_FALSE(v.contains("result_absolute_path")) << c.in.dump();
    }
  }
}

// Calls the dispatcher directly on a fresh state. The helpers put rows in through the stores, past
// the dispatcher's checks, so a test can set up data that the caller under test may not touch.
class DispatchTest : public ::testing::Test {
 protected:
  // Without a caller the default one is used, which is not a stored token and counts as the run
  // token.
  ToolResult run(const std::string& tool, const Json& args, const McpCaller& caller = {}) {
    return dispatch_mcp_tool(*f.state, RpcReq{tool, args}, caller);
  }
  static McpCaller read_only_token() {
    McpCaller c;
    c.is_token = true;
    c.read_only = true;
    c.source = "ro";
    return c;
  }
  std::int64_t work(const std::string& title = "书") {
    ProjectInput in;
    in.title = title;
    return *add_project(f.state->db, in);
  }
  std::int64_t chapter(std::int64_t project, const std::string& title = "第一章",
                       const std::string& content = "", const std::string& outline = "") {
    ChapterInput in;
    in.project_id = project;
    in.title = title;
    in.content = content;
    in.outline = outline;
    return *add_chapter(f.state->db, in);
  }
  // The work set is optional: unset means no limit, while a set, even an empty one, limits the
  // token to its members.
  static McpCaller scoped_to(std::int64_t project) {
    McpCaller c;
    c.is_token = true;
    c.project_ids = std::set<std::int64_t>{project};
    return c;
  }
  StateFixture f;
};

// The failed ASSERT leaves this helper only, not the test that called it. It is still needed,
// because the lines after it read the error, which exists only when the result failed.
void expect_failure(const ToolResult& r, const std::string& kind, const std::string& message) {
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().message, message);
}

TEST_F(DispatchTest, UnknownUnpluggedAndRefusedTools) {
  // Names are matched exactly: a trailing space or a capital makes an unknown tool, and the
  // message repeats the name as it was sent.
  expect_failure(run("list_projects ", Json()), "error", "未知工具 list_projects ");
  expect_failure(run("List_projects", Json()), "error", "未知工具 List_projects");
  // A tool whose arm is not plugged answers that it is not available yet.
  plug_all_mcp_tools();
  // Swapping in an empty arm returns the real one. The registry is shared by the whole process, so
  // it is put back below for the tests that follow.
  auto kept = ToolRegistry::instance().swap("ffmpeg_status", Arm());
  expect_failure(run("ffmpeg_status", Json()), "error", "工具 ffmpeg_status 暂不可用：该功能尚未实现");
  ToolRegistry::instance().swap("ffmpeg_status", kept);
  // A read-only token is refused before the arguments are looked at; the run token reaches the arm.
  expect_failure(run("create_chapter", Json(), read_only_token()), "denied",
                 "当前 token 为只读，无权执行写操作「create_chapter」");
  McpCaller run_token;
  run_token.read_only = true;  // meaningless for the run token
  // The null arguments make the arm itself fail, so any kind other than denied shows that the call
  // got past the permission check.
  auto r = run("create_chapter", Json(), run_token);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().kind, "denied");
  // A tool that only reads is open to the read-only token, and it takes arguments that are not an
  // object as if none were given.
  EXPECT_TRUE(run("list_projects", Json::array(), read_only_token()));
}

TEST_F(DispatchTest, ReadArmsTheirOwnTextsAndEmptyLists) {
  const auto id = work();
  // This tool has its own wording for a missing id, whereas get_project below uses the general one
  // from the integer reader.
  for (const char* args : {"{}", R"({"id":"1"})", "null"}) {
    expect_failure(run("get_chapter", Json::parse(args)), "error", "缺少参数 id（章节 id）");
  }
  expect_failure(run("get_project", Json::object()), "error", "缺少参数 id（整数）");
  expect_failure(run("get_project", {{"id", 77}}), "notfound", "未找到: 工程 '77' 不存在");
  expect_failure(run("get_chapter", {{"id", 78}}), "notfound", "未找到: 章节 '78' 不存在");
  expect_failure(run("get_chapter_version", {{"versionId", 79}}), "notfound", "未找到: 版本 '79' 不存在");
  expect_failure(run("list_media_tasks_for_shot", {{"shotId", 1}, {"kind", "  "}}), "error",
                 "缺少参数 kind（非空字符串）");
  // An unknown work gives an empty list here, while asking for one unknown row by its id is
  // notfound.
  EXPECT_EQ(*run("list_chapters", {{"projectId", 4040}}), Json::array());

  auto got = run("get_project", {{"id", id}});
  ASSERT_TRUE(got);
  // Reply objects print their keys in byte order.
  EXPECT_EQ(got->begin().key(), "art_style");
  const auto ch = chapter(id);
  // A soft-deleted chapter must answer exactly like one that never existed, although its row may
  // still be there.
  ASSERT_TRUE(soft_delete_chapter(f.state->db, ch));
  expect_failure(run("get_chapter", {{"id", ch}}), "notfound",
                 "未找到: 章节 '" + std::to_string(ch) + "' 不存在");
  // "search" only counts as a text.
  EXPECT_EQ(run("list_projects", {{"search", 5}})->size(), 1u);
  EXPECT_EQ(run("list_projects", {{"search", "无此书"}})->size(), 0u);
}

// A long work's whole text in one reply outgrows what MCP clients accept; the list carries everything but the
// text, which get_chapter gives chapter by chapter.
TEST_F(DispatchTest, ListChaptersAnswersEveryChapterWithoutItsText) {
  const auto id = work();
  // Ten characters count: the two ideographic spaces of the indent do not, the comma and the full
  // stop do.
  const auto first = chapter(id, "第一章", "　　正文一段，十来个字。", "开篇");
  const auto second = chapter(id, "第二章", std::string(3000, 'x'), "");
  ASSERT_TRUE(store_chapter_summary(f.state->db, first, "摘要一"));
  auto listed = run("list_chapters", {{"projectId", id}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  auto stored = load_chapters(f.state->db, id);
  ASSERT_TRUE(stored);
  for (std::size_t i = 0; i < 2; ++i) {
    // The expected item is the stored row with only content taken out, so a field missing from the
    // list, or one too many, fails here without each being named.
    Json want = to_data((*stored)[i]);
    want.erase("content");
    EXPECT_EQ((*listed)[i], want);
  }
  EXPECT_EQ((*listed)[0]["id"], first);
  EXPECT_EQ((*listed)[0]["summary"], "摘要一");
  EXPECT_EQ((*listed)[0]["word_count"], 10);
  EXPECT_EQ((*listed)[1]["id"], second);
  EXPECT_EQ((*listed)[1]["word_count"], 3000);
  // The full text that the list leaves out must still be reachable for the same chapter.
  auto one = run("get_chapter", {{"id", second}});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["content"], std::string(3000, 'x'));
}

TEST_F(DispatchTest, TaskListsCarryAbsolutePathsWhereThereIsAResult) {
  // The absolute paths are built from the folder mcp_app_data_dir gives, so the handle has to be
  // in place before that call and before the tool runs.
  testkit::use_mcp_app_handle(f.handle);
  auto dir = mcp_app_data_dir();
  ASSERT_TRUE(dir);
  const auto project = work();
  const auto ch = chapter(project);
  StoryboardShotInput shot;
  shot.project_id = project;
  shot.chapter_id = ch;
  const auto shot_id = *insert_shot(f.state->db, shot);
  // Two tasks of one kind on one shot, only the second of them finished, so a single reply shows
  // an item with the added path and one without.
  const auto pending = *insert_media_task(f.state->db, shot_id, "video", std::nullopt);
  const auto done = *insert_media_task(f.state->db, shot_id, "video", std::nullopt);
  ASSERT_TRUE(mark_media_task_done(f.state->db, done, "storyboard_videos/a.mp4"));

  auto tasks = run("list_media_tasks_for_shot", {{"shotId", shot_id}, {"kind", "video"}});
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  // The task inserted later comes first.
  EXPECT_EQ((*tasks)[0]["id"], done);
  EXPECT_EQ((*tasks)[0]["result_absolute_path"], (*dir / "storyboard_videos/a.mp4").string());
  EXPECT_EQ((*tasks)[1]["id"], pending);
  EXPECT_FALSE((*tasks)[1].contains("result_absolute_path"));
  // The kind is compared with its case, and one that matches nothing gives an empty list, not an
  // error.
  EXPECT_EQ(run("list_media_tasks_for_shot", {{"shotId", shot_id}, {"kind", "VIDEO"}})->size(), 0u);
  EXPECT_EQ(run("list_chapter_media_tasks", {{"chapterId", ch}})->size(), 2u);
  EXPECT_FALSE(run("list_storyboard_shots", {{"chapterId", ch}})->at(0).contains("image_absolute_path"));

  // A shot filed under another work's chapter is checked against both works.
  const McpCaller scoped = scoped_to(project);
  const auto other = work("别的");
  StoryboardShotInput stray;
  // The row names the allowed work, but its chapter belongs to the other one. A check of the
  // shot's own work alone would let it through.
  stray.project_id = project;
  stray.chapter_id = chapter(other);
  const auto stray_id = *insert_shot(f.state->db, stray);
  EXPECT_TRUE(run("list_media_tasks_for_shot", {{"shotId", shot_id}, {"kind", "video"}}, scoped));
  EXPECT_EQ(run("list_media_tasks_for_shot", {{"shotId", stray_id}, {"kind", "video"}}, scoped).error().kind,
            "denied");
}

// A work with two characters and two chapters, the second one outlined.
class StoryContextToolTest : public DispatchTest {
 protected:
  // The first chapter has text and no outline, the second an outline and no text, so each ends up
  // in a different part of the context and the tests can tell which source was used.
  void SetUp() override {
    project = work();
    for (const char* name : {"林远", "苏晴"}) {
      CharacterInput in;
      in.project_id = project;
      in.name = name;
      ASSERT_TRUE(add_character(f.state->db, in));
    }
    first = chapter(project, "第一章", "雨夜");
    second = chapter(project, "第二章", "", "重逢");
  }
  std::string context(const Json& args, const McpCaller& caller = {}) {
    auto r = run("build_story_context", args, caller);
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return {};
    EXPECT_EQ(r->size(), 1u) << r->dump();
    return r->value("context", std::string("<none>"));
  }
  std::int64_t project = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

TEST_F(StoryContextToolTest, PresetAndTheTwoValuesACallerMayChange) {
  // The context with the default values; later checks compare against this text to show that a
  // value was ignored.
  const std::string whole = context({{"projectId", project}});
  EXPECT_NE(whole.find("【设定集·角色】\n- 林远\n- 苏晴"), std::string::npos) << whole;
  // Without a current chapter every chapter is an earlier one and the last is the previous chapter.
  EXPECT_NE(whole.find("【前文脉络】\n1. 第一章\n上一章「第二章」章纲：重逢"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("【本章章纲】"), std::string::npos);

  // With the second chapter as the current one, the previous is the first. It has no outline, so
  // the end of its text is quoted, and the current chapter's outline closes the context.
  const std::string current = context({{"projectId", project}, {"chapterId", second}});
  EXPECT_NE(current.find("上一章「第一章」结尾：\n雨夜"), std::string::npos) << current;
  EXPECT_TRUE(current.ends_with("【本章章纲】重逢")) << current;

  // A budget of 0 drops the characters and the flag drops the earlier chapters, so the line with
  // the title is what remains.
  EXPECT_EQ(context({{"projectId", project}, {"includePreceding", false}, {"settingsBudget", 0}}),
            "【作品】《书》");
  // A budget of 1 still lets the first character in whole. The blank line right after it shows
  // that the second was left out.
  EXPECT_NE(context({{"projectId", project}, {"settingsBudget", 1}}).find("- 林远\n\n"), std::string::npos);

  // Values of the wrong type leave the defaults.
  for (const char* extra : {R"({"includePreceding":"false","settingsBudget":-1})",
                            R"({"includePreceding":0,"settingsBudget":"0","chapterId":"1"})",
                            R"({"includePreceding":null,"settingsBudget":1.5})"}) {
    Json args = Json::parse(extra);
    args["projectId"] = project;
    EXPECT_EQ(context(args), whole) << extra;
  }
  // A work that does not exist has an empty context, not an error.
  EXPECT_EQ(context({{"projectId", 9999}}), "");
}

TEST_F(StoryContextToolTest, ArgumentErrorsAndWorkScope) {
  // The id must be a JSON integer: the text "1" and 1.0 are refused like a missing value, with
  // this tool's own message.
  for (const char* args :
       {"{}", "null", R"({"projectId":"1"})", R"({"projectId":1.0})", R"({"chapterId":1})"}) {
    expect_failure(run("build_story_context", Json::parse(args)), "error", "缺少参数 projectId（作品 id）");
  }
  EXPECT_TRUE(run("build_story_context", {{"projectId", project}}, read_only_token()));

  const auto other = work("别的");
  const auto foreign = chapter(other, "外章", "", "别人的章纲");
  const McpCaller scoped = scoped_to(project);
  // The scoped token may read its own work with its own chapter, so the denials that follow come
  // from the foreign ids and not from the token as such.
  EXPECT_FALSE(context({{"projectId", project}, {"chapterId", second}}, scoped).empty());
  EXPECT_EQ(run("build_story_context", {{"projectId", other}}, scoped).error().kind, "denied");
  // A chapter of another work would put that work's outline into the context.
  auto r = run("build_story_context", {{"projectId", project}, {"chapterId", foreign}}, scoped);
  // The work id alone would pass, so the chapter's work has to be checked as well.
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().kind, "denied");
  EXPECT_NE(r.error().message.find("build_story_context"), std::string::npos);
}

class SplitPreviewToolTest : public DispatchTest {
 protected:
  // Writes to one fixed name, so each call replaces the text of the one before and returns the
  // same path.
  std::string novel(const std::string& text) {
    const auto path = tmp.path() / "novel.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  ToolResult preview(const Json& args, const McpCaller& caller = {}) {
    return run("import_split_preview", args, caller);
  }
  testing::TempDir tmp;
};

TEST_F(SplitPreviewToolTest, TitlesAndWordCountsByRule) {
  // The counts leave out whitespace and include punctuation. By the chapter rule the first chapter
  // has 他来了。 and 卷二, 4 + 2 = 6, its heading not counted. By the regex 卷 the opening part has 1 + 5
  // + 4 = 10 and the rest 3 + 1 = 4.
  const std::string path = novel("序\n第一章 开端\n他 来了。\n卷二\n第二章\n走");
  struct Case {
    const char* rule;
    std::optional<std::string> custom;
    const char* expected;
  };
  // The text has no blank line, so the blank rule gives one piece. It is titled by its first line,
  // and here that line is counted too: 1 + 5 + 4 + 2 + 3 + 1 = 16.
  const Case cases[] = {
      {"chapter", std::nullopt,
       R"([{"title":"开头","word_count":1},{"title":"第一章 开端","word_count":6},{"title":"第二章","word_count":1}])"},
      // The custom pattern is passed on; only the regex rule uses it.
      {"chapter", "卷",
       R"([{"title":"开头","word_count":1},{"title":"第一章 开端","word_count":6},{"title":"第二章","word_count":1}])"},
      {"regex", "卷", R"([{"title":"开头","word_count":10},{"title":"卷二","word_count":4}])"},
      {"blank", std::nullopt, R"([{"title":"序","word_count":16}])"},
  };
  for (const auto& c : cases) {
    Json args = {{"path", path}, {"rule", c.rule}};
    // The key is left out altogether when a case has no pattern, so the absent argument is tested
    // and not a null.
    if (c.custom) args["custom"] = *c.custom;
    auto got = preview(args);
    ASSERT_TRUE(got) << c.rule << ": " << got.error().message;
    EXPECT_EQ(got->dump(), c.expected) << c.rule;
  }
  // An empty file has no pieces, not even an empty opening one.
  EXPECT_EQ(*preview({{"path", novel("")}, {"rule", "chapter"}}), Json::array());
}

TEST_F(SplitPreviewToolTest, ArgumentErrorsFileErrorsAndTokens) {
  const std::string path = novel("第一章\n正文");
  expect_failure(preview({{"rule", "chapter"}}), "error", "缺少参数 path（非空字符串）");
  expect_failure(preview({{"path", " \t"}, {"rule", "chapter"}}), "error", "缺少参数 path（非空字符串）");
  expect_failure(preview({{"path", path}, {"rule", ""}}), "error", "缺少参数 rule（非空字符串）");
  expect_failure(preview({{"path", path}, {"rule", 1}}), "error", "缺少参数 rule（非空字符串）");

  // A file that cannot be opened is a plain error with the IO prefix, not notfound, which the
  // other tools use for rows.
  auto missing = preview({{"path", (tmp.path() / "absent.txt").string()}, {"rule", "chapter"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, "error");
  EXPECT_TRUE(missing.error().message.starts_with("IO 错误: ")) << missing.error().message;
  // The group is never closed, so the pattern does not compile; it is reported as an invalid
  // argument.
  auto bad_pattern = preview({{"path", path}, {"rule", "regex"}, {"custom", "(第"}});
  ASSERT_FALSE(bad_pattern);
  EXPECT_TRUE(bad_pattern.error().message.starts_with("参数无效: 正则无效: ")) << bad_pattern.error().message;

  // Reading a file of this machine is kept from read-only tokens and from tokens kept to a work set (an
  // empty one included), before any argument is read; a stored token without a work set and the run token
  // may read.
  expect_failure(preview({{"path", path}, {"rule", "chapter"}}, read_only_token()), "denied",
                 "当前 token 为只读，无权执行写操作「import_split_preview」");
  McpCaller no_works = scoped_to(0);
  // Clearing keeps the optional filled: the token is limited to no works at all, which is not the
  // same as having no limit.
  no_works.project_ids->clear();
  for (const McpCaller& scoped : {scoped_to(work()), no_works}) {
    // The null arguments would fail with a missing path if they were read first, so getting the
    // denial for them proves the order of the checks.
    for (const Json& args : {Json{{"path", path}, {"rule", "chapter"}}, Json()}) {
      expect_failure(preview(args, scoped), "denied",
                     "当前 token 限定了作品范围，无权读取本机文件「import_split_preview」");
    }
  }
  McpCaller all_works;
  all_works.is_token = true;
  EXPECT_TRUE(preview({{"path", path}, {"rule", "chapter"}}, all_works));
  EXPECT_TRUE(preview({{"path", path}, {"rule", "chapter"}}));
}

}  // namespace
}  // namespace tz::mcp
