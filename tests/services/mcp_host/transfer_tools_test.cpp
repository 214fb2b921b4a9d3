// Import and export tools: flag defaults, the destination echoed as sent, exports that never replace a file
// or write over the program's own files, and the package round trip.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "database/film_task_store.hpp"
#include "platform/zip_archive.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tool_kit.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;
using testkit::expect_failure;

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so comparing with
// known content also shows that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the folders on the way and overwrites what was there. The file is closed when the
// statement ends, so a tool called next sees all of it.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class TransferToolsTest : public testkit::ToolTest {
 protected:
  // A work with one chapter and one shot whose picture is a stored media file.
  std::int64_t work_with_media() {
    const auto p = work("包");
    const auto c = chapter(p, "第一章", "正文");
    const auto s = shot(p, c, "夜");
    // The content need not be a real picture: these tests compare bytes and count files, and none
    // of them decodes it.
    spit(media_dir() / "storyboard_images" / "pic.png", "PNGDATA");
    // The database keeps the path relative to the media folder. Without this link the file would
    // belong to no work: the package would have no picture to carry and a scoped token no claim to
    // it.
    EXPECT_TRUE(
        set_shot_image(f.state->db, s, std::string("storyboard_images/pic.png"), "done", std::nullopt));
    return p;
  }
  // Zero stands for an archive that could not be opened, and the failure is recorded as well.
  std::uint64_t entries(const fs::path& zip) {
    auto r = zip_archive::Reader::open(zip);
    EXPECT_TRUE(r);
    return r ? r->entry_count() : 0;
  }
  // Temporary names an export may leave beside its destination. It looks at the top of the output
  // folder alone, which is where the tests' destinations lie.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(out_.path())) {
      const auto name = e.path().filename().string();
      if (name.find("tz-export") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  testing::TempDir out_;
};

// As with the replace flag of the storyboard tools, just the JSON value false turns the option
// off; an absent key and the string "false" both keep the media.
TEST_F(TransferToolsTest, PackagesCarryMediaUnlessIncludeMediaIsJsonFalse) {
  const auto p = work_with_media();
  struct Case {
    const char* name;
    Json include;  // null: the key is left out
    bool media;
  };
  const Case cases[] = {
      {"absent.zip", nullptr, true}, {"string.zip", "false", true}, {"false.zip", false, false}};
  for (const auto& k : cases) {
    Json args = {{"projectId", p}, {"dest", (out_.path() / k.name).string()}};
    // Null in the table means no key at all. Sending it as a JSON null would be another case than
    // the one the row is for.
    if (!k.include.is_null()) args["includeMedia"] = k.include;
    EXPECT_EQ(ok("export_project_package", args), Json({{"ok", true}, {"dest", args["dest"]}}));
    // A package without media holds one entry, so anything above one means that the picture came
    // along.
    EXPECT_EQ(entries(out_.path() / k.name) > 1, k.media) << k.name;
  }
  // The first package is read back into the same database. The counts show that the chapter, the
  // shot and the picture all arrived, and the new id shows that the import adds a work and does
  // not write over its source.
  auto imported = ok("import_project_package", {{"src", (out_.path() / "absent.zip").string()}});
  EXPECT_EQ(imported["chapters"], 1);
  EXPECT_EQ(imported["shots"], 1);
  EXPECT_EQ(imported["media"], 1);
  EXPECT_EQ(imported["title"], "包");
  EXPECT_NE(imported["project_id"], p);
  EXPECT_TRUE(leftovers().empty());
}

