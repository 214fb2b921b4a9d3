// Media task and film task rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

// Checks how media tasks, which belong to a storyboard shot, and film tasks, which belong to a
// project and chapter, are stored. Rows are inserted, moved on by the mark calls and loaded again,
// singly or in lists, so the expectations rest on what the database holds. Each test that uses the
// database has its own StateFixture, and new_shot gives media tasks the shot that ties them to a
// chapter.
std::int64_t new_shot(StateFixture& f, std::int64_t chapter) {
  StoryboardShotInput in;
  in.project_id = 1;
  in.chapter_id = chapter;
  return insert_shot(f.state->db, in).value();
}

// Keeps the list's order, so comparing the result checks the sorting as well as the rows.
std::vector<std::int64_t> ids_of(const std::vector<MediaTask>& list) {
  std::vector<std::int64_t> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

TEST(MediaTaskStoreTest, LifecycleAndShotLists) {
  StateFixture f;
  const auto shot = new_shot(f, 10);
  const auto v1 = insert_media_task(f.state->db, shot, "video", 3).value();
  const auto tts = insert_media_task(f.state->db, shot, "tts", std::nullopt).value();
  const auto v2 = insert_media_task(f.state->db, shot, "video", std::nullopt).value();

  auto pending = load_media_task(f.state->db, v2).value().value();
  EXPECT_EQ(pending.status, "pending");
  EXPECT_EQ(pending.provider_id, std::nullopt);
  EXPECT_EQ(pending.external_task_id, std::nullopt);
  EXPECT_EQ(pending.result_path, std::nullopt);
  EXPECT_EQ(pending.error, std::nullopt);
  EXPECT_EQ(load_media_task(f.state->db, v1).value()->provider_id, 3);
  // A missing id is a successful query with an empty optional, not an error.
  EXPECT_EQ(load_media_task(f.state->db, 9999).value(), std::nullopt);

  // One kind's list runs newest first, and the kind must match in case; the unfinished list below
  // runs oldest first.
  EXPECT_EQ(ids_of(load_shot_media_tasks(f.state->db, shot, "video").value()),
            (std::vector<std::int64_t>{v2, v1}));
  EXPECT_EQ(ids_of(load_shot_media_tasks(f.state->db, shot, "tts").value()),
            (std::vector<std::int64_t>{tts}));
  EXPECT_TRUE(load_shot_media_tasks(f.state->db, shot, "VIDEO").value().empty());
  EXPECT_EQ(ids_of(load_unfinished_media_tasks(f.state->db).value()),
            (std::vector<std::int64_t>{v1, tts, v2}));

  // Media marks answer with the number of rows changed, so an unknown id gives 0 and still counts
  // as success.
  EXPECT_EQ(mark_media_task_submitted(f.state->db, v1, "ext-1").value(), 1);
  EXPECT_EQ(mark_media_task_failed(f.state->db, tts, "坏了").value(), 1);
  EXPECT_EQ(mark_media_task_cancelled(f.state->db, v2).value(), 1);
  EXPECT_EQ(mark_media_task_done(f.state->db, 9999, "x").value(), 0);
  EXPECT_EQ(ids_of(load_unfinished_media_tasks(f.state->db).value()), (std::vector<std::int64_t>{v1}));
  auto running = load_media_task(f.state->db, v1).value().value();
  EXPECT_EQ(running.status, "running");
  EXPECT_EQ(running.external_task_id, "ext-1");
  auto cancelled = load_media_task(f.state->db, v2).value().value();
  EXPECT_EQ(cancelled.status, "cancelled");
  // The store writes this text itself on cancelling, so a set error does not by itself mean
  // failure.
  EXPECT_EQ(cancelled.error, "已取消");
  // A done mark clears an earlier error; a failed mark keeps the result.
  ASSERT_TRUE(mark_media_task_done(f.state->db, tts, "storyboard_audios/a.mp3"));
  EXPECT_EQ(load_media_task(f.state->db, tts).value()->error, std::nullopt);
  ASSERT_TRUE(mark_media_task_failed(f.state->db, tts, "文件缺失"));
  auto failed = load_media_task(f.state->db, tts).value().value();
  EXPECT_EQ(failed.result_path, "storyboard_audios/a.mp3");
  EXPECT_EQ(failed.error, "文件缺失");
  // A provider's message that is not UTF-8 is stored repaired, so every list of the task can be answered.
  ASSERT_TRUE(mark_media_task_failed(f.state->db, tts, std::string("坏\xff\xfe了\xe4", 9)));
  EXPECT_EQ(load_media_task(f.state->db, tts).value()->error, "坏\uFFFD\uFFFD了\uFFFD");
}

TEST(MediaTaskStoreTest, ChapterListSkipsSoftDeletedShots) {
  StateFixture f;
  const auto live = new_shot(f, 10);
  const auto deleted = new_shot(f, 10);
  const auto elsewhere = new_shot(f, 11);
  const auto a = insert_media_task(f.state->db, live, "image", std::nullopt).value();
  insert_media_task(f.state->db, deleted, "video", std::nullopt).value();
  const auto c = insert_media_task(f.state->db, live, "tts", std::nullopt).value();
  insert_media_task(f.state->db, elsewhere, "video", std::nullopt).value();
  const auto e = insert_media_task(f.state->db, live, "video", std::nullopt).value();
  // 'x' is no date: a set deleted_at is enough to hide the shot's tasks from the chapter list.
  ASSERT_TRUE(f.state->db.with([&](db::Connection& conn) {
    return conn.run("UPDATE storyboard_shot SET deleted_at = 'x' WHERE id = ?1", deleted);
  }));
  EXPECT_EQ(ids_of(load_chapter_media_tasks(f.state->db, 10).value()), (std::vector<std::int64_t>{e, c, a}));
  EXPECT_TRUE(load_chapter_media_tasks(f.state->db, 99).value().empty());
  // The rows of the deleted shot remain.
  EXPECT_EQ(load_shot_media_tasks(f.state->db, deleted, "video").value().size(), 1u);
}

TEST(MediaTaskStoreTest, JsonForm) {
  MediaTask t{7, 3, "video", std::nullopt, std::nullopt, "pending", std::nullopt, std::nullopt, "c", "u"};
  // Comparing the dumped text fixes the key order too, and unset optionals must appear as null.
  EXPECT_EQ(
      serialize_media_task(t).dump(),
      R"({"id":7,"shot_id":3,"kind":"video","provider_id":null,"external_task_id":null,"status":"pending",)"
      R"("result_path":null,"error":null,"created_at":"c","updated_at":"u"})");
}

TEST(FilmTaskStoreTest, LifecycleListAndJson) {
  StateFixture f;
  EXPECT_TRUE(load_film_tasks(f.state->db, 10).value().empty());
  const auto first = insert_film_task(f.state->db, 1, 10).value();
  const auto second = insert_film_task(f.state->db, 1, 10).value();
  insert_film_task(f.state->db, 1, 11).value();

  auto pending = load_film_task(f.state->db, first).value();
  // The store sets the timestamps on insertion, so the expected text borrows them from the loaded
  // row.
  EXPECT_EQ(serialize_film_task(pending).dump(),
            R"({"id":)" + std::to_string(first) +
                R"(,"project_id":1,"chapter_id":10,"status":"pending","result_path":null,"error":null,)"
                R"("created_at":")" +
                pending.created_at + R"(","updated_at":")" + pending.updated_at + R"("})");

  ASSERT_TRUE(mark_film_task_running(f.state->db, first));
  ASSERT_TRUE(mark_film_task_failed(f.state->db, first, "参数无效: 无"));
  ASSERT_TRUE(mark_film_task_running(f.state->db, second));
  // This mark gives a bool instead of a row count: false for an unknown id, again without an
  // error.
  EXPECT_TRUE(mark_film_task_done(f.state->db, second, "storyboard_films/1/10/film_1.mp4").value());
  EXPECT_FALSE(mark_film_task_done(f.state->db, 9999, "x").value());

  auto list = load_film_tasks(f.state->db, 10).value();
  ASSERT_EQ(list.size(), 2u);
  // Newest first, without the task of chapter 11.
  EXPECT_EQ(list[0].id, second);
  EXPECT_EQ(list[0].status, "done");
  EXPECT_EQ(list[0].error, std::nullopt);
  EXPECT_EQ(list[1].status, "failed");
  EXPECT_EQ(list[1].error, "参数无效: 无");
  EXPECT_EQ(list[1].result_path, std::nullopt);
  // Here a missing row is an error naming the id, unlike load_media_task, which succeeds with an
  // empty optional.
  auto missing = load_film_task(f.state->db, 9999);
  EXPECT_EQ(missing.error().text(), "成片任务 '9999' 不存在");
}

}  // namespace
}  // namespace tz
