/*
 * Tests the storage of storyboard shots and the helpers around it, from choosing positions to the
 * JSON form. The database tests build a StateFixture, insert through insert_shot and read back
 * through load or load_chapter_shots, so both directions are checked together. Where a state is
 * not reached through the store functions, such as a soft delete or a malformed column, exec
 * writes it with plain SQL. The remaining tests work on values in memory and need no database.
 */
#include "database/storyboard_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "services/app_state.hpp"
#include "shared/json_reader.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;
using List = std::vector<std::string>;

// An input with only the ids set. A position or number left as nullopt is chosen by the store on
// insert and left unchanged on update, so the same helper serves both.
StoryboardShotInput shot(std::int64_t chapter = 10, std::optional<std::int64_t> order = std::nullopt,
                         std::optional<std::int64_t> no = std::nullopt) {
  StoryboardShotInput in;
  in.project_id = 1;
  in.chapter_id = chapter;
  in.order_index = order;
  in.shot_no = no;
  return in;
}

// Unwraps the result and then the optional, so it is only for ids that must exist. Deleted shots
// are looked up through load_shot directly.
StoryboardShot load(StateFixture& f, std::int64_t id) {
  return load_shot(f.state->db, id).value().value();
}

Status exec(StateFixture& f, const std::string& sql) {
  return f.state->db.with([&](db::Connection& c) { return c.exec(sql); });
}

TEST(StoryboardStoreTest, PositionsAndNumbers) {
  StateFixture f;
  auto first = load(f, insert_shot(f.state->db, shot()).value());
  EXPECT_EQ(first.order_index, 0);
  EXPECT_EQ(first.shot_no, 1);
  EXPECT_EQ(first.status, "pending");

  StateFixture g;
  for (std::int64_t i : {0, 1, 5}) ASSERT_TRUE(insert_shot(g.state->db, shot(10, i)));
  auto next = load(g, insert_shot(g.state->db, shot()).value());
  // The next position is the highest one plus 1, not the number of shots: after 0, 1 and 5 it is
  // 6. The number defaults to the position plus 1, hence 7.
  EXPECT_EQ(next.order_index, 6);
  EXPECT_EQ(next.shot_no, 7);
  // Soft-deleted shots do not count.
  ASSERT_TRUE(exec(g, "UPDATE storyboard_shot SET deleted_at = 'x' WHERE id = " + std::to_string(next.id)));
  // With the shot at 6 deleted, the highest live position is 5 again and 6 is given out a second
  // time.
  EXPECT_EQ(load(g, insert_shot(g.state->db, shot()).value()).order_index, 6);
  // A given position without a number; a given number without a position.
  auto given = load(g, insert_shot(g.state->db, shot(10, 3)).value());
  EXPECT_EQ(given.shot_no, 4);
  auto numbered = load(g, insert_shot(g.state->db, shot(10, std::nullopt, 10)).value());
  // The highest live position is 6, so this shot gets 7. The given number 10 has no influence on
  // the position.
  EXPECT_EQ(numbered.order_index, 7);
  EXPECT_EQ(numbered.shot_no, 10);
  // Equal positions list by id.
  auto list = load_chapter_shots(g.state->db, 10).value();
  std::vector<std::int64_t> order;
  for (const auto& s : list) order.push_back(s.order_index);
  // The list is sorted by position and not by insertion, so the 3 added late stands in the middle.
  // Position 6 appears once because the deleted shot is left out.
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 3, 5, 6, 7}));
  EXPECT_TRUE(load_chapter_shots(g.state->db, 11).value().empty());
}

