// The storyboard edits: clearing a chapter, reordering, deleting a shot and saving drafted shots.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "services/app_state.hpp"
#include "services/storyboard/shot_drafts.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// Adds a shot through the command and returns its id. A refusal is reported with the answer's
// text; reading the id from an answer that is no number then throws, which ends the test.
std::int64_t add_shot(StateFixture& f, std::int64_t chapter, const std::string& scene = "") {
  auto r = f.call("create_storyboard_shot",
                  {{"input", {{"project_id", 1}, {"chapter_id", chapter}, {"scene", scene}}}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  return r.value.get<std::int64_t>();
}

// Reads through the list command, so the result holds live shots only, in the order the command
// gives them.
ordered_json shots_of(StateFixture& f, std::int64_t chapter) {
  return f.call("list_storyboard_shots", {{"chapterId", chapter}}).value;
}

TEST(StoryboardEditCommands, SaveWithReplaceSoftDeletesTheOldShotsAndNumbersTheNewFromOne) {
  StateFixture f;
  std::vector<std::int64_t> old;
  // Five old shots to be replaced in chapter 7. The one added to chapter 8 shows that the
  // replacement stays within its chapter.
  for (int i = 0; i < 5; ++i) old.push_back(add_shot(f, 7, "旧" + std::to_string(i)));
  add_shot(f, 8, "别章");
  ordered_json drafts = ordered_json::array(
      {{{"scene", " 城 "}, {"image_prompt", " 【远景】 城市夜景 "}, {"characters", {"林七"}}, {"unknown", 1}},
       {{"image_prompt", "【】 x"}},
       {{"visual_kind", " 特写 "}, {"image_prompt", " 【远景】 y "}, {"negative_prompt", " 丑 "}}});
  auto saved = f.call("save_storyboard_from_draft",
                      {{"projectId", 1}, {"chapterId", 7}, {"shots", drafts}, {"replace", true}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  ASSERT_EQ(saved.value.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // shot_no counts from 1 and order_index from 0. The five old shots no longer count; if they
    // did, the first new shot would get number 6.
    EXPECT_EQ(saved.value[i]["shot_no"], i + 1);
    EXPECT_EQ(saved.value[i]["order_index"], i);
    EXPECT_EQ(saved.value[i]["notes"], "");
  }
  // No kind was drafted, so the leading tag supplies it: " 【远景】 城市夜景 " is trimmed, 远景 becomes the
  // kind and the trimmed rest the prompt.
  EXPECT_EQ(saved.value[0]["visual_kind"], "远景");
  EXPECT_EQ(saved.value[0]["image_prompt"], "城市夜景");
  EXPECT_EQ(saved.value[0]["scene"], " 城 ");  // copied as drafted, not trimmed
  EXPECT_EQ(saved.value[0]["characters"], ordered_json::array({"林七"}));
  EXPECT_FALSE(saved.value[1].contains("visual_kind"));  // empty: left out of the JSON form
  EXPECT_EQ(saved.value[1]["image_prompt"], "【】 x");
  // A drafted kind wins. It is trimmed, and the prompt is trimmed as well but keeps its own tag.
  // The negative prompt below keeps its spaces.
  EXPECT_EQ(saved.value[2]["visual_kind"], "特写");
  EXPECT_EQ(saved.value[2]["image_prompt"], "【远景】 y");
  EXPECT_EQ(saved.value[2]["negative_prompt"], " 丑 ");
  // The answer equals the chapter's list as read afterwards, so it describes stored rows and not
  // just the drafts.
  EXPECT_EQ(saved.value, shots_of(f, 7));
  EXPECT_EQ(shots_of(f, 8).size(), 1u);

  // The old shots are soft-deleted, not removed.
  auto deleted = f.state->db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // The list command hides soft-deleted shots, so the table itself is counted.
    auto st =
        c.prepare("SELECT COUNT(*) FROM storyboard_shot WHERE chapter_id = 7 AND deleted_at IS NOT NULL");
    if (!st) return fail(st.error());
    (void)st->step();
    // A COUNT without GROUP BY yields one row even when nothing matches, so column 0 can be read
    // after a single step.
    return sqlite3_column_int64(st->raw(), 0);
  });
  EXPECT_EQ(deleted.value(), 5);
  // To the delete command a shot that was replaced is the same as one that does not exist.
  EXPECT_EQ(f.call("delete_storyboard_shot", {{"id", old[0]}}).value.dump(),
            R"({"code":"NOT_FOUND","message":"未找到: 分镜 ')" + std::to_string(old[0]) + R"(' 不存在"})");

  // Appending: after the live shots.
  saved = f.call("save_storyboard_from_draft",
                 {{"projectId", 1},
                  {"chapterId", 7},
                  {"shots", ordered_json::array({ordered_json::object(), ordered_json::object()})},
                  {"replace", false}});
  ASSERT_TRUE(saved.ok);
  // Three live shots and two empty drafts. The answer lists the whole chapter, not just the shots
  // this call added.
  ASSERT_EQ(saved.value.size(), 5u);
  // Numbering goes on from the live shots: the last one held index 2 and number 3, so the two new
  // ones get 3 and 4, and 4 and 5.
  EXPECT_EQ(saved.value[4]["order_index"], 4);
  EXPECT_EQ(saved.value[4]["shot_no"], 5);

  // An empty list with replace empties the chapter.
  saved = f.call("save_storyboard_from_draft",
                 {{"projectId", 1}, {"chapterId", 7}, {"shots", ordered_json::array()}, {"replace", true}});
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.value, ordered_json::array());
}

TEST(StoryboardEditCommands, UnreadableDraftsAreRefusedBeforeAnythingChanges) {
  StateFixture f;
  add_shot(f, 7);
  // In turn: null for a string, a string for a list, a repeated key, a number for a string, and a
  // draft that is no object. They are sent as text because an ordered_json object could not carry
  // the repeated key.
  for (const char* shots : {R"([{"scene":null}])", R"([{"characters":"林七"}])",
                            R"([{"scene":"a","scene":"b"}])", R"([{"action":1}])", R"([5])"}) {
    auto r = f.call_raw("save_storyboard_from_draft",
                        std::string(R"({"projectId":1,"chapterId":7,"replace":true,"shots":)") + shots + "}");
    EXPECT_FALSE(r.ok) << shots;
    EXPECT_TRUE(r.value.get<std::string>().starts_with(
        "invalid args `shots` for command `save_storyboard_from_draft`"))
        << r.value.dump();
  }
  // Each refused call asked for replace. Had the clearing run before the drafts were read, this
  // shot would be gone.
  EXPECT_EQ(shots_of(f, 7).size(), 1u);
  // Leaving out replace is refused rather than taken as false.
  auto missing = f.call("save_storyboard_from_draft",
                        {{"projectId", 1}, {"chapterId", 7}, {"shots", ordered_json::array()}});
  EXPECT_FALSE(missing.ok);
  // The array form of a draft holds its fields in order.
  auto arr = f.call("save_storyboard_from_draft",
                    {{"projectId", 1},
                     {"chapterId", 7},
                     {"shots", ordered_json::array({ordered_json::array({"场", "近景"})})},
                     {"replace", false}});
  ASSERT_TRUE(arr.ok) << arr.value.dump();
  // Index 0 is the shot added at the start. Two values are enough for a draft in array form, while
  // the create command's array form needs all its fields.
  EXPECT_EQ(arr.value[1]["scene"], "场");
  EXPECT_EQ(arr.value[1]["shot_type"], "近景");
}

TEST(StoryboardEditCommands, ReorderDeleteAndClear) {
  StateFixture f;
  const auto a = add_shot(f, 3, "a");
  const auto b = add_shot(f, 3, "b");
  const auto c = add_shot(f, 3, "c");
  const auto other = add_shot(f, 4, "other");
  // Places in the list are c 0, a 1, 999 2, other 3 and b 4. The id 999 and the shot of chapter 4
  // are passed over without an error, but they still use up a place.
  auto r = f.call("reorder_storyboard_shots", {{"chapterId", 3}, {"ids", {c, a, 999, other, b}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, nullptr);
  auto list = shots_of(f, 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], c);
  EXPECT_EQ(list[0]["order_index"], 0);
  // Reordering writes order_index only. c was created third and keeps shot_no 3 although it now
  // comes first.
  EXPECT_EQ(list[0]["shot_no"], 3);
  EXPECT_EQ(list[1]["id"], a);
  EXPECT_EQ(list[1]["order_index"], 1);
  EXPECT_EQ(list[1]["shot_no"], 1);
  EXPECT_EQ(list[2]["id"], b);
  EXPECT_EQ(list[2]["order_index"], 4);  // its place in the list, unknown ids counted
  // A shot of another chapter is not moved.
  EXPECT_EQ(shots_of(f, 4)[0]["order_index"], 0);

  ASSERT_TRUE(f.call("delete_storyboard_shot", {{"id", a}}).ok);
  EXPECT_EQ(f.call("delete_storyboard_shot", {{"id", a}}).value["message"],
            "未找到: 分镜 '" + std::to_string(a) + "' 不存在");
  // A deleted shot is not reordered.
  ASSERT_TRUE(f.call("reorder_storyboard_shots", {{"chapterId", 3}, {"ids", {a, b, c}}}).ok);
  // a held place 0 in the ids and was skipped, so b gets 1 and c gets 2; the gap at 0 is not
  // closed.
  list = shots_of(f, 3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[0]["order_index"], 1);

  // The answer is the number of shots this call cleared: b and c, as a was deleted before. A
  // second call, or a chapter without shots, gives 0 and no error.
  EXPECT_EQ(f.call("clear_chapter_storyboard", {{"chapterId", 3}}).value, 2);
  EXPECT_EQ(f.call("clear_chapter_storyboard", {{"chapterId", 3}}).value, 0);
  EXPECT_EQ(f.call("clear_chapter_storyboard", {{"chapterId", 12345}}).value, 0);
  EXPECT_EQ(shots_of(f, 4).size(), 1u);
}

// The save is one transaction: a draft that cannot be written undoes the clearing and the drafts before it.
TEST(StoryboardEditCommands, AFailingDraftLeavesTheStoryboardAsItWas) {
  StateFixture f;
  for (int i = 0; i < 3; ++i) add_shot(f, 7, "旧");
  std::vector<ShotDraft> drafts(4);
  drafts[0].scene = "一";
  drafts[1].scene = "二";
  drafts[2].characters = {"\xFF"};  // cannot be written as JSON text
  // Replace is on, so the three old shots are cleared and the first two drafts come before the one
  // that fails. All of that has to be rolled back.
  auto r = save_shots_from_draft(f.state->db, 1, 7, drafts, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_command_error(r.error()).code, "JSON_ERROR");
  auto list = shots_of(f, 7);
  // The count alone would also fit three new rows. The scene and the last shot_no show that these
  // are the old ones.
  ASSERT_EQ(list.size(), 3u);
  for (const auto& shot : list) EXPECT_EQ(shot["scene"], "旧");
  EXPECT_EQ(list[2]["shot_no"], 3);
}

// One row of the table below. name becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct TagCase {
  const char* name;
  const char* kind;
  const char* prompt;
  const char* want_kind;
  const char* want_prompt;
};

// Has no state of its own; it exists to hand a TagCase to the test body.
class VisualKindTag : public ::testing::TestWithParam<TagCase> {};

// Calls the splitting function on its own, without a database, so the edge cases of the tag can be
// listed as plain text.
TEST_P(VisualKindTag, KindFromALeadingTagOnlyWhenNoneIsGiven) {
  const auto& c = GetParam();
  auto [kind, prompt] = split_visual_kind_tag(c.kind, c.prompt);
  EXPECT_EQ(kind, c.want_kind);
  EXPECT_EQ(prompt, c.want_prompt);
}

// In FirstClosingBracket the tag ends at the first 】: " a " is trimmed to "a" and "b】c" remains,
// second bracket included. A kind of one space counts as none given and comes back empty. A tag
// that is empty or holds just a full-width space is no tag, so the prompt keeps it.
INSTANTIATE_TEST_SUITE_P(Cases, VisualKindTag,
                         ::testing::Values(TagCase{"Tag", "", " 【远景】 城市夜景 ", "远景", "城市夜景"},
                                           TagCase{"EmptyTagKeptWhole", " ", "【】 x", "", "【】 x"},
                                           TagCase{"BlankTagKeptWhole", "", "【　】x", "", "【　】x"},
                                           TagCase{"GivenKindKeepsTheTag", "特写", "【远景】 y", "特写",
                                                   "【远景】 y"},
                                           TagCase{"NoClosingBracket", "", "【远景 y", "", "【远景 y"},
                                           TagCase{"FirstClosingBracket", "", "【 a 】b】c", "a", "b】c"},
                                           TagCase{"TagOnly", "", "【全景】", "全景", ""},
                                           TagCase{"TagNotAtTheStart", "", "x【远景】", "", "x【远景】"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tz
