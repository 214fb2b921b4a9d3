// A work with one chapter in a test's database: shots, their finished media rows and files in the data
// folder, film rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "database/chapter_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"

namespace tz::testing {

struct ShotWork {
  db::Database& db;
  std::filesystem::path data;
  std::int64_t project = 0, chapter = 0;

  ShotWork(db::Database& d, std::filesystem::path dir, const std::string& content_type = "novel")
      : db(d), data(std::move(dir)) {
    ProjectInput p;
    p.title = "作品";
    p.content_type = content_type;
    project = *add_project(db, p);
    ChapterInput c;
    c.project_id = project;
    c.title = "第一章";
    chapter = *add_chapter(db, c);
  }
  std::int64_t shot(StoryboardShotInput s = {}) {
    s.project_id = project;
    s.chapter_id = chapter;
    return *insert_shot(db, s);
  }
  // A finished picture stored for the shot (the file is not made).
  void image(std::int64_t shot, const std::string& rel, const std::string& status = "done") {
    EXPECT_TRUE(set_shot_image(db, shot, rel, status, std::nullopt));
  }
  std::int64_t done(std::int64_t shot, const std::string& kind, const std::string& rel) {
    auto id = insert_media_task(db, shot, kind, std::nullopt);
    EXPECT_TRUE(id);
    EXPECT_TRUE(mark_media_task_done(db, *id, rel));
    return *id;
  }
  std::int64_t film(const std::string& status, const std::string& rel) {
    auto id = insert_film_task(db, project, chapter);
    EXPECT_TRUE(id);
    if (status == "done") {
      EXPECT_TRUE(mark_film_task_done(db, *id, rel));
    } else if (status == "failed") {
      EXPECT_TRUE(mark_film_task_failed(db, *id, "x"));
    }
    return *id;
  }
  std::filesystem::path at(const std::string& rel) const { return data / rel; }
  // Writes a file under the data folder (folders made).
  std::filesystem::path put(const std::string& rel, const std::string& bytes) const {
    const auto p = at(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

}  // namespace tz::testing
