// Export of a work as a package and its import as a new work, checked with outside zip readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "package_fixture.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/io/project_package.hpp"
#include "shared/json_out.hpp"
#include "shared/utf8.hpp"

namespace tz::testing {
namespace {

class PackageRoundTrip : public ::testing::Test {
 protected:
  StateFixture fx;
  AppState& st() { return *fx.state; }
  std::filesystem::path data() { return fx.data_dir(); }
  std::filesystem::path out(const std::string& name) { return data().parent_path() / name; }
};

TEST_F(PackageRoundTrip, ExportWithMediaIsAValidArchiveWithTheSpecifiedEntries) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("work.zip");
  ASSERT_TRUE(io::export_project_package(st(), data(), w.project, pkg.string(), true, "2025-03-07 21:04:05"));

  auto [trc, tout] = run("unzip -t '" + pkg.string() + "'");
  EXPECT_EQ(trc, 0) << tout;
  auto [lrc, list] = run("unzip -Z1 '" + pkg.string() + "'");
  ASSERT_EQ(lrc, 0);
  // Manifest first, then each file once in record order; the blank and pending task paths are not packed.
  EXPECT_EQ(list,
            "manifest.json\nmedia/project_covers/cover.png\nmedia/character_refs/lin.png\n"
            "media/storyboard_images/" +
                std::to_string(w.project) +
                "/shot_0.png\n"
                "media/storyboard_images/" +
                std::to_string(w.project) +
                "/shot_1.png\n"
                "media/storyboard_images/" +
                std::to_string(w.project) +
                "/shot_2.png\n"
                "media/storyboard_videos/clip.mp4\nmedia/storyboard_films/film.mp4\n");

  auto [prc, methods] = run(
      "python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
      "print(i.filename, i.compress_type, oct(i.external_attr >> 16), i.flag_bits & 1, len(i.extra))\" '" +
      pkg.string() + "'");
  ASSERT_EQ(prc, 0) << methods;
  std::istringstream lines(methods);
  std::string name, method, mode, encrypted, extra;
  int n = 0;
  while (lines >> name >> method >> mode >> encrypted >> extra) {
    EXPECT_EQ(method, name == "manifest.json" ? "8" : "0") << name;
    EXPECT_EQ(mode, "0o100644") << name;
    EXPECT_EQ(encrypted, "0") << name;
    EXPECT_EQ(extra, "0") << name << " carries extra fields (ZIP64?)";
    ++n;
  }
  EXPECT_EQ(n, 8);
  EXPECT_EQ(run("unzip -p '" + pkg.string() + "' media/storyboard_videos/clip.mp4").second,
            std::string(100000, 'v'));

  const std::string manifest = run("unzip -p '" + pkg.string() + "' manifest.json").second;
  EXPECT_TRUE(manifest.starts_with("{\n  \"format\": \"marvento-project\",\n  \"version\": 1,\n"));
  EXPECT_NE(manifest.find("\"title\": \"星河旧梦\""), std::string::npos);
  EXPECT_NE(manifest.find("\"bgm_volume\": 0.2,"), std::string::npos);
  EXPECT_FALSE(manifest.ends_with("\n"));
  auto parsed = io::read_manifest(manifest);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->chapters.size(), 2u);
  EXPECT_EQ(parsed->media_tasks.size(), 1u);  // only the task with a result path
  EXPECT_EQ(parsed->film_tasks.size(), 1u);
  EXPECT_EQ(parsed->exported_at, "2025-03-07 21:04:05");
}

