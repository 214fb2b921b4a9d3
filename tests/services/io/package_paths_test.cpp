// Stored paths that name files outside the data folder's media folders (the key, the database, the logs,
// system files): the package export never packs them and the cover reader never answers them, wherever the
// path is stored.
#include <gtest/gtest.h>

#include "package_fixture.hpp"
#include "services/io/package_export.hpp"
#include "services/project/project_media.hpp"
#include "support/warn_log.hpp"

namespace tz::testing {
namespace {

namespace fs = std::filesystem;

// Runs one export and one cover read for each stored path listed at the end. Each case writes its
// path into a work's cover, a portrait, a shot picture, a media task and a film task, beside one
// real portrait that must still be packed. The archive is then read back with unzip and the
// warnings through the log catcher. The files are put in place before the export, so that a path
// is refused for where it leads and not because nothing is there.
struct StoredCase {
  std::string name;
  std::string stored;  // {data} stands for the data folder
};
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

// GoogleTest builds a new fixture for each case, so the warning counts in the test start from zero
// for each path.
class HostileStoredPathTest : public ::testing::TestWithParam<StoredCase> {
 protected:
  StateFixture fx;
  WarnLog warns;
};

TEST_P(HostileStoredPathTest, IsNeitherPackedNorAnswered) {
  AppState& st = *fx.state;
  const fs::path data = fx.data_dir();
  // Unwraps a result, or throws its error text, which GoogleTest reports as a failure of this
  // case.
  auto must = [](auto r) {
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  };
  for (const char* f : {"app.db-wal", "mcp-rpc.json", "logs/TessalyZoriv.log"}) {
    // Only absent files are written: overwriting the write-ahead log of the open database could
    // damage it.
    if (!fs::exists(data / f)) write_file(data / f, "private");
  }
  write_file(data.parent_path() / "x", "outside");
  fs::create_directories(data / "project_covers");
  // A link's target is resolved from the link's own folder, so this leads to master.key in the
  // data folder, although the stored path itself looks like an ordinary cover.
  fs::create_symlink("../master.key", data / "project_covers/key.png");
  write_file(data / "character_refs/ok.png", "OK");
  std::string stored = GetParam().stored;
  // Six is the length of "{data}"; the slash after it stays, so "{data}/master.key" becomes the
  // absolute path of the key.
  if (stored.starts_with("{data}")) stored = data.string() + stored.substr(6);

  // The path in every record that can name a media file, beside one real media file.
  ProjectInput p;
  p.title = "作品";
  const auto project = must(insert_project(st.db, p));
  must(store_project_cover_path(st.db, project, stored));
  const auto chapter = must(insert_chapter(
      st.db, ChapterInput{project, std::nullopt, "一", std::string("正文"), std::nullopt, 0}, 2));
  for (const char* ref : {"bad", "ok"}) {
    CharacterInput c;
    c.project_id = project;
    c.name = ref;
    const auto id = must(insert_character(st.db, c));
    must(store_character_ref_image_path(st.db, id,
                                        std::string(ref) == "ok" ? "character_refs/ok.png" : stored));
  }
  StoryboardShotInput s;
  s.project_id = project;
  s.chapter_id = chapter;
  const auto shot = must(insert_shot(st.db, s));
  ASSERT_TRUE(st.db.with([&](db::Connection& conn) -> Status {
    auto r =
        conn.run("UPDATE storyboard_shot SET image_path = ?2, status = 'done' WHERE id = ?1", shot, stored);
    if (!r) return fail(r.error());
    return {};
  }));
  must(mark_media_task_done(st.db, must(insert_media_task(st.db, shot, "video", std::nullopt)), stored));
  must(mark_film_task_done(st.db, must(insert_film_task(st.db, project, chapter)), stored));

  const fs::path pkg = data.parent_path() / "out.zip";
  auto exported = io::export_project_package(st, data, project, pkg.string(), true, "2025-01-01 00:00:00");
  ASSERT_TRUE(exported) << exported.error().display();
  auto [rc, list] = run("unzip -Z1 '" + pkg.string() + "'");
  ASSERT_EQ(rc, 0) << list;
  // The listing keeps archive order, so this equality also rules out any further entry.
  EXPECT_EQ(list, "manifest.json\nmedia/character_refs/ok.png\n");
  // One warning for the path, however many records name it; the records themselves stay in the manifest.
  auto lines = warns.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "工程包导出跳过媒体: 存储路径不在数据目录的媒体文件夹内: " + stored);
  EXPECT_NE(run("unzip -p '" + pkg.string() + "' manifest.json").second.find(stored), std::string::npos);

  auto cover = read_project_cover(st, data, project);
  ASSERT_FALSE(cover.has_value()) << *cover;
  EXPECT_EQ(cover.error().display(), "参数无效: 存储路径不在数据目录的媒体文件夹内: " + stored);
  // The export gave the first warning and the refused cover read adds the second.
  EXPECT_EQ(warns.lines().size(), 2u);
}

// GoogleTest takes only letters, digits and underscores in a case name, so each path carries a
// separate, unique name.
INSTANTIATE_TEST_SUITE_P(
    PackageExportAndCoverReader, HostileStoredPathTest,
    ::testing::Values(StoredCase{"master_key", "master.key"}, StoredCase{"database", "app.db"},
                      StoredCase{"database_log", "app.db-wal"},
                      StoredCase{"program_log", "logs/TessalyZoriv.log"},
                      StoredCase{"endpoint_file", "mcp-rpc.json"}, StoredCase{"system_file", "/etc/passwd"},
                      StoredCase{"climbing_out", "../../x"}, StoredCase{"one_level_out", "../x"},
                      StoredCase{"key_by_absolute_path", "{data}/master.key"},
                      StoredCase{"through_a_media_folder", "project_covers/../master.key"},
                      StoredCase{"link_in_a_media_folder", "project_covers/key.png"}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tz::testing
