// The storyboard tools: saving drafts (replace flag, the 【】 kind tag, the strict draft reader, one
// transaction), reordering, shot overlays, and the style and voice setters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "database/character_store.hpp"
#include "tool_kit.hpp"

namespace tz::mcp {
namespace {

using testkit::expect_failure;

class StoryboardToolsTest : public testkit::ToolTest {
 protected:
  // The scene texts in the order the chapter's shots are loaded, so one comparison covers which
  // shots exist and how they are arranged.
  std::vector<std::string> scenes(std::int64_t chapter_id) {
    std::vector<std::string> out;
    const auto shots = load_chapter_shots(f.state->db, chapter_id).value();
    for (const auto& s : shots) out.push_back(s.scene);
    return out;
  }
};

// Three saves into one chapter, each building on the last: two old shots are replaced by one, a
// second is appended, and an empty list clears both.
TEST_F(StoryboardToolsTest, SavingDraftsReplacesUnlessReplaceIsJsonFalse) {
  const auto p = work();
  const auto c = chapter(p);
  shot(p, c, "旧一");
  shot(p, c, "旧二");
  // The prompt has blanks around it and after the tag, to show that both are trimmed once the tag
  // is cut off. The unknown key must be ignored and not fail the draft.
  const Json drafts = Json::parse(R"([{"scene":"新","image_prompt":" 【空镜】 城市夜景 ","extra":1}])");
  // The flag is the string "false", not the JSON value, so it does not switch replacing off: the
  // two old shots go and one is saved.
  EXPECT_EQ(ok("save_storyboard_from_draft",
               {{"projectId", p}, {"chapterId", c}, {"drafts", drafts}, {"replace", "false"}}),
            Json({{"saved", 1}}));
  auto shots = load_chapter_shots(f.state->db, c).value();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].visual_kind, "空镜");
  EXPECT_EQ(shots[0].image_prompt, "城市夜景");
  // Numbering starts afresh after a replacement: with the old shots gone the first draft gets
  // number 1 and position 0, not 3 and 2.
  EXPECT_EQ(shots[0].shot_no, 1);
  EXPECT_EQ(shots[0].order_index, 0);

  // A real JSON false appends, so the new shot follows the existing one as number 2. Its tag has
  // nothing between the brackets, so it is no kind at all and the prompt keeps the brackets as
  // written.
  ASSERT_TRUE(
      run("save_storyboard_from_draft", {{"projectId", p},
                                         {"chapterId", c},
                                         {"drafts", {{{"scene", "追加"}, {"image_prompt", "【】 空标记"}}}},
                                         {"replace", false}}));
  shots = load_chapter_shots(f.state->db, c).value();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].shot_no, 2);
  EXPECT_EQ(shots[1].visual_kind, "");
  EXPECT_EQ(shots[1].image_prompt, "【】 空标记");
  // No drafts and no flag: the chapter is emptied.
  EXPECT_EQ(ok("save_storyboard_from_draft", {{"projectId", p}, {"chapterId", c}, {"drafts", Json::array()}}),
            Json({{"saved", 0}}));
  EXPECT_TRUE(scenes(c).empty());
}

// Replacing is the default, so a draft list that cannot be read must be rejected before the old
// shots are deleted. The shot saved first is there to show that.
TEST_F(StoryboardToolsTest, UnreadableDraftsWriteNothing) {
  const auto p = work();
  const auto c = chapter(p);
  shot(p, c, "留");
  // A key left out has its own message. A JSON null under the key is a different case: it is in
  // the list below and fails as unreadable.
  expect_failure(run("save_storyboard_from_draft", {{"projectId", p}, {"chapterId", c}}), "error",
                 "缺少参数 drafts（分镜草稿数组）");
  // In turn: a null where text belongs, null for the whole list, an item that is not an object, a
  // character list given as text, and an object in place of the array.
  for (const char* drafts :
       {R"([{"scene":null}])", "null", R"(["文本"])", R"([{"characters":"甲"}])", "{}"}) {
    auto r = run("save_storyboard_from_draft",
                 {{"projectId", p}, {"chapterId", c}, {"drafts", Json::parse(drafts)}});
    ASSERT_FALSE(r) << drafts;
    EXPECT_EQ(r.error().kind, "error");
    EXPECT_TRUE(r.error().message.starts_with("drafts 解析失败: ")) << r.error().message;
  }
  EXPECT_EQ(scenes(c), (std::vector<std::string>{"留"}));
}