TEST_F(PackageRoundTrip, ImportAnswersTheSourceCountsAndCopiesTheMedia) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("work.zip");
  ASSERT_TRUE(io::export_project_package(st(), data(), w.project, pkg.string(), true, "2025-03-07 21:04:05"));

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->project_id, w.project);
  EXPECT_EQ(r->title, "星河旧梦");
  EXPECT_EQ(r->chapters, w.chapters);
  EXPECT_EQ(r->characters, w.characters);
  EXPECT_EQ(r->worldbuilding, w.worldbuilding);
  EXPECT_EQ(r->timeline, w.timeline);
  EXPECT_EQ(r->shots, w.shots);
  EXPECT_EQ(r->media, 7);  // cover, portrait, three pictures, the clip, the film

  const std::string prefix = "imported_media/" + std::to_string(r->project_id) + "/";
  auto project = load_project(st().db, r->project_id);
  ASSERT_TRUE(project && *project);
  EXPECT_EQ((*project)->cover_path, prefix + "00000_cover.png");
  EXPECT_EQ(read_file(data() / *(*project)->cover_path), "COVER");

  auto chapters = load_chapters(st().db, r->project_id);
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 2u);
  EXPECT_EQ((*chapters)[0].summary, "摘要");
  EXPECT_EQ((*chapters)[0].volume, "卷一");
  int shot_index = 0;
  for (const Chapter& c : *chapters) {
    auto shots = load_chapter_shots(st().db, c.id);
    ASSERT_TRUE(shots);
    for (const StoryboardShot& s : *shots) {
      ASSERT_TRUE(s.image_path);
      EXPECT_TRUE(s.image_path->starts_with(prefix)) << *s.image_path;
      EXPECT_EQ(read_file(data() / *s.image_path), "IMG" + std::to_string(shot_index++));
      EXPECT_EQ(s.status, "done");
      EXPECT_EQ(s.seed, "42");
    }
    auto tasks = load_chapter_media_tasks(st().db, c.id);
    ASSERT_TRUE(tasks);
    for (const MediaTask& t : *tasks) {
      EXPECT_EQ(t.status, "done");
      EXPECT_EQ(read_file(data() / *t.result_path), std::string(100000, 'v'));
    }
  }
  EXPECT_EQ(shot_index, 3);
  auto timeline = load_timeline(st().db, r->project_id);
  ASSERT_TRUE(timeline);
  EXPECT_EQ((*timeline)[0].related_chapter_id, (*chapters)[0].id);  // mapped to the new chapter
}

TEST_F(PackageRoundTrip, WithoutMediaTheArchiveHoldsTheManifestAloneAndTasksStayPending) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("bare.zip");
  ASSERT_TRUE(
      io::export_project_package(st(), data(), w.project, pkg.string(), false, "2025-03-07 21:04:05"));
  EXPECT_EQ(run("unzip -Z1 '" + pkg.string() + "'").second, "manifest.json\n");

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->media, 0);
  EXPECT_EQ(r->shots, 3);
  auto chapters = load_chapters(st().db, r->project_id);
  auto tasks = load_chapter_media_tasks(st().db, (*chapters)[0].id);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].status, "pending");
  auto shots = load_chapter_shots(st().db, (*chapters)[0].id);
  EXPECT_FALSE((*shots)[0].image_path);
  EXPECT_EQ((*shots)[0].status, "done");  // the package status is carried, the picture is not
}

