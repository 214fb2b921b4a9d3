// What a stopped program leaves in its data folder, cleared at the next start: imports committed but not
// moved into place, work folders, temporary files, and task rows that would stay running or pending; and
// only when no other process works on the folder.
#include "services/stopped_work.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "services/startup.hpp"
#include "shared/run_lock.hpp"
#include "support/shot_work.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

std::string status_of_film(db::Database& db, std::int64_t id) {
  return load_film_task(db, id).value().status;
}

MediaTask media_row(db::Database& db, std::int64_t id) {
  return load_media_task(db, id).value().value();
}

TEST(StoppedWork, ImportsFoldersTemporaryFilesAndRowsLeftByAStoppedProgram) {
  testing::StateFixture f;
  db::Database& db = f.state->db;
  testing::ShotWork w(db, f.data_dir());

  // An import whose rows were committed, its copies still staged; one that never committed; one without
  // its owner file.
  w.put("imported_media/.import-aaaaaa/.project", std::to_string(w.project));
  w.put("imported_media/.import-aaaaaa/00000_cover.png", "cover");
  w.put("imported_media/.import-bbbbbb/.project", "987654");
  w.put("imported_media/.import-bbbbbb/00000_x.png", "x");
  w.put("imported_media/.import-cccccc/00000_y.png", "y");
  // Stale copies naming a work whose folder exists already (its own import moved in long ago).
  testing::ShotWork later(db, f.data_dir());
  const std::string later_folder = "imported_media/" + std::to_string(later.project);
  w.put(later_folder + "/00000_cover.png", "the later work's own");
  w.put("imported_media/.import-dddddd/.project", std::to_string(later.project));
  w.put("imported_media/.import-dddddd/00000_cover.png", "stale");
  // Work folders and temporary files.
  w.put("film_work/7/seg_0000.mp4", "segment");
  w.put("video_long_work/3_20250101/seg_0.mp4", "segment");
  w.put("storyboard_videos/1/2/shot_3_20250101.concat.txt", "file 'a'");
  w.put("storyboard_videos/1/2/.shot_3_import.mp4.Ab12Cd", "half a copy");
  w.put("storyboard_videos/1/2/shot_3_import.mp4", "a clip");
  w.put("storyboard_images/.hidden_but_stored.png", "a stored picture");  // no temporary name
  w.put("imported_media/424242/.project", "424242");  // an owner file a move left behind

  // Rows: a running and a pending film, unfinished pictures and voice-overs, an unfinished clip, done rows.
  const auto shot = w.shot();
  const auto running_film = insert_film_task(db, w.project, w.chapter).value();
  ASSERT_TRUE(mark_film_task_running(db, running_film));
  const auto pending_film = insert_film_task(db, w.project, w.chapter).value();
  const auto image = insert_media_task(db, shot, "image", std::nullopt).value();
  const auto voice = insert_media_task(db, shot, "tts", std::nullopt).value();
  ASSERT_TRUE(mark_media_task_submitted(db, voice, "speech-1"));  // running
  const auto clip = insert_media_task(db, shot, "video", std::nullopt).value();
  const auto done = w.done(shot, "image", "storyboard_images/d.png");

  clear_stopped_work(db, f.data_dir());

  EXPECT_TRUE(fs::is_regular_file(w.at("imported_media/" + std::to_string(w.project) + "/00000_cover.png")));
  EXPECT_FALSE(fs::exists(w.at("imported_media/" + std::to_string(w.project) + "/.project")));
  for (const char* gone : {"imported_media/.import-aaaaaa", "imported_media/.import-bbbbbb",
                           "imported_media/.import-cccccc", "imported_media/.import-dddddd",
                           "imported_media/987654", "film_work",
                           "video_long_work", "storyboard_videos/1/2/shot_3_20250101.concat.txt",
                           "storyboard_videos/1/2/.shot_3_import.mp4.Ab12Cd",
                           "imported_media/424242/.project"}) {
    EXPECT_FALSE(fs::exists(w.at(gone))) << gone;
  }
  EXPECT_TRUE(fs::is_regular_file(w.at("storyboard_videos/1/2/shot_3_import.mp4")));
  EXPECT_TRUE(fs::is_regular_file(w.at("storyboard_images/.hidden_but_stored.png")));
  std::ifstream kept(w.at(later_folder + "/00000_cover.png"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "the later work's own");

  EXPECT_EQ(status_of_film(db, running_film), "failed");
  EXPECT_EQ(load_film_task(db, running_film)->error, "程序中断");
  EXPECT_EQ(status_of_film(db, pending_film), "pending");  // an imported film task without its file
  for (auto id : {image, voice}) {
    EXPECT_EQ(media_row(db, id).status, "failed") << id;
    EXPECT_EQ(media_row(db, id).error, "程序中断") << id;
  }
  EXPECT_EQ(media_row(db, clip).status, "pending");  // clips are the resume's
  EXPECT_EQ(media_row(db, done).status, "done");
}

TEST(StoppedWork, AFolderAnotherProcessWorksOnIsLeftAlone) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "com.tessaly.zoriv";
  std::int64_t film = 0;
  {
    auto first = setup_app_state_in(dir);
    ASSERT_TRUE(first) << first.error().display();
    db::Database& db = (*first)->db;
    film = insert_film_task(db, 1, 1).value();
    ASSERT_TRUE(mark_film_task_running(db, film));
    testing::ShotWork w(db, dir);
    w.put("film_work/1/seg_0000.mp4", "in use");
    // A second program on the same folder while the first still runs: its work stays as it is.
    auto second = setup_app_state_in(dir);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(status_of_film((*second)->db, film), "running");
    EXPECT_TRUE(fs::exists(dir / "film_work/1/seg_0000.mp4"));
  }
  // Both gone: the next start clears up.
  auto third = setup_app_state_in(dir);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(status_of_film((*third)->db, film), "failed");
  EXPECT_FALSE(fs::exists(dir / "film_work"));
}

}  // namespace
}  // namespace tz