TEST(StoryboardStoreTest, TopPositionWithoutNumberIsRefusedNotWrapped) {
  StateFixture f;
  // The default number would be the position plus 1, which does not fit in 64 bits at the maximum.
  // The insert must fail before anything is stored.
  auto r = insert_shot(f.state->db, shot(10, std::numeric_limits<std::int64_t>::max()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
  EXPECT_TRUE(load_chapter_shots(f.state->db, 10).value().empty());
  // With a number it is stored as given; the next append cannot go past it and fails cleanly.
  ASSERT_TRUE(insert_shot(f.state->db, shot(10, std::numeric_limits<std::int64_t>::max(), 1)));
  auto next = insert_shot(f.state->db, shot());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(load_chapter_shots(f.state->db, 10).value().size(), 1u);
}

// Finding the highest position and inserting have to be one unit. If two threads could read the
// same maximum, both would store the same position.
TEST(StoryboardStoreTest, ConcurrentAppendsGetDistinctPositions) {
  StateFixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(insert_shot(f.state->db, shot()));
    });
  }
  for (auto& t : threads) t.join();
  auto list = load_chapter_shots(f.state->db, 10).value();
  ASSERT_EQ(list.size(), 32u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Four threads with eight inserts each must fill the positions 0 to 31 without gap or repeat.
    // As the list is sorted, each position equals its index.
    EXPECT_EQ(list[i].order_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(list[i].shot_no, static_cast<std::int64_t>(i) + 1);
  }
}

TEST(StoryboardStoreTest, BadCharactersTextReadsAsEmpty) {
  StateFixture f;
  auto in = shot();
  in.characters = List{"林七", "苏九"};
  in.scene = "山门";
  const auto id = insert_shot(f.state->db, in).value();
  EXPECT_EQ(load(f, id).characters, (List{"林七", "苏九"}));
  // The first two texts are not valid JSON and the third is valid but no array. In each case only
  // this field reads as empty, and the scene shows that the rest of the row is still read.
  for (const char* bad : {"林七,苏九", "", "null"}) {
    ASSERT_TRUE(exec(f, "UPDATE storyboard_shot SET characters = '" + std::string(bad) +
                            "' WHERE id = " + std::to_string(id)));
    auto list = load_chapter_shots(f.state->db, 10).value();
    ASSERT_EQ(list.size(), 1u) << bad;
    EXPECT_EQ(list[0].characters, List{});
    EXPECT_EQ(list[0].scene, "山门");
  }
  // A blob has the wrong storage type, which is treated differently from bad text: the complete
  // list fails with a database error.
  ASSERT_TRUE(exec(f, "UPDATE storyboard_shot SET characters = X'5B5D' WHERE id = " + std::to_string(id)));
  EXPECT_EQ(load_chapter_shots(f.state->db, 10).error().kind(), AppError::Kind::Database);
}

TEST(StoryboardStoreTest, UpdateKeepsWhatIsNotGiven) {
  StateFixture f;
  auto in = shot(10, 4, 9);
  in.scene = "s";
  in.shot_type = "t";
  in.visual_kind = "实拍";
  in.characters = List{"a"};
  in.action = "a";
  in.dialogue = "d";
  in.narration = "n";
  in.image_prompt = "p";
  in.negative_prompt = "np";
  in.notes = "no";
  in.emotion = "e";
  in.camera = "c";
  in.angle = "an";
  in.composition = "co";
  in.lens = "l";
  in.lighting = "li";
  in.speaker = "sp";
  const auto id = insert_shot(f.state->db, in).value();

  // An input naming no field (another chapter in it too) changes nothing of the shot.
  ASSERT_TRUE(update_shot_fields(f.state->db, id, shot(77)));
  auto s = load(f, id);
  EXPECT_EQ(s.chapter_id, 10);
  EXPECT_EQ(s.order_index, 4);
  EXPECT_EQ(s.shot_no, 9);
  EXPECT_EQ((List{s.scene, s.shot_type, s.action, s.dialogue, s.narration, s.image_prompt, s.negative_prompt,
                  s.notes}),
            (List{"s", "t", "a", "d", "n", "p", "np", "no"}));
  EXPECT_EQ(s.characters, List{"a"});
  EXPECT_EQ(s.visual_kind, "实拍");
  EXPECT_EQ((List{s.emotion, s.camera, s.angle, s.composition, s.lens, s.lighting, s.speaker}),
            (List{"e", "c", "an", "co", "l", "li", "sp"}));

  // A field given empty is cleared, a field given is written, the others stay as stored.
  auto edit = shot();
  edit.shot_no = 2;
  edit.emotion = "";
  edit.dialogue = "";
  edit.narration = "新旁白";
  edit.characters = List{};
  ASSERT_TRUE(update_shot_fields(f.state->db, id, edit));
  s = load(f, id);
  EXPECT_EQ(s.shot_no, 2);
  EXPECT_EQ((List{s.emotion, s.dialogue, s.narration}), (List{"", "", "新旁白"}));
  EXPECT_EQ(s.characters, List{});
  EXPECT_EQ((List{s.scene, s.action, s.notes, s.camera}), (List{"s", "a", "no", "c"}));

  ASSERT_TRUE(exec(f, "UPDATE storyboard_shot SET deleted_at = 'x' WHERE id = " + std::to_string(id)));
  // A soft-deleted shot counts as absent for updates and reads alike, although its row is still in
  // the table.
  EXPECT_EQ(update_shot_fields(f.state->db, id, shot()).error().text(),
            "分镜 '" + std::to_string(id) + "' 不存在");
  EXPECT_EQ(load_shot(f.state->db, id).value(), std::nullopt);
}