// The manifest, printed record by record from one read per table, is byte for byte the two-space print of the
// whole package as one tree built from the readers of each chapter: the same records in the same order (shots
// by position within their chapter, tasks newest first, chapters in list order) and the same text for
// escapes, control characters, non-ASCII and ill-formed bytes.
TEST_F(PackageRoundTrip, ManifestIsThePrintOfTheWholePackageTree) {
  const SourceWork w = make_source_work(st(), data());
  // A third chapter placed first, with a text of every kind, shots out of id order and a film of another work
  // that names it; a shot of a chapter in the recycle bin stays out.
  ChapterInput odd{w.project,
                   std::string("卷\"二\""),
                   "序\t章",
                   std::string("雪\n\"夜\"\\\x01 😀 坏\xff字"),
                   std::string("大纲"),
                   -1};
  const auto first = *insert_chapter(st().db, odd, 9);
  for (const std::int64_t order : {2, 0, 1}) {
    StoryboardShotInput s;
    s.project_id = w.project;
    s.chapter_id = first;
    s.order_index = order;
    s.visual_kind = order == 1 ? std::string("scene") : std::string();
    s.dialogue = "“你好”\n";
    const auto shot = *insert_shot(st().db, s);
    const auto task = *insert_media_task(st().db, shot, "image", std::nullopt);
    ASSERT_TRUE(mark_media_task_done(st().db, task, "imgs/" + std::to_string(order) + ".png"));
  }
  const auto foreign = *insert_film_task(st().db, w.project + 1000, first);
  ASSERT_TRUE(mark_film_task_done(st().db, foreign, "films/other.mp4"));

  nlohmann::ordered_json tree = nlohmann::ordered_json::object();
  tree["format"] = "marvento-project";
  tree["version"] = 1;
  tree["exported_at"] = "2025-03-07 21:04:05";
  tree["include_media"] = true;
  tree["project"] = nlohmann::ordered_json(**load_project(st().db, w.project));
  const auto chapters = *load_chapters(st().db, w.project);
  ASSERT_EQ(chapters.front().id, first);
  tree["chapters"] = chapters;
  tree["characters"] = *load_characters(st().db, w.project);
  tree["worldbuilding"] = *load_worldbuilding(st().db, w.project);
  tree["timeline"] = *load_timeline(st().db, w.project);
  auto shots = nlohmann::ordered_json::array(), tasks = nlohmann::ordered_json::array(),
       films = nlohmann::ordered_json::array();
  const auto has_path = [](const std::optional<std::string>& p) { return p && !utf8::is_blank(*p); };
  for (const Chapter& c : chapters) {
    const auto chapter_shots = *load_chapter_shots(st().db, c.id);
    const auto chapter_tasks = *load_chapter_media_tasks(st().db, c.id);
    const auto chapter_films = *load_film_tasks(st().db, c.id);
    for (const auto& s : chapter_shots) shots.push_back(s);
    for (const auto& t : chapter_tasks)
      if (has_path(t.result_path)) tasks.push_back(t);
    for (const auto& f : chapter_films)
      if (has_path(f.result_path)) films.push_back(f);
  }
  tree["storyboard_shots"] = shots;
  tree["media_tasks"] = tasks;
  tree["film_tasks"] = films;

  const auto pkg = out("tree.zip");
  ASSERT_TRUE(io::export_project_package(st(), data(), w.project, pkg.string(), true, "2025-03-07 21:04:05"));
  EXPECT_EQ(run("unzip -p '" + pkg.string() + "' manifest.json").second, json::dump_pretty(tree));
  EXPECT_EQ(shots.size(), 6u);
  EXPECT_EQ(films.size(), 2u);

  // The storyboard's own JSON list is the same printer's.
  const auto own = *load_chapter_shots(st().db, first);
  EXPECT_EQ(io::write_shots_json(own), json::dump_pretty(nlohmann::ordered_json(own)));
  EXPECT_EQ(io::write_shots_json({}), "[]");
}

TEST_F(PackageRoundTrip, AFailedExportLeavesTheEarlierFileUntouched) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("keep.zip");
  write_file(pkg, "earlier");
  // Two stored paths that differ only in their slashes name one entry.
  write_file(data() / "project_covers/a/b.png", "B");
  ASSERT_TRUE(store_project_cover_path(st().db, w.project, std::string("project_covers/a/b.png")));
  auto chars = load_characters(st().db, w.project);
  ASSERT_TRUE(
      store_character_ref_image_path(st().db, (*chars)[0].id, std::string("project_covers/a\\b.png")));
  write_file(data() / "project_covers/a\\b.png", "B2");

  auto r = io::export_project_package(st(), data(), w.project, pkg.string(), true, "2025-03-07 21:04:05");
  ASSERT_FALSE(r);
  EXPECT_EQ(to_command_error(r.error()).code, "INTERNAL");
  EXPECT_TRUE(r.error().display().starts_with("写入媒体失败: ")) << r.error().display();
  EXPECT_EQ(read_file(pkg), "earlier");
  for (const auto& e : std::filesystem::directory_iterator(pkg.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("keep.zip.")) << e.path();  // no temporary left
  }
}

