// Single media files in and out of the data folder: what may leave it, the chapter film, imported clips.
#include "services/io/media_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/app_state.hpp"
#include "support/files.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"
#include "support/warn_log.hpp"

namespace tz::io {
namespace {

namespace fs = std::filesystem;
using tz::testing::read_file;
using tz::testing::ShotWork;
using tz::testing::StateFixture;
using tz::testing::TempDir;
using tz::testing::WarnLog;

// Checks how single media files leave and enter the data folder: exports by relative path, a
// chapter's film, and clips imported for one shot or a whole chapter. The fixture binds a helper
// to the database and data folder of one test state and keeps a separate temporary folder for
// destinations and import sources. Tests add files and rows through the helper, call the function,
// then compare exact error texts and the bytes on disk. The last test sends such requests through
// the command layer.
class MediaFiles : public ::testing::Test {
 protected:
  MediaFiles() : work_(f_.state->db, f_.data_dir()) {}
  const fs::path& data() const { return f_.data_dir(); }
  db::Database& db() { return f_.state->db; }

  // work_ takes its database and data folder from f_, and members are built in declaration order,
  // so f_ must stay above it.
  StateFixture f_;
  ShotWork work_;
  TempDir out_;
};

// name becomes the test's suffix, so it must be unique and hold just letters, digits and
// underscores; rel goes to the export unchanged.
struct RefusedCase {
  const char* name;
  const char* rel;
};

class ExportRefused : public MediaFiles, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing but files of the media folders leaves, whatever the path looks like.
TEST_P(ExportRefused, IsAnIllegalPath) {
  // Real files stand behind several of the refused paths, so those refusals cannot come from a
  // missing file.
  work_.put("storyboard_images/ok.png", "png");
  fs::create_directories(data() / "logs");
  work_.put("logs/app.log", "log");
  work_.put("mcp-rpc.json", "{}");
  // Both links lie in an allowed folder but lead out of it: one to a single file, the other to the
  // whole data folder. As text, storyboard_images/all/master.key looks fine and still ends at
  // master.key.
  fs::create_symlink(data() / "master.key", data() / "storyboard_images/key.png");
  fs::create_symlink(data(), data() / "storyboard_images/all");
  const fs::path dest = out_.path() / "out";
  auto r = export_media_file(data(), GetParam().rel, dest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput));
  EXPECT_EQ(r.error().display(), "参数无效: 非法的导出路径");
  EXPECT_FALSE(fs::exists(dest));
}

INSTANTIATE_TEST_SUITE_P(
    MediaFiles, ExportRefused,
    ::testing::Values(RefusedCase{"parent", "../app.db"}, RefusedCase{"absolute", "/etc/hostname"},
                      RefusedCase{"dots_in_name", "storyboard_images/a..b"}, RefusedCase{"empty", ""},
                      RefusedCase{"blank", "  "}, RefusedCase{"database", "app.db"},
                      RefusedCase{"key", "master.key"}, RefusedCase{"endpoint", "mcp-rpc.json"},
                      RefusedCase{"log", "logs/app.log"},
                      RefusedCase{"link_to_key", "storyboard_images/key.png"},
                      RefusedCase{"link_to_data", "storyboard_images/all/master.key"},
                      RefusedCase{"media_folder_itself", "storyboard_images"},
                      RefusedCase{"absolute_inside", "/storyboard_images/ok.png"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaFiles, ExportCopiesAStoredFileAndReplacesTheDestination) {
  // 7 is odd, so the pattern runs through all 256 byte values, zero included, before it repeats;
  // 300000 bytes are 1171 such rounds plus 224, so a lost tail shows.
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  work_.put("storyboard_videos/1/2/shot.mp4", bytes);
  const fs::path dest = out_.path() / "片段.mp4";
  // The unnamed stream closes at the end of the statement, so the old text is on disk before the
  // export replaces it.
  std::ofstream(dest) << "old";
  ASSERT_TRUE(export_media_file(data(), "storyboard_videos/1/2/shot.mp4", dest));
  EXPECT_EQ(read_file(dest), bytes);
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

TEST_F(MediaFiles, ExportOfAMissingFileOrIntoAMissingFolder) {
  auto missing = export_media_file(data(), "storyboard_images/gone.png", out_.path() / "x.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "未找到: 文件不存在或已被删除");
  // A folder deeper inside a media folder passes the path check and fails as not found, unlike the
  // media folder itself, which is an illegal path.
  fs::create_directories(data() / "materials/sub");
  auto folder = export_media_file(data(), "materials/sub", out_.path() / "x.png");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(AppError::Kind::NotFound));

  work_.put("materials/a.png", "a");
  auto nowhere = export_media_file(data(), "materials/a.png", out_.path() / "no/such/folder/a.png");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().is(AppError::Kind::Io));
}

TEST_F(MediaFiles, ChapterFilmIsTheNewestDoneFilm) {
  work_.put("storyboard_films/old.mp4", "old film");
  work_.put("storyboard_films/new.mp4", "new film");
  work_.film("done", "storyboard_films/old.mp4");
  work_.film("done", "storyboard_films/new.mp4");
  // This row is the newest of the three, so the export has to go by status before it goes by age.
  work_.film("failed", "");
  const fs::path dest = out_.path() / "film.mp4";
  ASSERT_TRUE(export_chapter_film(db(), data(), work_.chapter, dest));
  EXPECT_EQ(read_file(dest), "new film");

  // The newest done film's file is gone: no fallback to the older one.
  fs::remove(work_.at("storyboard_films/new.mp4"));
  auto gone = export_chapter_film(db(), data(), work_.chapter, out_.path() / "again.mp4");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "未找到: 成片文件不存在（可能已被清理），请重新生成");
  EXPECT_FALSE(fs::exists(out_.path() / "again.mp4"));

  // A newest done film without a path is no film.
  work_.film("done", "  ");
  auto blank = export_chapter_film(db(), data(), work_.chapter, dest);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "参数无效: 本章还没有成片，无法导出");
}

TEST_F(MediaFiles, ChapterWithoutFilm) {
  work_.film("failed", "");
  auto r = export_chapter_film(db(), data(), work_.chapter, out_.path() / "f.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "参数无效: 本章还没有成片，无法导出");
}

TEST_F(MediaFiles, ImportShotVideo) {
  const auto shot = work_.shot();
  std::ofstream(out_.path() / "clip.MOV") << "movie";
  std::ofstream(out_.path() / "clip") << "bare";
  auto task = import_shot_video(db(), data(), shot, (out_.path() / "clip.MOV").string(), "20250101120000");
  ASSERT_TRUE(task) << task.error().display();
  // The caller's stamp makes the stored name predictable. The extension is the source's in lower
  // case, here MOV to mov; a source without one, like the next, gets mp4.
  const std::string rel = fmt::format("storyboard_videos/{}/{}/shot_{}_20250101120000_import.mov",
                                      work_.project, work_.chapter, shot);
  EXPECT_EQ(task->result_path, rel);
  EXPECT_EQ(task->status, "done");
  EXPECT_EQ(task->kind, "video");
  EXPECT_FALSE(task->provider_id);
  EXPECT_EQ(read_file(data() / rel), "movie");

  auto bare = import_shot_video(db(), data(), shot, (out_.path() / "clip").string(), "20250101120001");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->result_path->ends_with("_20250101120001_import.mp4"));
  // The newest import is the shot's finished video.
  EXPECT_EQ(load_shot_media_tasks(db(), shot, "video")->front().id, bare->id);

  // Two more imports within that same second: each keeps a file of its own.
  std::ofstream(out_.path() / "other.mp4") << "other";
  auto again = import_shot_video(db(), data(), shot, (out_.path() / "other.mp4").string(), "20250101120001");
  auto third = import_shot_video(db(), data(), shot, (out_.path() / "clip").string(), "20250101120001");
  ASSERT_TRUE(again && third);
  EXPECT_NE(*again->result_path, *bare->result_path);
  EXPECT_NE(*third->result_path, *again->result_path);
  // The three imports share shot, stamp and mp4 extension, so the later two find the plain name
  // taken. Reading the first file again shows that it was not overwritten.
  EXPECT_EQ(read_file(data() / *bare->result_path), "bare");
  EXPECT_EQ(read_file(data() / *again->result_path), "other");
  EXPECT_EQ(read_file(data() / *third->result_path), "bare");
}

TEST_F(MediaFiles, ImportShotVideoRefusals) {
  const auto shot = work_.shot();
  auto no_shot = import_shot_video(db(), data(), shot + 100, "/etc/hostname", "1");
  ASSERT_FALSE(no_shot);
  EXPECT_EQ(no_shot.error().display(), fmt::format("未找到: 分镜 '{}' 不存在", shot + 100));
  // The second source is an existing folder: it is refused in the same words as a missing file, so
  // a path must name a file, not merely exist.
  for (const fs::path& src : {out_.path() / "missing.mp4", out_.path()}) {
    auto r = import_shot_video(db(), data(), shot, src.string(), "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效: 视频文件不存在");
  }
  EXPECT_TRUE(load_shot_media_tasks(db(), shot, "video")->empty());
  // A refused import leaves no file behind.
  const fs::path folder = data() / fmt::format("storyboard_videos/{}/{}", work_.project, work_.chapter);
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

TEST_F(MediaFiles, ChapterImportPairsFilesWithShots) {
  WarnLog log("tessaly_zoriv_lib::services::media");
  std::vector<std::int64_t> shots = {work_.shot(), work_.shot(), work_.shot()};
  std::vector<std::string> files;
  // Five clips for three shots: pairing goes by position, so v1 to v3 land on the shots and v4 and
  // v5 are left over.
  for (int i = 1; i <= 5; ++i) {
    files.push_back((out_.path() / fmt::format("v{}.mp4", i)).string());
    std::ofstream(files.back()) << "clip " << i;
  }
  auto n = import_chapter_videos(db(), data(), work_.chapter, files, "20250101120000");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  for (int i = 0; i < 3; ++i) {
    const auto tasks = *load_shot_media_tasks(db(), shots[i], "video");
    ASSERT_EQ(tasks.size(), 1u);
    // One stamp serves the whole batch, and the name also carries the file's position, counted
    // from zero.
    EXPECT_TRUE(tasks[0].result_path->ends_with(fmt::format("_20250101120000_{}_import.mp4", i)));
    EXPECT_EQ(read_file(data() / *tasks[0].result_path), fmt::format("clip {}", i + 1));
  }
  // Two files are left over but one line is logged: it names the first of them, counted from one.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"导入视频：第 4 个文件无对应分镜（镜头数 3），忽略"});
}

TEST_F(MediaFiles, ChapterImportGoesOnPastAFailedFile) {
  WarnLog log("tessaly_zoriv_lib::services::media");
  std::vector<std::int64_t> shots = {work_.shot(), work_.shot(), work_.shot()};
  std::vector<std::string> files = {(out_.path() / "a.mp4").string(), (out_.path() / "gone.mp4").string(),
                                    (out_.path() / "c.mp4").string()};
  std::ofstream(files[0]) << "a";
  std::ofstream(files[2]) << "c";
  auto n = import_chapter_videos(db(), data(), work_.chapter, files, "1");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(load_shot_media_tasks(db(), shots[1], "video")->empty());
  // c.mp4 still goes to the third shot: a failed file uses up its place, and later files do not
  // move up.
  EXPECT_EQ(load_shot_media_tasks(db(), shots[2], "video")->size(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "导入视频到分镜 {} 失败（继续后续）: 参数无效: 视频文件不存在", shots[1])});
}

TEST_F(MediaFiles, ChapterImportRefusals) {
  std::vector<std::string> none;
  // This chapter has no shots either, so the message shows that the empty list is checked first.
  EXPECT_EQ(import_chapter_videos(db(), data(), work_.chapter, none, "1").error().display(),
            "参数无效: 未选择任何视频文件");
  std::vector<std::string> one = {"/etc/hostname"};
  EXPECT_EQ(import_chapter_videos(db(), data(), work_.chapter, one, "1").error().display(),
            "参数无效: 本章还没有分镜，无法导入视频");
}

TEST(MediaFileCommands, AnswerTheirTexts) {
  StateFixture f;
  // The command takes JSON arguments with camelCase names and answers a failure with a code beside
  // the same text the function displays.
  auto r =
      f.call("export_media_file", {{"relPath", "../app.db"}, {"dest", (f.data_dir() / "out.bin").string()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INVALID_INPUT");
  EXPECT_EQ(r.value["message"], "参数无效: 非法的导出路径");
  r = f.call("export_media_file",
             {{"relPath", "storyboard_images/none.png"}, {"dest", (f.data_dir() / "out.bin").string()}});
  EXPECT_EQ(r.value["code"], "NOT_FOUND");
  EXPECT_EQ(r.value["message"], "未找到: 文件不存在或已被删除");
  r = f.call("export_chapter_film", {{"chapterId", 1}, {"dest", (f.data_dir() / "out.bin").string()}});
  EXPECT_EQ(r.value["message"], "参数无效: 本章还没有成片，无法导出");
  r = f.call("import_chapter_videos", {{"chapterId", 1}, {"srcPaths", nlohmann::ordered_json::array()}});
  EXPECT_EQ(r.value["message"], "参数无效: 未选择任何视频文件");
}

}  // namespace
}  // namespace tz::io