// A replacing save is one transaction: an insert the database refuses leaves the storyboard as it was.
TEST_F(StoryboardToolsTest, AFailingInsertLeavesTheStoryboardAsItWas) {
  const auto p = work();
  const auto c = chapter(p);
  shot(p, c, "旧一");
  shot(p, c, "旧二");
  // The trigger fires for one scene text alone, so the first draft goes in and the second aborts.
  // By then the old shots have been deleted and a new one added, and both steps have to be undone.
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON storyboard_shot WHEN NEW.scene = 'BOOM' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto r = run("save_storyboard_from_draft",
               {{"projectId", p}, {"chapterId", c}, {"drafts", {{{"scene", "甲"}}, {{"scene", "BOOM"}}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "error");
  EXPECT_EQ(scenes(c), (std::vector<std::string>{"旧一", "旧二"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM storyboard_shot WHERE scene = '甲'"), 0);
  // The lock and the connection are usable afterwards.
  exec("DROP TRIGGER boom");
  // Drafts that no longer hit a trigger must save normally, which they could not if the failed
  // call had left its transaction open.
  EXPECT_TRUE(run("save_storyboard_from_draft",
                  {{"projectId", p}, {"chapterId", c}, {"drafts", {{{"scene", "甲"}}}}}));
  EXPECT_EQ(scenes(c), (std::vector<std::string>{"甲"}));
}

// Covers which items of ids count and what position each gets, then shows that a failure part of
// the way leaves all positions alone.
TEST_F(StoryboardToolsTest, ReorderTakesTheIntegerItemsAndIsOneTransaction) {
  const auto p = work();
  const auto c = chapter(p);
  const auto other = chapter(p, "第二章");
  const auto a = shot(p, c, "a");
  const auto b = shot(p, c, "b");
  const auto cc = shot(p, c, "c");
  const auto elsewhere = shot(p, other, "x");
  // The list is the third shot, a string, a fraction, the first shot, and a shot of another
  // chapter. The string and the fraction are dropped before positions are given out, so the third
  // shot gets 0 and the first gets 1, not 3.
  EXPECT_EQ(ok("reorder_storyboard_shots",
               {{"chapterId", c},
                {"ids", Json::parse("[" + std::to_string(cc) + R"(,"x",10.5,)" + std::to_string(a) + "," +
                                    std::to_string(elsewhere) + "]")}}),
            Json({{"ok", true}}));
  auto shots = load_chapter_shots(f.state->db, c).value();
  std::map<std::int64_t, std::int64_t> pos;
  for (const auto& s : shots) pos[s.id] = s.order_index;
  EXPECT_EQ(pos[cc], 0);
  EXPECT_EQ(pos[a], 1);
  // The second shot had position 1 from its insertion and keeps it, so two shots now share a
  // position. Leaving a shot out of the list does not move it to the end.
  EXPECT_EQ(pos[b], 1);  // not listed: kept
  // The foreign shot would have been given position 2; its own chapter still has it at 0, because
  // the update is limited to the chapter named in the call.
  EXPECT_EQ(load_chapter_shots(f.state->db, other)->at(0).order_index, 0);
  for (const char* ids : {"null", "\"1,2\"", "{}"}) {
    expect_failure(run("reorder_storyboard_shots", {{"chapterId", c}, {"ids", Json::parse(ids)}}), "error",
                   "缺少参数 ids（分镜 id 数组）");
  }
  // The blocked shot is last in the list below, so the other two have new positions to take before
  // it fails. They must come back to the values in pos, 0 for the third shot and 1 for the first.
  exec("CREATE TRIGGER stuck BEFORE UPDATE OF order_index ON storyboard_shot WHEN NEW.id = " +
       std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  EXPECT_FALSE(run("reorder_storyboard_shots", {{"chapterId", c}, {"ids", {a, cc, b}}}));
  const auto after = load_chapter_shots(f.state->db, c).value();
  for (const auto& s : after) EXPECT_EQ(s.order_index, pos[s.id]) << s.scene;
}

TEST_F(StoryboardToolsTest, ShotOverlayKeepsWhatIsNotGiven) {
  const auto p = work();
  const auto c = chapter(p);
  const auto other = chapter(p, "第二章");
  // Built through the store because the shot helper sets no field beyond the scene, and the
  // overlay needs filled fields to keep.
  StoryboardShotInput in;
  in.project_id = p;
  in.chapter_id = c;
  in.scene = "夜";
  in.camera = "推";
  in.characters = std::vector<std::string>{"甲"};
  const auto s = insert_shot(f.state->db, in).value();
  // A null scene and an absent camera both leave the stored text. orderIndex is ignored, as
  // positions change through the reorder tool, and the number among the characters is dropped
  // while the list itself is replaced.
  ASSERT_TRUE(run("update_storyboard_shot", {{"id", s},
                                             {"chapterId", c},
                                             {"scene", nullptr},
                                             {"action", ""},
                                             {"dialogue", "台词"},
                                             {"orderIndex", 9},
                                             {"characters", {"乙", 3}}}));
  auto got = load_shot(f.state->db, s).value().value();
  EXPECT_EQ(got.scene, "夜");
  EXPECT_EQ(got.camera, "推");
  EXPECT_EQ(got.dialogue, "台词");
  EXPECT_EQ(got.order_index, 0);
  EXPECT_EQ(got.characters, (std::vector<std::string>{"乙"}));
  // The chapter in the call must be the shot's own; an existing shot named with another chapter is
  // answered as missing from that chapter.
  expect_failure(run("update_storyboard_shot", {{"id", s}, {"chapterId", other}}), "notfound",
                 "分镜 " + std::to_string(s) + " 不存在于章节 " + std::to_string(other));
  auto made = ok("create_storyboard_shot", {{"projectId", p}, {"chapterId", c}, {"visualKind", "特写"}});
  auto created = load_shot(f.state->db, made["id"].get<std::int64_t>()).value().value();
  // One shot is there already, so the new one goes behind it: position 1, counted from zero, and
  // number 2, counted from one.
  EXPECT_EQ(created.order_index, 1);
  EXPECT_EQ(created.shot_no, 2);
  EXPECT_EQ(created.visual_kind, "特写");
  EXPECT_EQ(ok("clear_chapter_storyboard", {{"chapterId", c}}), Json({{"cleared", 2}}));
  // A chapter that does not exist clears nothing and is no failure, unlike deleting a single shot
  // that is gone.
  EXPECT_EQ(ok("clear_chapter_storyboard", {{"chapterId", 777}}), Json({{"cleared", 0}}));
  expect_failure(run("delete_storyboard_shot", {{"id", s}}), "notfound",
                 "未找到: 分镜 '" + std::to_string(s) + "' 不存在");
}

TEST_F(StoryboardToolsTest, SettersStoreTheTextAsSentAndClearWithoutOne) {
  const auto p = work();
  CharacterInput ci;
  ci.project_id = p;
  ci.name = "甲";
  const auto who = add_character(f.state->db, ci).value();
  // The blanks must survive: the voice id is stored as given, without trimming.
  ASSERT_TRUE(run("set_character_voice", {{"characterId", who}, {"voiceId", " zh_female_1 "}}));
  EXPECT_EQ(load_character(f.state->db, who)->value().voice_id, " zh_female_1 ");
  // A number is not text, so it counts as no voice at all and empties the field instead of being
  // stored as "5".
  ASSERT_TRUE(run("set_character_voice", {{"characterId", who}, {"voiceId", 5}}));
  EXPECT_EQ(load_character(f.state->db, who)->value().voice_id, "");
  ASSERT_TRUE(run("set_project_art_style", {{"projectId", p}, {"artStyle", "水墨"}}));
  EXPECT_EQ(get_project_or_not_found(f.state->db, p)->art_style, "水墨");
  // With the work deleted the setter has no row to change, and it must say so and not report
  // success for an update that touched nothing.
  ASSERT_TRUE(delete_project(f.state->db, p));
  expect_failure(run("set_project_art_style", {{"projectId", p}}), "notfound",
                 "未找到: 作品 '" + std::to_string(p) + "' 不存在");
  expect_failure(run("set_character_voice_style", {{"characterId", 4242}}), "notfound",
                 "未找到: 角色 '4242' 不存在");
}

}  // namespace
}  // namespace tz::mcp