TEST_F(PackageRoundTrip, ExportFailuresBeforeWriting) {
  const SourceWork w = make_source_work(st(), data());
  auto missing = io::export_project_package(st(), data(), 99999, out("x.zip").string(), true, "s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_command_error(missing.error()).message, "未找到: 作品 '99999' 不存在");
  auto no_folder =
      io::export_project_package(st(), data(), w.project, (out("nope") / "x.zip").string(), true, "s");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(to_command_error(no_folder.error()).code, "IO_ERROR");
}

// The longest web novels: 30 million characters in 10,000 chapters of 3,000, each paragraph a line. The
// package the export writes of it is one its import reads back, every chapter whole.
TEST_F(PackageRoundTrip, AThirtyMillionCharacterWorkTravelsThereAndBack) {
  constexpr int kChapters = 10000;
  constexpr std::size_t kChars = 3000;
  std::string text;
  while (utf8::count(text) < kChars) text += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  text = std::string(utf8::truncate(text, kChars));
  ProjectInput p;
  p.title = "三千万字";
  const auto work = insert_project(st().db, p).value();
  ASSERT_TRUE(st().db.transaction([&]() -> Status {
    for (int i = 0; i < kChapters; ++i) {
      // The last chapter's text differs, so its place in the copy is checked too.
      ChapterInput in{work,
                      std::nullopt,
                      "第" + std::to_string(i + 1) + "章",
                      i + 1 == kChapters ? "终章。" + text.substr(utf8::byte_offset_of_char(text, 3)) : text,
                      std::nullopt,
                      i};
      if (auto r = insert_chapter(st().db, in, static_cast<std::int64_t>(kChars)); !r) return fail(r.error());
    }
    return {};
  }));

  const auto pkg = out("long.zip");
  auto exported = io::export_project_package(st(), data(), work, pkg.string(), false, "2025-03-07 21:04:05");
  ASSERT_TRUE(exported) << exported.error().display();
  auto imported = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->chapters, kChapters);

  const auto copy = load_chapters(st().db, imported->project_id).value();
  ASSERT_EQ(copy.size(), static_cast<std::size_t>(kChapters));
  std::uint64_t chars = 0;
  for (const Chapter& c : copy) chars += utf8::count(c.content);
  EXPECT_EQ(chars, std::uint64_t{kChapters} * kChars);
  EXPECT_EQ(copy.front().content, text);
  EXPECT_EQ(copy.back().title, "第10000章");
  EXPECT_TRUE(copy.back().content.starts_with("终章。，他推开门")) << copy.back().content.substr(0, 30);
  EXPECT_EQ(load_project(st().db, imported->project_id).value()->word_count,
            load_project(st().db, work).value()->word_count);
}

// A work whose manifest would pass what the import reads is refused before anything is written, whether by
// its bytes or by its values, and the destination keeps what it held.
TEST_F(PackageRoundTrip, AnExportPastTheImportsLimitsFailsBeforeWriting) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("over.zip");
  write_file(pkg, "earlier");
  struct Case {
    io::PackageExportLimits limits;
    std::string starts;
  };
  const Case cases[] = {
      {{4096, io::kMaxManifestValues}, "参数无效: 作品过大，无法导出为能再导入的工程包：manifest.json 将有 "},
      {{io::kMaxManifestBytes, 100},
       "参数无效: 作品的记录过多，无法导出为能再导入的工程包：manifest.json 将有 "},
  };
  for (const auto& c : cases) {
    auto r = io::export_project_package(st(), data(), w.project, pkg.string(), true, "s", c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_command_error(r.error()).code, "INVALID_INPUT");
    EXPECT_TRUE(r.error().display().starts_with(c.starts)) << r.error().display();
    EXPECT_EQ(read_file(pkg), "earlier");
  }
  for (const auto& e : std::filesystem::directory_iterator(pkg.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tz-export")) << e.path();
  }
  // Within both limits the same work exports, and its manifest's values are those the import counts.
  auto ok = io::export_project_package(st(), data(), w.project, pkg.string(), true, "s");
  ASSERT_TRUE(ok) << ok.error().display();
}

}  // namespace
}  // namespace tz::testing