// The destination must be a free name. The cases go from a plain file to a link that leads
// nowhere, a repeated export, and destinations the system itself cannot create.
TEST_F(TransferToolsTest, ExportsNeverReplaceAFile) {
  const auto p = work_with_media();
  const fs::path taken = out_.path() / "taken.txt";
  spit(taken, "用户自己的文件");
  const fs::path dangling = out_.path() / "dangling.txt";
  // An existence check that follows links would call this name free, and opening it for writing
  // would then create the link's target. The name must count as taken, and the target must still
  // be absent afterwards.
  ASSERT_EQ(::symlink((out_.path() / "nowhere").c_str(), dangling.c_str()), 0);
  for (const fs::path& dest : {taken, dangling}) {
    expect_failure(run("export_novel", {{"projectId", p}, {"format", "txt"}, {"dest", dest.string()}}),
                   "error", "参数无效: 目标文件已存在: " + dest.string());
    expect_failure(run("export_project_package", {{"projectId", p}, {"dest", dest.string()}}), "error",
                   "参数无效: 目标文件已存在: " + dest.string());
  }
  EXPECT_EQ(slurp(taken), "用户自己的文件");
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(out_.path() / "nowhere"));

  // A second export to the same place is refused; the first file stays.
  const std::string dest = (out_.path() / "书.md").string();
  ASSERT_TRUE(run("export_novel", {{"projectId", p}, {"format", "md"}, {"dest", dest}}));
  const std::string first = slurp(dest);
  // Another format is asked for, so a file that had been replaced would have different content and
  // the comparison below would notice it.
  EXPECT_FALSE(run("export_novel", {{"projectId", p}, {"format", "txt"}, {"dest", dest}}));
  EXPECT_EQ(slurp(dest), first);
  // A destination with blanks around it is echoed as sent.
  const std::string spaced = (out_.path() / "空格 ").string();
  EXPECT_EQ(ok("export_novel", {{"projectId", p}, {"format", "txt"}, {"dest", spaced}})["dest"], spaced);
  // A missing folder or a name longer than the system takes: the system's error (never a taken name), no
  // file left anywhere.
  for (const fs::path& refused :
       {out_.path() / "无/书.txt", out_.path() / (std::string(300, 'x') + ".txt")}) {
    auto r = run("export_novel", {{"projectId", p}, {"format", "txt"}, {"dest", refused.string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("IO 错误: ")) << r.error().message;
  }
  // No work has this id, and the answer is about the work, not about the destination, which is
  // free.
  expect_failure(
      run("export_novel", {{"projectId", 4040}, {"format", "txt"}, {"dest", (out_.path() / "x").string()}}),
      "notfound", "未找到: 作品不存在");
  EXPECT_TRUE(leftovers().empty());
}

// A destination is refused by where it leads, before the question whether a file is there, so the
// message differs from that for a taken name.
TEST_F(TransferToolsTest, TheProgramsOwnFilesAreNeverADestination) {
  const auto p = work_with_media();
  const std::string key_before = slurp(f.data_dir() / "master.key");
  for (const char* name : {"master.key", "app.db", "app.db-wal", "app.db-shm", "mcp-rpc.json"}) {
    // Five names in two spellings make ten calls. The second spelling goes through logs and back
    // up, so comparing the path as text would not recognise it.
    for (const fs::path& dest : {f.data_dir() / name, f.data_dir() / "logs" / ".." / name}) {
      expect_failure(run("export_project_package", {{"projectId", p}, {"dest", dest.string()}}), "error",
                     "参数无效: 非法的导出路径");
    }
  }
  EXPECT_EQ(slurp(f.data_dir() / "master.key"), key_before);
  // This file is absent before and after, so its refusal cannot come from the rule against
  // replacing files.
  EXPECT_FALSE(fs::exists(f.data_dir() / "mcp-rpc.json"));
}

// The text has two chapter headings with a line under each, so the import must yield two chapters.
TEST_F(TransferToolsTest, NovelImportAnswersTheNewWork) {
  const fs::path novel = out_.path() / "n.txt";
  spit(novel, "第一章 起\n甲乙丙\n第二章 承\n丁戊\n");
  auto made = ok("import_novel", {{"title", "导入书"}, {"path", novel.string()}, {"rule", "default"}});
  const auto p = made["projectId"].get<std::int64_t>();
  EXPECT_EQ(load_chapters(f.state->db, p)->size(), 2u);
  // A title of blanks is treated like one that was never sent. The count below stays at 1, the
  // work from the first call, so nothing is created before the title is checked.
  expect_failure(run("import_novel", {{"title", "  "}, {"path", novel.string()}, {"rule", "default"}}),
                 "error", "缺少参数 title（非空字符串）");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), 1);
}

