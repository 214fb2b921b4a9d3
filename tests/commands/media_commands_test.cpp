/*
 * Checks the media task listings by chapter and by shot through command calls on a test database.
 * Shots are created with commands, while task rows are planted with raw SQL so that their columns
 * and gaps can be chosen freely. The single test builds up one state step by step, and its last
 * step plants an unreadable row that breaks the chapter list, so further checks on that list
 * belong before it.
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

// Returns the connection's last insert rowid, which is the new task's id after an INSERT. After an
// UPDATE the number says nothing about the changed row, and the caller drops it.
std::int64_t plant(StateFixture& f, const std::string& sql) {
  return f.state->db
      .with([&](db::Connection& c) -> Result<std::int64_t> {
        if (auto r = c.exec(sql); !r) return fail(r.error());
        return c.last_insert_rowid();
      })
      .value();
}

TEST(MediaCommandsTest, ChapterListOnlyHasLiveShotsNewestFirst) {
  StateFixture f;
  const auto live =
      f.call("create_storyboard_shot", {{"input", {{"project_id", 1}, {"chapter_id", 3}}}}).value;
  const auto dead =
      f.call("create_storyboard_shot", {{"input", {{"project_id", 1}, {"chapter_id", 3}}}}).value;
  // Setting deleted_at retires the shot without removing its row, and the task planted for it
  // below must drop out of the chapter list.
  plant(f, "UPDATE storyboard_shot SET deleted_at = datetime('now') WHERE id = " + dead.dump());
  const auto t1 = plant(
      f, "INSERT INTO media_task (shot_id, kind, status) VALUES (" + live.dump() + ", 'image', 'done')");
  plant(f, "INSERT INTO media_task (shot_id, kind, status) VALUES (" + dead.dump() + ", 'video', 'done')");
  const auto t3 = plant(f,
                        "INSERT INTO media_task (shot_id, kind, provider_id, external_task_id, status, "
                        "result_path, error) VALUES (" +
                            live.dump() + ", 'video', 4, 'ext', 'failed', 'storyboard_videos/a.mp4', '坏')");
  // Only shot_id and kind are given, so this row shows the defaults: status pending, and null for
  // the provider, result and error columns.
  const auto t4 = plant(f, "INSERT INTO media_task (shot_id, kind) VALUES (" + live.dump() + ", 'tts')");

  auto r = f.call("list_chapter_media_tasks", {{"chapterId", 3}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["id"], t4);
  EXPECT_EQ(r.value[1]["id"], t3);
  EXPECT_EQ(r.value[2]["id"], t1);
  const auto& pending = r.value[0];
  // The timestamps vary per run, so they are copied from the reply; all other text, key order
  // included, must match exactly.
  EXPECT_EQ(pending.dump(),
            R"({"id":)" + std::to_string(t4) + R"(,"shot_id":)" + live.dump() +
                R"(,"kind":"tts","provider_id":null,"external_task_id":null,"status":"pending",)"
                R"("result_path":null,"error":null,"created_at":")" +
                pending["created_at"].get<std::string>() + R"(","updated_at":")" +
                pending["updated_at"].get<std::string>() + R"("})");
  EXPECT_EQ(r.value[1]["provider_id"], 4);
  EXPECT_EQ(r.value[1]["result_path"], "storyboard_videos/a.mp4");
  EXPECT_EQ(f.call("list_chapter_media_tasks", {{"chapterId", 404}}).value, ordered_json::array());

  auto videos = f.call("list_media_tasks_for_shot", {{"shotId", live}, {"kind", "video"}}).value;
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]["id"], t3);
  EXPECT_EQ(f.call("list_media_tasks_for_shot", {{"shotId", 9999}, {"kind", "video"}}).value,
            ordered_json::array());

  // A row that cannot be read fails the whole list.
  plant(f, "INSERT INTO media_task (shot_id, kind, provider_id) VALUES (" + live.dump() + ", 'tts', 'x')");
  EXPECT_EQ(f.call("list_chapter_media_tasks", {{"chapterId", 3}}).value["code"], "DATABASE_ERROR");
}

}  // namespace
}  // namespace tz
