// A small work with every kind of record and media file, for the package tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "support/files.hpp"
#include "support/test_state.hpp"

namespace tz::testing {

// Builds the work and the archives that package tests export and import, and runs outside programs
// for them. make_source_work fills a database and a data folder together, so that the non-blank
// media paths it stores have their files, and answers the counts of live records to compare with.
// The zip writer puts the entries' bytes and a Python script on disk, then runs the script through
// the shell helper.
inline void write_file(const std::filesystem::path& p, const std::string& data) {
  // Binary mode keeps the bytes as given, and the stream closes within the next statement, so a
  // program started afterwards reads the whole file.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Runs a shell command and answers its exit status and standard output.
inline std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  // Only standard output is piped back; error output goes wherever the test's own goes.
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return {-1, out};
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) out.append(buf.data(), n);
  // The pipe has been read to its end by now. pclose waits for the command and answers a wait
  // status, from which the exit code still has to be taken.
  const int rc = ::pclose(f);
  return {WEXITSTATUS(rc), out};
}

// Expected counts of live records: three chapters are inserted, but one is binned, so chapters is
// 2.
struct SourceWork {
  std::int64_t project = 0;
  std::int64_t chapters = 0;
  std::int64_t characters = 0;
  std::int64_t worldbuilding = 0;
  std::int64_t timeline = 0;
  std::int64_t shots = 0;
};

// Two live chapters (and one in the recycle bin), two characters, a world entry, two timeline events, three
// shots with pictures, media tasks (one with a clip, one with a blank path) and a film.
inline SourceWork make_source_work(AppState& st, const std::filesystem::path& data) {
  // Throws instead of asserting, since gtest's ASSERT macros need a function that returns void. A
  // failed step stops the setup before a partial work can be used.
  auto must = [](auto r) {
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  };
  SourceWork w;
  ProjectInput p;
  p.title = "星河旧梦";
  p.genre = "科幻";
  p.summary = "一段旅程";
  w.project = must(insert_project(st.db, p));
  write_file(data / "project_covers/cover.png", "COVER");
  must(store_project_cover_path(st.db, w.project, std::string("project_covers/cover.png")));

  ChapterInput c1{w.project, std::string("卷一"), "第一章 启程", std::string("正文一"), std::nullopt, 0};
  ChapterInput c2{w.project, std::nullopt, "尾声", std::string("正文二"), std::nullopt, 1};
  ChapterInput gone{w.project, std::nullopt, "删掉的", std::string("x"), std::nullopt, 2};
  const auto ch1 = must(insert_chapter(st.db, c1, 3));
  const auto ch2 = must(insert_chapter(st.db, c2, 3));
  const auto ch3 = must(insert_chapter(st.db, gone, 1));
  must(store_chapter_summary(st.db, ch1, "摘要"));
  if (!soft_delete_chapter(st.db, ch3)) throw std::runtime_error("soft delete");
  w.chapters = 2;

  CharacterInput a;
  a.project_id = w.project;
  a.name = "林舟";
  a.traits = std::vector<std::string>{"冷静", "倔强"};
  const auto ca = must(insert_character(st.db, a));
  write_file(data / "character_refs/lin.png", "LIN");
  must(store_character_ref_image_path(st.db, ca, std::string("character_refs/lin.png")));
  must(store_character_voice_id(st.db, ca, "zh_male_1"));
  // The second character has a name only, so empty fields are covered too.
  CharacterInput b;
  b.project_id = w.project;
  b.name = "白露";
  must(insert_character(st.db, b));
  w.characters = 2;

  must(insert_worldbuilding(st.db,
                            WorldbuildingInput{w.project, std::string("地点"), "天港", std::string("港口")}));
  w.worldbuilding = 1;
  must(insert_timeline(st.db, TimelineInput{w.project, "第一年", "出发", ch1, std::nullopt}));
  must(insert_timeline(st.db, TimelineInput{w.project, "第二年", "归来", std::nullopt, std::nullopt}));
  w.timeline = 2;

  std::int64_t first_shot = 0;
  for (int i = 0; i < 3; ++i) {
    StoryboardShotInput s;
    s.project_id = w.project;
    s.chapter_id = i < 2 ? ch1 : ch2;
    s.scene = "场景" + std::to_string(i);
    s.characters = std::vector<std::string>{"林舟"};
    const auto id = must(insert_shot(st.db, s));
    if (i == 0) first_shot = id;
    const std::string rel =
        "storyboard_images/" + std::to_string(w.project) + "/shot_" + std::to_string(i) + ".png";
    // The bytes differ for each shot (IMG0, IMG1, IMG2), so swapped pictures would show.
    write_file(data / rel, "IMG" + std::to_string(i));
    const bool ok =
        st.db
            .with([&](db::Connection& conn) -> Result<bool> {
              // Parameters bind by number: id fills ?1 in the WHERE and rel fills ?2, although ?2
              // comes first in the text.
              auto r = conn.run(
                  "UPDATE storyboard_shot SET image_path = ?2, status = 'done', seed = '42' WHERE id = ?1",
                  id, rel);
              if (!r) return fail(r.error());
              return true;
            })
            .has_value();
    if (!ok) throw std::runtime_error("set image");
  }
  w.shots = 3;

  const auto video = must(insert_media_task(st.db, first_shot, "video", std::nullopt));
  write_file(data / "storyboard_videos/clip.mp4", std::string(100000, 'v'));
  must(mark_media_task_done(st.db, video, "storyboard_videos/clip.mp4"));
  const auto blank = must(insert_media_task(st.db, first_shot, "tts", std::nullopt));
  must(mark_media_task_done(st.db, blank, "  "));
  must(insert_media_task(st.db, first_shot, "image", std::nullopt));  // pending, no path: left out

  const auto film = must(insert_film_task(st.db, w.project, ch2));
  // With this film, seven stored paths have a file: cover, character picture, three shot pictures,
  // clip and film.
  write_file(data / "storyboard_films/film.mp4", "FILM");
  must(mark_film_task_done(st.db, film, "storyboard_films/film.mp4"));
  return w;
}

// Writes a zip with the given (name, data) entries through Python's zipfile (an independent writer).
inline void python_zip(const std::filesystem::path& dest,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto dir = dest.parent_path();
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
  int i = 0;
  for (const auto& [name, data] : entries) {
    // Files are numbered, not named after their entries, so two entries of one name, or a name
    // such as ../x, can still be prepared.
    const auto f = dir / ("entry_" + std::to_string(i++));
    write_file(f, data);
    // The name is pasted into a single-quoted Python literal, so it must hold no quote or
    // backslash.
    script += "z.writestr(" + std::string("'") + name + "', open('" + f.string() + "','rb').read())\n";
  }
  // Closing writes the zip's central directory, which readers need to find the entries.
  script += "z.close()\n";
  write_file(dir / "mk.py", script);
  auto [rc, out] = run("python3 '" + (dir / "mk.py").string() + "' '" + dest.string() + "'");
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_EQ(rc, 0) << out;
}

}  // namespace tz::testing