// Two separate conditions for a media export: where the path leads, and whether the caller may
// reach the work that owns it.
TEST_F(TransferToolsTest, MediaFilesLeaveOnlyFromTheMediaFoldersAndOnlyForTheirWorks) {
  const auto p = work_with_media();
  const std::string dest = (out_.path() / "pic.png").string();
  EXPECT_EQ(ok("export_media_file", {{"relPath", "storyboard_images/pic.png"}, {"dest", dest}}),
            Json({{"ok", true}, {"dest", dest}}));
  EXPECT_EQ(slurp(dest), "PNGDATA");
  // The link has an innocent name in an allowed folder but leads to a private file. A check on the
  // name alone would pass it, so the link has to be followed first.
  fs::create_symlink(media_dir() / "master.key", media_dir() / "storyboard_images" / "key.png");
  int n = 0;
  for (const char* rel : {"master.key", "app.db", "mcp-rpc.json", "../x", "storyboard_images/../master.key",
                          "storyboard_images/key.png", "/etc/passwd"}) {
    // Each call gets a destination of its own, k0 to k6, so none can fail because an earlier one
    // had taken the name.
    expect_failure(run("export_media_file",
                       {{"relPath", rel}, {"dest", (out_.path() / ("k" + std::to_string(n++))).string()}}),
                   "error", "参数无效: 非法的导出路径");
  }
  EXPECT_FALSE(fs::exists(out_.path() / "k0"));
  // A token kept to the work may copy its picture, one kept to another work may not.
  const auto other = work("别的");
  // The suffixes keep the destination free. Reusing dest would fail for both tokens because the
  // file exists, and the scope would not be tested.
  EXPECT_TRUE(run("export_media_file", {{"relPath", "storyboard_images/pic.png"}, {"dest", dest + "2"}},
                  scoped_to({p})));
  // The picture hangs on a shot of the first work, so a token for the second is refused, and the
  // file checked below must not appear.
  auto denied = run("export_media_file", {{"relPath", "storyboard_images/pic.png"}, {"dest", dest + "3"}},
                    scoped_to({other}));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, "denied");
  EXPECT_FALSE(fs::exists(dest + "3"));
}

// Both films are finished and both files exist at first, so the choice rests on which task is
// newer. The older one is there to show that it is never taken in its place.
TEST_F(TransferToolsTest, TheChapterFilmIsTheNewestDoneOneAndMustStillExist) {
  const auto p = work("片");
  const auto c = chapter(p);
  spit(media_dir() / "storyboard_films" / "old.mp4", "OLD");
  spit(media_dir() / "storyboard_films" / "new.mp4", "NEW");
  const auto older = insert_film_task(f.state->db, p, c).value();
  ASSERT_TRUE(mark_film_task_done(f.state->db, older, "storyboard_films/old.mp4"));
  const auto newer = insert_film_task(f.state->db, p, c).value();
  ASSERT_TRUE(mark_film_task_done(f.state->db, newer, "storyboard_films/new.mp4"));
  const std::string dest = (out_.path() / "film.mp4").string();
  ASSERT_TRUE(run("export_chapter_film", {{"chapterId", c}, {"dest", dest}}));
  EXPECT_EQ(slurp(dest), "NEW");
  // The newest task still says done but its file is gone. The tool must report that and not fall
  // back to the older film, which would hand over an outdated version unasked.
  fs::remove(media_dir() / "storyboard_films" / "new.mp4");
  // A fresh name again, since the first export has taken dest.
  expect_failure(run("export_chapter_film", {{"chapterId", c}, {"dest", dest + ".2"}}), "notfound",
                 "未找到: 成片文件不存在（可能已被清理），请重新生成");
  EXPECT_TRUE(leftovers().empty());
}

// The first box of an MP4 file as encoders write it, and a little data after it.
const std::string kMp4Head = std::string(
                                 "\0\0\0\x18"
                                 "ftypisom\0\0\x02\0isommp41",
                                 24) +
                             "MP4DATA";

