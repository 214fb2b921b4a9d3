/*
 * Drives the create, list and update commands for storyboard shots through a StateFixture and
 * compares the JSON they answer. One test follows a single shot from a minimal create through
 * several updates and reads it back with the list command. The other gives the create command
 * different shapes of input and checks the exact refusal text. Each test builds its own fixture,
 * and its later steps rely on rows written by earlier ones, so the steps cannot be reordered
 * freely.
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

// ordered_json keeps insertion order, so the result shows the order in which the command wrote its
// keys. The default nlohmann::json sorts keys and would hide a change of order.
std::vector<std::string> keys_of(const ordered_json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// The 26 keys of a shot without a visual_kind. That key is absent here because an empty one is
// left out of the JSON.
const std::vector<std::string> kShotKeys = {
    "id",          "project_id", "chapter_id", "shot_no",    "order_index",  "scene",           "shot_type",
    "characters",  "action",     "dialogue",   "narration",  "emotion",      "camera",          "angle",
    "composition", "lens",       "lighting",   "speaker",    "image_prompt", "negative_prompt", "notes",
    "image_path",  "status",     "seed",       "created_at", "updated_at"};

TEST(StoryboardCommandsTest, MinimalShotThenVisualKindAppearsInPlace) {
  StateFixture f;
  auto id = f.call("create_storyboard_shot", {{"input", {{"project_id", 1}, {"chapter_id", 404}}}});
  ASSERT_TRUE(id.ok) << id.value.dump();
  ASSERT_TRUE(id.value.is_number_integer());

  auto list = f.call("list_storyboard_shots", {{"chapterId", 404}}).value;
  ASSERT_EQ(list.size(), 1u);
  const auto& s = list[0];
  EXPECT_EQ(keys_of(s), kShotKeys);
  EXPECT_EQ(s["id"], id.value);
  EXPECT_EQ(s["shot_no"], 1);
  EXPECT_EQ(s["order_index"], 0);
  EXPECT_EQ(s["status"], "pending");
  EXPECT_EQ(s["image_path"], nullptr);
  EXPECT_EQ(s["seed"], nullptr);
  EXPECT_EQ(s["characters"], ordered_json::array());
  // Text fields left out of the input come back as "" and not as null, unlike image_path and seed
  // above.
  for (const char* k :
       {"scene", "shot_type", "action", "dialogue", "narration", "emotion", "camera", "angle", "composition",
        "lens", "lighting", "speaker", "image_prompt", "negative_prompt", "notes"}) {
    EXPECT_EQ(s[k], "") << k;
  }

  auto upd =
      f.call("update_storyboard_shot",
             {{"id", id.value},
              {"input", {{"project_id", 1}, {"chapter_id", 999}, {"visual_kind", "实拍"}, {"scene", "山"}}}});
  ASSERT_TRUE(upd.ok) << upd.value.dump();
  EXPECT_EQ(upd.value, nullptr);
  list = f.call("list_storyboard_shots", {{"chapterId", 404}}).value;
  ASSERT_EQ(list.size(), 1u);  // the chapter in the input does not move the shot
  auto keys = keys_of(list[0]);
  // The 26 base keys plus visual_kind. It goes in directly after shot_type, so characters moves
  // from index 7 to 8.
  ASSERT_EQ(keys.size(), 27u);
  EXPECT_EQ(keys[6], "shot_type");
  EXPECT_EQ(keys[7], "visual_kind");
  EXPECT_EQ(keys[8], "characters");
  EXPECT_EQ(list[0]["visual_kind"], "实拍");
  EXPECT_EQ(list[0]["scene"], "山");

  // An update keeps every field it does not name (or names null); a field named is written, empty clears it.
  ASSERT_TRUE(
      f.call("update_storyboard_shot", {{"id", id.value}, {"input", {{"project_id", 1}, {"chapter_id", 1}}}})
          .ok);
  auto kept = f.call("list_storyboard_shots", {{"chapterId", 404}}).value[0];
  EXPECT_EQ(kept["visual_kind"], "实拍");
  EXPECT_EQ(kept["scene"], "山");
  ASSERT_TRUE(
      f.call("update_storyboard_shot",
             {{"id", id.value},
              {"input",
               {{"project_id", 1}, {"chapter_id", 1}, {"scene", ""}, {"notes", nullptr}, {"action", "走"}}}})
          .ok);
  kept = f.call("list_storyboard_shots", {{"chapterId", 404}}).value[0];
  EXPECT_EQ(kept["scene"], "");
  EXPECT_EQ(kept["action"], "走");
  EXPECT_EQ(kept["visual_kind"], "实拍");

  // With a base the answer names the fields it saved that held something else than the base.
  auto over = f.call("update_storyboard_shot",
                     {{"id", id.value},
                      {"input", {{"project_id", 1}, {"chapter_id", 1}, {"scene", "河"}, {"action", "跑"}}},
                      {"base", {{"project_id", 1}, {"chapter_id", 1}, {"scene", "旧"}, {"action", "走"}}}});
  ASSERT_TRUE(over.ok) << over.value.dump();
  // Before this update the shot holds scene "" and action 走. The base says 旧 and 走, so only scene
  // differs and is named; action matches its base and is not, although it is saved too.
  EXPECT_EQ(over.value, ordered_json::array({"scene"}));
  EXPECT_EQ(f.call("list_storyboard_shots", {{"chapterId", 404}}).value[0]["scene"], "河");

  EXPECT_EQ(
      f.call("update_storyboard_shot", {{"id", 9999}, {"input", {{"project_id", 1}, {"chapter_id", 1}}}})
          .value.dump(),
      R"({"code":"NOT_FOUND","message":"未找到: 分镜 '9999' 不存在"})");
  // The updates above named chapter 1 in their input, yet no shot was moved or created there.
  EXPECT_EQ(f.call("list_storyboard_shots", {{"chapterId", 1}}).value, ordered_json::array());
}

TEST(StoryboardCommandsTest, InputForms) {
  StateFixture f;
  // The array form: exactly 21 values in field order.
  ordered_json arr = ordered_json::array();
  // Index 0 is project_id and index 1 chapter_id. The 19 nulls fill 2 to 20, and then 4 (scene)
  // and 7 (characters) are overwritten.
  arr.push_back(1);
  arr.push_back(7);
  for (int i = 0; i < 19; ++i) arr.push_back(nullptr);
  arr[4] = "场景";
  arr[7] = ordered_json{"林七"};
  auto r = f.call("create_storyboard_shot", {{"input", arr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  auto shot = f.call("list_storyboard_shots", {{"chapterId", 7}}).value[0];
  EXPECT_EQ(shot["scene"], "场景");
  EXPECT_EQ(shot["characters"], (ordered_json{"林七"}));

  ordered_json short_arr = arr;
  // Dropping index 20 leaves 20 values and the extra null below makes 22, one on either side of
  // the accepted 21.
  short_arr.erase(20);
  ordered_json long_arr = arr;
  long_arr.push_back(nullptr);
  struct Case {
    std::string input;
    std::string detail;
  };
  const Case cases[] = {
      {short_arr.dump(), "invalid length 20, expected struct StoryboardShotInput with 21 elements"},
      {long_arr.dump(), "invalid length 22, expected fewer elements in array"},
      {R"({"chapter_id":1})", "missing field `project_id`"},
      {R"({"project_id":1})", "missing field `chapter_id`"},
      {R"({"project_id":1,"chapter_id":1,"shot_no":2.5})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"project_id":1,"chapter_id":1,"scene":3})", "invalid type: integer `3`, expected a string"},
      {R"({"project_id":1,"chapter_id":1,"characters":"a,b"})",
       "invalid type: string \"a,b\", expected a sequence"},
      {R"("shot")", "invalid type: string \"shot\", expected struct StoryboardShotInput"},
  };
  for (const auto& c : cases) {
    // c.input is already JSON text, so the arguments are put together as text and sent unparsed.
    auto bad = f.call_raw("create_storyboard_shot", R"({"input":)" + c.input + "}");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value,
              ordered_json("invalid args `input` for command `create_storyboard_shot`: " + c.detail))
        << c.input;
  }
  // Must run before the create below, which does write to chapter 1; here it shows that the
  // refused inputs left no row.
  EXPECT_EQ(f.call("list_storyboard_shots", {{"chapterId", 1}}).value, ordered_json::array());
  // Unknown keys are ignored.
  EXPECT_TRUE(
      f.call("create_storyboard_shot", {{"input", {{"project_id", 1}, {"chapter_id", 1}, {"id", 77}}}}).ok);
}

}  // namespace
}  // namespace tz