TEST(StoryboardStoreTest, UpdateOverABaseNamesTheFieldsAnotherWriterChanged) {
  StateFixture f;
  auto in = shot(10, 0, 9);
  in.scene = "s";
  in.narration = "n";
  in.characters = List{"a"};
  in.lens = "l";
  in.notes = "no";
  const auto id = insert_shot(f.state->db, in).value();

  // Another writer changes five fields of the shot.
  auto other = shot();
  other.shot_no = 5;
  other.scene = "别处的场景";
  other.characters = List{"b"};
  other.lens = "L";
  other.notes = "别处的备注";
  ASSERT_TRUE(update_shot_fields(f.state->db, id, other));

  // A writer that read the shot before: it changes the number, the scene and the characters (all changed
  // meanwhile), the narration (not changed meanwhile), the lens (changed meanwhile to the very value it
  // writes) and the dialogue (no base given). The notes it does not send.
  auto mine = shot();
  mine.shot_no = 3;
  mine.scene = "我的场景";
  mine.characters = List{"c"};
  mine.narration = "我的旁白";
  mine.lens = "L";
  mine.dialogue = "我的对白";
  // Holds the values this writer last saw. A field set here is compared with the stored value to
  // notice changes made by others.
  auto base = shot();
  base.shot_no = 9;
  base.scene = "s";
  base.characters = List{"a"};
  base.narration = "n";
  base.lens = "l";
  auto over = update_shot_fields_over(f.state->db, id, mine, base);
  ASSERT_TRUE(over) << over.error().text();
  // A field is named when its stored value differs from both the base and the new value. The
  // number qualifies, being 5 where the base says 9 and the writer sends 3. The lens does not,
  // since stored and sent are both "L". Named fields are written all the same, as the checks below
  // show.
  EXPECT_EQ(*over, (List{"shot_no", "scene", "characters"}));
  const auto s = load(f, id);
  EXPECT_EQ(s.shot_no, 3);
  EXPECT_EQ((List{s.scene, s.narration, s.lens, s.dialogue, s.notes}),
            (List{"我的场景", "我的旁白", "L", "我的对白", "别处的备注"}));
  EXPECT_EQ(s.characters, List{"c"});

  // Saved again over what it now knows: nobody else wrote, nothing is named.
  auto again = shot();
  again.scene = "又改了";
  auto known = shot();
  known.scene = "我的场景";
  // The base equals the stored scene, so the change made here is not reported as someone else's.
  EXPECT_EQ(update_shot_fields_over(f.state->db, id, again, known).value(), List{});
  EXPECT_EQ(load(f, id).scene, "又改了");

  ASSERT_TRUE(exec(f, "UPDATE storyboard_shot SET deleted_at = 'x' WHERE id = " + std::to_string(id)));
  EXPECT_EQ(update_shot_fields_over(f.state->db, id, again, known).error().text(),
            "分镜 '" + std::to_string(id) + "' 不存在");
}

