/*
 * Exercises the commands behind a project's characters, worldbuilding entries and timeline events
 * by calling them by name with JSON arguments and reading the rows back through the list commands.
 * It covers importing a whole draft at once as well as creating, changing and deleting single
 * rows. Each test builds its own StateFixture, and the longer ones rely on rows stored by their
 * earlier steps. Two kinds of failure are told apart: arguments of the wrong shape answer with a
 * plain string, while a command that ran and refused answers with an object holding a code and a
 * message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// items() on an ordered_json walks the keys in insertion order, so comparing this list with an
// expected one checks the order of a record's keys as well as their names.
std::vector<std::string> keys_of(const ordered_json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// The import's answer counts rows stored, not items sent: four characters of which one has a blank
// name give 3.
ordered_json counts(std::int64_t c, std::int64_t w, std::int64_t t) {
  return ordered_json{{"characters", c}, {"worldbuilding", w}, {"timeline", t}};
}

TEST(BibleCommandsTest, DraftImportStoresTrimmedNamesTraitsAndRoleTexts) {
  StateFixture f;
  // This row is there before the import, so the imported events must be numbered 1 and 2 after it
  // rather than from 0.
  ASSERT_TRUE(
      f.call("create_timeline", {{"input", {{"project_id", 5}, {"time_label", ""}, {"event", "旧"}}}}).ok);
  const std::string draft = R"({
    "characters": [
      {"name": " 林七 ", "traits": "冷静、果断，重情义", "role": {"身份": "剑客", "年龄": 18}, "extra": 1},
      {"name": "\u3000", "role": "skipped"},
      ["苏九", ["主角", "剑客"]],
      {"name": "三", "traits": [" a ", "", null], "role": null, "notes": 3.0}
    ],
    "worldbuilding": [{"category": "", "term": " 灵气 ", "description": {"外号": ""}}, {"term": "  "}],
    "timeline": [{"time_label": " 春 ", "event": " 入门 "}, {"event": ""}, [" 夏 ", "下山"]],
    "unknown": null
  })";
  auto r = f.call_raw("create_bible_from_draft", R"({"projectId":5,"draft":)" + draft + "}");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(), counts(3, 1, 2).dump());

  auto chars = f.call("list_characters", {{"projectId", 5}}).value;
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(
      keys_of(chars[0]),
      (std::vector<std::string>{"id", "project_id", "name", "role", "one_liner", "appearance", "personality",
                                "relations", "traits", "notes", "ref_image_path", "seed", "lora_tag",
                                "image_prompt", "voice_id", "voice_style", "created_at", "updated_at"}));
  EXPECT_EQ(chars[0]["name"], "林七");
  // A traits text is split at both 、 and ，, which gives three traits here.
  EXPECT_EQ(chars[0]["traits"], (ordered_json{"冷静", "果断", "重情义"}));
  // A role object becomes key：value pairs joined by ；. 年龄 comes first although the draft writes 身份
  // first, so the pairs do not keep the draft's order.
  EXPECT_EQ(chars[0]["role"], "年龄：18；身份：剑客");
  EXPECT_EQ(chars[0]["seed"], nullptr);
  EXPECT_EQ(chars[1]["name"], "苏九");
  EXPECT_EQ(chars[1]["role"], "主角、剑客");
  EXPECT_EQ(chars[1]["traits"], ordered_json::array());
  // In a traits list the empty string and the null are dropped, but what remains is not trimmed as
  // names are: " a " keeps its spaces.
  EXPECT_EQ(chars[2]["traits"], (ordered_json{" a "}));
  EXPECT_EQ(chars[2]["role"], "");
  // A number given for notes is stored as its JSON text, so 3.0 does not shrink to 3.
  EXPECT_EQ(chars[2]["notes"], "3.0");

  auto world = f.call("list_worldbuilding", {{"projectId", 5}}).value;
  ASSERT_EQ(world.size(), 1u);
  EXPECT_EQ(world[0]["category"], "");
  EXPECT_EQ(world[0]["term"], "灵气");
  EXPECT_EQ(world[0]["description"], "外号");

  auto events = f.call("list_timeline", {{"projectId", 5}}).value;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["time_label"], "春");
  EXPECT_EQ(events[1]["event"], "入门");
  EXPECT_EQ(events[1]["order_index"], 1);
  EXPECT_EQ(events[1]["related_chapter_id"], nullptr);
  EXPECT_EQ(events[2]["time_label"], "夏");
  EXPECT_EQ(events[2]["order_index"], 2);

  // The same draft again stores everything again.
  r = f.call_raw("create_bible_from_draft", R"({"projectId":5,"draft":)" + draft + "}");
  EXPECT_EQ(r.value.dump(), counts(3, 1, 2).dump());
  EXPECT_EQ(f.call("list_characters", {{"projectId", 5}}).value.size(), 6u);
}

// Sections may be absent, and the draft or an item may be an array in field order. A wrong type,
// even in a later item, rejects the whole argument before a row is stored.
TEST(BibleCommandsTest, DraftShapes) {
  StateFixture f;
  struct Case {
    const char* draft;
    ordered_json want;  // counts, or the rejection detail
  };
  // In the third draft the outer array holds the characters, then the worldbuilding, where
  // ["w","t"] is one entry written as an array, hence 1, 1, 0. A null section is an error although
  // an absent one is not.
  const Case cases[] = {
      {"{}", counts(0, 0, 0)},
      {"[]", counts(0, 0, 0)},
      {R"([[{"name":"a"}],[["w","t"]]])", counts(1, 1, 0)},
      {R"({"characters":[{"name":" "}],"worldbuilding":[{"term":""}],"timeline":[{"event":"\t"}]})",
       counts(0, 0, 0)},
      {R"({"characters":null})", "invalid type: null, expected a sequence"},
      {R"({"characters":["林七"]})", "invalid type: string \"林七\", expected struct CharacterSeed"},
      {R"({"characters":[{"name":"x"},5]})", "invalid type: integer `5`, expected struct CharacterSeed"},
      {R"({"timeline":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array"},
      {R"("draft")", "invalid type: string \"draft\", expected struct SettingDraft"},
  };
  for (const auto& c : cases) {
    // Each case needs its own state: the third stores a character in project 1, which would break
    // the empty-list check of the rejected drafts after it.
    StateFixture g;
    auto r = g.call_raw("create_bible_from_draft", std::string(R"({"projectId":1,"draft":)") + c.draft + "}");
    if (c.want.is_object()) {
      EXPECT_TRUE(r.ok) << c.draft;
      EXPECT_EQ(r.value.dump(), c.want.dump()) << c.draft;
    } else {
      EXPECT_FALSE(r.ok) << c.draft;
      EXPECT_EQ(r.value, ordered_json("invalid args `draft` for command `create_bible_from_draft`: " +
                                      c.want.get<std::string>()))
          << c.draft;
      // For [{"name":"x"},5] this shows that the good first item was not stored before the bad
      // second one was found.
      EXPECT_EQ(g.call("list_characters", {{"projectId", 1}}).value, ordered_json::array()) << c.draft;
    }
  }
}

// The import is not all or nothing: characters and entries go in before events, and a failure
// leaves them stored. Sending the same draft again would then store those rows twice.
TEST(BibleCommandsTest, ImportStopsAtTheFirstFailureAndKeepsEarlierRows) {
  StateFixture f;
  // Make every timeline insert fail while characters and entries still work.
  ASSERT_TRUE(f.state->db.with([](db::Connection& c) {
    return c.exec(
        "CREATE TRIGGER no_events BEFORE INSERT ON timeline BEGIN SELECT RAISE(ABORT, 'locked'); END");
  }));
  auto r = f.call_raw("create_bible_from_draft",
                      R"({"projectId":1,"draft":{"characters":[{"name":"a"}],"worldbuilding":[{"term":"w"}],)"
                      R"("timeline":[{"event":"e"}]}})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "DATABASE_ERROR");
  EXPECT_EQ(f.call("list_characters", {{"projectId", 1}}).value.size(), 1u);
  EXPECT_EQ(f.call("list_worldbuilding", {{"projectId", 1}}).value.size(), 1u);
}

TEST(BibleCommandsTest, CharacterCommands) {
  StateFixture f;
  auto id = f.call("create_character",
                   {{"input", {{"project_id", 9}, {"name", "林七"}, {"traits", {"冷静"}}, {"id", 5}}}});
  ASSERT_TRUE(id.ok) << id.value.dump();
  // A traits text that is not a JSON array reads back as [] with the rest intact.
  ASSERT_TRUE(f.state->db.with([&](db::Connection& c) {
    // The broken text is written straight to the table because create_character takes traits as a
    // list and rejects plain text.
    return c.run("UPDATE character SET traits = 'a,b' WHERE id = ?1", id.value.get<std::int64_t>());
  }));
  auto list = f.call("list_characters", {{"projectId", 9}}).value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["traits"], ordered_json::array());
  EXPECT_EQ(list[0]["name"], "林七");

  const auto cid = id.value;
  EXPECT_EQ(f.call("set_character_image_prompt", {{"characterId", cid}, {"imagePrompt", "p"}}).value,
            nullptr);
  EXPECT_EQ(f.call("set_character_voice", {{"characterId", cid}, {"voiceId", "__ai__"}}).value, nullptr);
  EXPECT_EQ(f.call("set_character_voice_style", {{"characterId", cid}, {"voiceStyle", "冷"}}).value, nullptr);
  EXPECT_EQ(f.call("clear_character_ref_image", {{"characterId", cid}}).value, nullptr);
  // The update's input names neither the image prompt nor the voice, and the checks below require
  // the values stored by the setters to survive it.
  EXPECT_EQ(f.call("update_character", {{"id", cid}, {"input", {{"project_id", 9}, {"name", "新"}}}}).value,
            nullptr);
  auto c = f.call("list_characters", {{"projectId", 9}}).value[0];
  EXPECT_EQ(c["name"], "新");
  EXPECT_EQ(c["image_prompt"], "p");
  EXPECT_EQ(c["voice_id"], "__ai__");
  EXPECT_EQ(c["voice_style"], "冷");

  EXPECT_EQ(f.call("delete_character", {{"id", cid}}).value, nullptr);
  const std::string gone = "未找到: 角色 '" + cid.dump() + "' 不存在";
  EXPECT_EQ(f.call("delete_character", {{"id", cid}}).value["message"], gone);
  EXPECT_EQ(f.call("set_character_voice", {{"characterId", cid}, {"voiceId", ""}}).value["code"],
            "NOT_FOUND");
  EXPECT_EQ(
      f.call("create_character", {{"input", {{"project_id", 9}, {"name", " \u3000"}}}}).value["message"],
      "参数无效: 角色名不能为空");

  struct Case {
    const char* payload;
    const char* detail;
  };
  // Unlike the draft import, create_character does not split a traits text, and it does not
  // convert the text "1" to a number.
  const Case cases[] = {
      {R"({"input":{"name":"a"}})", "missing field `project_id`"},
      {R"({"input":{"project_id":1}})", "missing field `name`"},
      {R"({"input":{"project_id":1,"name":"a","traits":"x"}})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"input":{"project_id":"1","name":"a"}})", "invalid type: string \"1\", expected i64"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(f.call_raw("create_character", k.payload).value,
              ordered_json(std::string("invalid args `input` for command `create_character`: ") + k.detail))
        << k.payload;
  }
}

TEST(BibleCommandsTest, WorldbuildingAndTimelineCommands) {
  StateFixture f;
  // A project with no rows lists as empty instead of failing.
  EXPECT_EQ(f.call("list_worldbuilding", {{"projectId", 404}}).value, ordered_json::array());
  EXPECT_EQ(f.call("list_timeline", {{"projectId", 404}}).value, ordered_json::array());
  // The input can also be an array in field order: project_id, category, term, description. The
  // null category falls back to 设定, whereas the draft import keeps an empty category empty.
  auto w = f.call_raw("create_worldbuilding", R"({"input":[3,null,"灵气",null]})");
  ASSERT_TRUE(w.ok) << w.value.dump();
  auto entry = f.call("list_worldbuilding", {{"projectId", 3}}).value[0];
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"id", "project_id", "category", "term", "description",
                                                      "created_at", "updated_at"}));
  EXPECT_EQ(entry["category"], "设定");
  EXPECT_EQ(
      f.call("update_worldbuilding", {{"id", w.value}, {"input", {{"project_id", 3}, {"term", "x"}}}}).value,
      nullptr);
  EXPECT_EQ(f.call("delete_worldbuilding", {{"id", w.value}}).value, nullptr);
  EXPECT_EQ(f.call("delete_worldbuilding", {{"id", w.value}}).value["message"],
            "未找到: 词条 '" + w.value.dump() + "' 不存在");

  for (int i : {0, 1, 5}) {
    ASSERT_TRUE(
        f.call("create_timeline",
               {{"input", {{"project_id", 3}, {"time_label", "t"}, {"event", "e"}, {"order_index", i}}}})
            .ok);
  }
  // A null order_index means one past the highest so far: after 0, 1, 5 the new events get 6, 7
  // and 8, not 3, 4 and 5 as a row count would give.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.call_raw("create_timeline", R"({"input":[3,"","新",null,null]})").ok);
  }
  auto events = f.call("list_timeline", {{"projectId", 3}}).value;
  std::vector<std::int64_t> got;
  for (const auto& e : events) got.push_back(e["order_index"]);
  EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 5, 6, 7, 8}));
  EXPECT_EQ(keys_of(events[0]),
            (std::vector<std::string>{"id", "project_id", "time_label", "event", "related_chapter_id",
                                      "order_index", "created_at", "updated_at"}));
  // time_label must be present but may be empty, while a blank event is refused, as the next call
  // shows.
  EXPECT_EQ(f.call_raw("create_timeline", R"({"input":{"project_id":3,"event":"e"}})").value,
            ordered_json("invalid args `input` for command `create_timeline`: missing field `time_label`"));
  EXPECT_EQ(f.call_raw("create_timeline", R"({"input":{"project_id":3,"time_label":"","event":" "}})")
                .value["message"],
            "参数无效: 事件内容不能为空");
  EXPECT_EQ(f.call_raw("create_timeline",
                       R"({"input":{"project_id":3,"time_label":"","event":"e","order_index":1.5}})")
                .value,
            ordered_json("invalid args `input` for command `create_timeline`: invalid type: floating point "
                         "`1.5`, expected i64"));
  const auto id = events[0]["id"];
  EXPECT_EQ(f.call("delete_timeline", {{"id", id}}).value, nullptr);
  EXPECT_EQ(f.call("update_timeline",
                   {{"id", id}, {"input", {{"project_id", 3}, {"time_label", ""}, {"event", "x"}}}})
                .value["message"],
            "未找到: 时间线条目 '" + id.dump() + "' 不存在");
}

}  // namespace
}  // namespace tz