TEST_F(TransferToolsTest, AnImportedClipIsADoneTaskWithItsCopy) {
  const auto p = work("片");
  const auto c = chapter(p);
  const auto s = shot(p, c, "夜");
  // The ending is in capitals on purpose: a clip must not be turned away for the case of its
  // extension.
  const fs::path clip = out_.path() / "clip.MP4";
  spit(clip, kMp4Head);
  auto task = ok("import_shot_video", {{"shotId", s}, {"srcPath", clip.string()}});
  EXPECT_EQ(task["status"], "done");
  EXPECT_EQ(task["kind"], "video");
  // The answer gives the path of the stored copy, and its bytes must equal those of the source.
  EXPECT_EQ(slurp(task["result_absolute_path"].get<std::string>()), kMp4Head);
  expect_failure(run("import_shot_video", {{"shotId", s}, {"srcPath", (out_.path() / "none.mp4").string()}}),
                 "error", "参数无效: 视频文件不存在");
}

// What a tool may read of this machine: a token kept to some works reads nothing; any other caller reads no
// hidden file or folder of the home folder and, in the data folder, only media files; a clip must be a video.
TEST_F(TransferToolsTest, ToolsReadNoHiddenHomeFileNoPrivateDataFileAndOnlyVideosAsClips) {
  // A home folder inside the temporary one, so the rules on hidden files can be tried without
  // touching the real one.
  const fs::path home = out_.path() / "home";
  // Must be set before the tools run, since the rule on hidden files depends on which folder is
  // home.
  testing::ScopedEnv home_env("HOME", home.c_str());
  const auto p = work("片");
  const auto c = chapter(p);
  const auto s = shot(p, c, "夜");

  const fs::path client_config = home / ".cursor" / "mcp.json";
  spit(client_config, R"({"mcpServers":{"tessaly-comic":{"env":{"TESSALYCOMIC_TOKEN":"secret"}}}})");
  const fs::path dot_file = home / ".claude.json";
  spit(dot_file, "{}");
  const fs::path named_mp4 = out_.path() / "settings.mp4";
  // Plain JSON under a video's name: the content decides, not the ending.
  spit(named_mp4, R"({"mcpServers":{}})");
  const fs::path link_to_config = out_.path() / "clip-link.mp4";
  // The link lies outside the home folder and is not hidden; what it points to is. The path has to
  // be resolved before it is judged.
  fs::create_symlink(client_config, link_to_config);
  const fs::path novel = out_.path() / "novel.txt";
  spit(novel, "第一章\n正文");
  // A visible folder of the home folder stays readable, so the rule is about hidden names and not
  // about the home folder as a whole.
  const fs::path novel_in_home = home / "书" / "novel.txt";
  spit(novel_in_home, "第一章\n正文");
  const fs::path clip = out_.path() / "clip.mp4";
  spit(clip, kMp4Head);
  const fs::path stored_clip = media_dir() / "storyboard_videos" / "1" / "1" / "old.mp4";
  // In the data folder, but under a media folder, so it may be read, unlike the two files named
  // next.
  spit(stored_clip, kMp4Head);
  const fs::path key = media_dir() / "master.key";
  const fs::path endpoint = media_dir() / "mcp-rpc.json";
  spit(endpoint, "{}");
  const fs::path webm = out_.path() / "clip.webm";
  spit(webm, std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9) + "webm");
  const fs::path ts = out_.path() / "clip.ts";
  {
    // Three packets of 188 bytes, each opening with 0x47, so the mark stands at offsets 0, 188 and
    // 376 and the rest is filler.
    std::string packets(188 * 3, '\xFF');
    for (std::size_t i = 0; i < packets.size(); i += 188) packets[i] = 0x47;
    spit(ts, packets);
  }

  fs::path up_to_root;
  // Going up from the root stays at the root, so a surplus of steps does no harm: 32 are enough
  // for any working folder up to that depth.
  for (int i = 0; i < 32; ++i) up_to_root /= "..";
  const std::string hidden = "不能读取主目录下的隐藏文件或文件夹（其中有各客户端的配置与密钥）";
  const std::string private_file = "不能读取数据目录中媒体文件夹以外的文件";
  const std::string not_video = "参数无效: 不是视频文件：只能导入 MP4、MOV、WebM、MKV、AVI 等视频";
  // These four build the arguments under the key each tool reads its file from: srcPath for a
  // clip, path for a novel and its preview, src for a package.
  auto clip_of = [&](const fs::path& src) { return Json{{"shotId", s}, {"srcPath", src.string()}}; };
  auto novel_of = [&](const fs::path& src) {
    return Json{{"title", "书"}, {"path", src.string()}, {"rule", "chapter"}};
  };
  auto split_of = [&](const fs::path& src) { return Json{{"path", src.string()}, {"rule", "chapter"}}; };
  auto package_of = [&](const fs::path& src) { return Json{{"src", src.string()}}; };
  struct Case {
    const char* tool;
    Json args;
    std::string kind;     // empty: the call succeeds
    std::string message;  // the refusal's text begins with it
  };
  // Some of the refused files are never created, such as the one under .ssh and the one under
  // .cache. They are still denied and not reported as missing, so an answer does not reveal
  // whether a hidden file exists. Files that may be read but are no video fail later, with the
  // kind "error". For the relative path, home loses its leading slash first; joining an absolute
  // path would discard the steps upward.
  const Case cases[] = {
      {"import_shot_video", clip_of(client_config), "denied", hidden},
      {"import_shot_video", clip_of(dot_file), "denied", hidden},
      {"import_shot_video", clip_of(link_to_config), "denied", hidden},
      {"import_shot_video", clip_of(home / ".ssh" / "id_ed25519"), "denied", hidden},
      {"import_shot_video", clip_of(key), "denied", private_file},
      {"import_shot_video", clip_of(endpoint), "denied", private_file},
      {"import_shot_video", clip_of(media_dir() / "app.db"), "denied", private_file},
      {"import_shot_video", clip_of(named_mp4), "error", not_video},
      {"import_shot_video", clip_of(novel), "error", not_video},
      {"import_shot_video", clip_of(clip), "", ""},
      {"import_shot_video", clip_of(webm), "", ""},
      {"import_shot_video", clip_of(ts), "", ""},
      {"import_shot_video", clip_of(stored_clip), "", ""},
      {"import_novel", novel_of(client_config), "denied", hidden},
      {"import_novel", novel_of(endpoint), "denied", private_file},
      {"import_novel", novel_of(novel_in_home), "", ""},
      {"import_split_preview", split_of(dot_file), "denied", hidden},
      // Relative to the working folder, as far up as it goes.
      {"import_split_preview", split_of(up_to_root / home.lexically_relative("/") / ".claude.json"), "denied",
       hidden},
      {"import_split_preview", split_of(novel), "", ""},
      {"import_project_package", package_of(home / ".cache" / "x.zip"), "denied", hidden},
      {"import_project_package", package_of(key), "denied", private_file},
  };
  for (const auto& k : cases) {
    // No caller is given, so these are the limits that hold even without a token's scope.
    auto r = run(k.tool, k.args);
    if (k.kind.empty()) {
      EXPECT_TRUE(r) << k.tool << " " << k.args.dump() << ": " << (r ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r) << k.tool << " " << k.args.dump();
    EXPECT_EQ(r.error().kind, k.kind) << k.tool << " " << k.args.dump();
    // The beginning is compared, which leaves room for a tool to add details after the common
    // text.
    EXPECT_TRUE(r.error().message.starts_with(k.message)) << k.tool << ": " << r.error().message;
  }
  // Every refused clip left no copy and no task: only the four videos were stored.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM media_task WHERE shot_id = {}", s)), 4);

  // A token kept to its own work reads no file at all, its own work's clip neither.
  for (const char* tool :
       {"import_shot_video", "import_novel", "import_split_preview", "import_project_package"}) {
    // One object serves the three tools that take no clip: path is there for the novel and the
    // preview, and src is added for the package. A tool could otherwise fail for a missing
    // argument before the token is looked at.
    Json args = std::string(tool) == "import_shot_video" ? clip_of(clip) : novel_of(novel);
    args["src"] = clip.string();
    // The clip and the novel were both read without trouble above, so the token is what makes the
    // difference here. The message names the tool that was refused.
    expect_failure(run(tool, args, scoped_to({p})), "denied",
                   std::string("当前 token 限定了作品范围，无权读取本机文件「") + tool + "」");
  }
}

}  // namespace
}  // namespace tz::mcp