TEST(StoryboardStoreTest, JoinNonBlank) {
  const List names{" 林七 ", "", "苏九"};
  EXPECT_EQ(join_non_blank(names), "林七、苏九");
  EXPECT_EQ(join_non_blank(List{"", " "}), "");
  // The position is carried from call to call. Each call skips blank entries, returns the next
  // name trimmed, and moves the position past it.
  std::size_t pos = 0;
  EXPECT_EQ(next_non_blank(names, pos), "林七");
  EXPECT_EQ(next_non_blank(names, pos), "苏九");
  EXPECT_EQ(next_non_blank(names, pos), std::nullopt);
}

TEST(StoryboardStoreTest, DoneTaskResultPath) {
  std::vector<StoryboardShot> shots(6);
  shots[0].status = "pending";
  shots[0].image_path = "storyboard_images/a.png";
  shots[1].status = "done";
  shots[1].image_path = " storyboard_images/b.png";
  shots[2].status = "done";
  shots[3].status = "done";
  shots[3].image_path = "  ";
  shots[4].status = "done";
  shots[4].image_path = "../outside.png";  // never leaves the data folder
  shots[5].status = "failed";
  shots[5].image_path = "storyboard_images/f.png";
  const std::filesystem::path data = "/data/app";
  std::size_t pos = 0;
  // Only the second shot qualifies. The others are not done, have no path or a blank one, or point
  // outside the folder. The leading space stays in the result: blankness is tested, but the path
  // is used as stored.
  EXPECT_EQ(done_task_result_path(shots, data, pos), data / " storyboard_images/b.png");
  // The search goes on after the last hit, so callers can loop until nullopt.
  EXPECT_EQ(done_task_result_path(shots, data, pos), std::nullopt);
}

TEST(StoryboardStoreTest, InputReaderRefusesARepeatedField) {
  auto v = json::parse(R"({"project_id":1,"chapter_id":1,"scene":"a","chapter_id":2})");
  // Parsing succeeds and keeps both members, which is what allows the reader to notice the
  // repetition instead of silently taking one of the values.
  ASSERT_TRUE(v.has_value());
  auto in = read_storyboard_shot_input(*v);
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error(), "duplicate field `chapter_id`");
}

TEST(StoryboardStoreTest, JsonFormAndReadBack) {
  StoryboardShot s;
  s.status = "pending";
  nlohmann::ordered_json j = s;
  // An unset visual_kind is left out of the object altogether, which makes 26 keys here and 27
  // once it is set.
  EXPECT_FALSE(j.contains("visual_kind"));
  EXPECT_EQ(j.size(), 26u);
  s.visual_kind = "图表";
  j = s;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 27u);
  // An ordered_json keeps the order of insertion, so these indexes check where the optional key is
  // placed: between shot_type and characters.
  EXPECT_EQ(keys[6], "shot_type");
  EXPECT_EQ(keys[7], "visual_kind");
  EXPECT_EQ(keys[8], "characters");

  auto back = read_storyboard_shot(j);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->visual_kind, "图表");
  // Objects lacking these keys must still be readable. Other fields are required, as the missing
  // emotion shows at the end.
  for (const char* optional_key :
       {"visual_kind", "speaker", "angle", "composition", "lens", "lighting", "image_path", "seed"}) {
    j.erase(optional_key);
  }
  EXPECT_TRUE(read_storyboard_shot(j).has_value());
  j.erase("emotion");
  EXPECT_EQ(read_storyboard_shot(j).error(), "missing field `emotion`");
}

}  // namespace
}  // namespace tz
