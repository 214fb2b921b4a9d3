// Packages that must be refused, and damaged or oversized media inside an otherwise good package.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "package_fixture.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/io/project_package.hpp"

namespace tz::testing {
namespace {

// A data folder and the helpers the package tests share.
struct PackageWorkbench {
  StateFixture fx;
  AppState& st() { return *fx.state; }
  std::filesystem::path data() { return fx.data_dir(); }
  std::filesystem::path out(const std::string& name) { return data().parent_path() / name; }

  std::size_t live_works() { return load_projects(st().db, std::nullopt)->size(); }
  // Rows of every kind, the recycle bin's included.
  std::int64_t count(const std::string& table) {
    auto n = st().db.with([&](db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM " + table); });
    return n && *n ? **n : -1;
  }
  std::size_t all_works() { return static_cast<std::size_t>(count("project")); }
  // Files left under imported_media, at any depth.
  std::size_t imported_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(data() / "imported_media", ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }

  // A valid manifest of a one-chapter work with a cover, as text.
  std::string manifest(const std::string& format = "marvento-project", const std::string& cover = "null") {
    return R"({"format":")" + format +
           R"(","version":1,"project":{"id":7,"title":"外来","genre":"","summary":"",)"
           R"("word_goal":0,"status":"","cover_path":)" +
           cover +
           R"(,"art_style":"","style_prompt":"",)"
           R"("style_sample":"","bgm_path":null,"bgm_volume":0.2,"content_type":"","word_count":0,)"
           R"("chapter_count":1,"created_at":"","updated_at":""},"chapters":[{"id":3,"project_id":7,)"
           R"("volume":"","title":"一","content":"正文","word_count":2,"order_index":0,"outline":"",)"
           R"("summary":"","created_at":"","updated_at":""}]})";
  }
};

class PackageImportFailure : public ::testing::Test, protected PackageWorkbench {};

TEST_F(PackageImportFailure, RefusedPackagesLeaveNoLiveWork) {
  make_source_work(st(), data());
  const std::size_t before = live_works();
  // Where a climbing "../x" would land; another program may own a file there already, so what is checked
  // is that the import wrote nothing into it.
  const std::filesystem::path climbed = data().parent_path().parent_path() / "x";
  const auto stamp = [&]() -> std::optional<std::filesystem::file_time_type> {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(climbed, ec);
    return ec ? std::nullopt : std::optional(t);
  };
  const auto climbed_before = stamp();
  write_file(out("text.zip"), "只是一段文字，不是压缩包");
  python_zip(out("no_manifest.zip"), {{"media/a.png", "x"}});
  python_zip(out("other_format.zip"), {{"manifest.json", manifest("other-project")}});
  python_zip(out("bad_json.zip"), {{"manifest.json", R"({"format":"marvento-project"})"}});
  python_zip(out("traversal.zip"), {{"manifest.json", manifest()}, {"../x", "evil"}});
  python_zip(out("traversal_inner.zip"), {{"manifest.json", manifest()}, {"media/../../x", "evil"}});
  // Readers disagree on which of two entries of one name counts: the first manifest, or the last.
  python_zip(out("two_manifests.zip"), {{"manifest.json", manifest()}, {"manifest.json", manifest("x")}});
  python_zip(out("two_pictures.zip"), {{"manifest.json", manifest("marvento-project", "\"c.png\"")},
                                       {"media/c.png", "A"},
                                       {"media/c.png", "B"}});

  struct Case {
    const char* file;
    const char* code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"text.zip", "INVALID_INPUT", "参数无效: 打开工程包失败: "},
      {"no_manifest.zip", "INVALID_INPUT", "参数无效: 不是有效的工程包（缺 manifest.json）"},
      {"other_format.zip", "INVALID_INPUT", "参数无效: 不是 TessalyAI漫剧创作 工程包"},
      {"bad_json.zip", "INVALID_INPUT", "参数无效: 工程包 manifest 解析失败: missing field `version`"},
      {"traversal.zip", "INVALID_INPUT", "参数无效: 工程包含有不安全的条目名: ../x"},
      {"traversal_inner.zip", "INVALID_INPUT", "参数无效: 工程包含有不安全的条目名: media/../../x"},
      {"two_manifests.zip", "INVALID_INPUT", "参数无效: 工程包含有重复的条目名: manifest.json"},
      {"two_pictures.zip", "INVALID_INPUT", "参数无效: 工程包含有重复的条目名: media/c.png"},
      {"missing.zip", "IO_ERROR", "IO 错误: "},
  };
  for (const Case& c : cases) {
    auto r = io::import_project_package(st(), data(), out(c.file).string());
    ASSERT_FALSE(r) << c.file;
    const CommandError e = to_command_error(r.error());
    EXPECT_EQ(e.code, c.code) << c.file;
    EXPECT_TRUE(e.message.starts_with(c.message_start)) << c.file << ": " << e.message;
    EXPECT_EQ(live_works(), before) << c.file;
    EXPECT_EQ(all_works(), before) << c.file;
  }
  EXPECT_EQ(stamp(), climbed_before);
  EXPECT_FALSE(std::filesystem::exists(data().parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(data() / "imported_media"));
}

TEST_F(PackageImportFailure, AMediaEntryFailingItsChecksumLeavesTheRowWithoutAPath) {
  const auto pkg = out("crc.zip");
  // Stored entry so the payload bytes sit in the file as they are; flip one of them afterwards.
  write_file(out("mk_crc.py"),
             "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
             "z.writestr('manifest.json', sys.argv[2], zipfile.ZIP_DEFLATED)\n"
             "z.writestr('media/c.png', b'Q'*4096, zipfile.ZIP_STORED)\nz.close()\n"
             "d=bytearray(open(sys.argv[1],'rb').read()); i=d.find(b'Q'*4096); d[i+100]=ord('R')\n"
             "open(sys.argv[1],'wb').write(d)\n");
  write_file(out("manifest.txt"), manifest("marvento-project", "\"c.png\""));
  auto [rc, text] = run("python3 '" + out("mk_crc.py").string() + "' '" + pkg.string() + "' \"$(cat '" +
                        out("manifest.txt").string() + "')\"");
  ASSERT_EQ(rc, 0) << text;

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->media, 0);  // a damaged entry takes no number
  auto project = load_project(st().db, r->project_id);
  EXPECT_FALSE((*project)->cover_path);
  const auto folder = data() / "imported_media" / std::to_string(r->project_id);
  if (std::filesystem::exists(folder)) {
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // no temporary left
  }
}

// A 3.5 KB package whose cover claims 16000x16000: the picture is not taken in, the work is.
TEST_F(PackageImportFailure, APictureWhoseHeaderLiesIsNotTakenIn) {
  const auto pkg = out("lying.zip");
  write_file(out("mk_lying.py"),
             "import zipfile,sys,struct,zlib\n"
             "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
             "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',16000,16000,8,6,0,0,0))"
             "+chunk(b'IDAT',zlib.compress(b'\\0'*2000))+chunk(b'IEND',b'')\n"
             "z=zipfile.ZipFile(sys.argv[1],'w')\n"
             "z.writestr('manifest.json', sys.argv[2], zipfile.ZIP_DEFLATED)\n"
             "z.writestr('media/c.png', png, zipfile.ZIP_STORED)\nz.close()\n");
  write_file(out("manifest.txt"), manifest("marvento-project", "\"c.png\""));
  auto [rc, text] = run("python3 '" + out("mk_lying.py").string() + "' '" + pkg.string() + "' \"$(cat '" +
                        out("manifest.txt").string() + "')\"");
  ASSERT_EQ(rc, 0) << text;

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->media, 0);
  auto project = load_project(st().db, r->project_id);
  EXPECT_FALSE((*project)->cover_path);
  EXPECT_EQ(imported_files(), 0u);
}

TEST_F(PackageImportFailure, MediaBeyondTheSizeLimitIsRefusedBeforeTheWorkExists) {
  const auto pkg = out("bomb.zip");
  // 64 MiB of zeros deflate to a few dozen KiB.
  write_file(
      out("mk_bomb.py"),
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
      "z.writestr('manifest.json', sys.argv[2])\nz.writestr('media/c.png', b'\\0'*(64<<20))\nz.close()\n");
  write_file(out("manifest.txt"), manifest("marvento-project", "\"c.png\""));
  auto [rc, text] = run("python3 '" + out("mk_bomb.py").string() + "' '" + pkg.string() + "' \"$(cat '" +
                        out("manifest.txt").string() + "')\"");
  ASSERT_EQ(rc, 0) << text;
  ASSERT_LT(std::filesystem::file_size(pkg), 1u << 20);

  io::PackageLimits limits;
  limits.media_slack = 1 << 20;  // 8 x the archive + 1 MiB: far below what the entry would inflate to
  auto r = io::import_project_package(st(), data(), pkg.string(), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_command_error(r.error()).code, "INVALID_INPUT");
  EXPECT_NE(r.error().display().find("工程包媒体超出大小上限: media/c.png"), std::string::npos);
  EXPECT_EQ(all_works(), 0u);  // not even in the recycle bin
  EXPECT_EQ(count("chapter"), 0);
  EXPECT_EQ(imported_files(), 0u);
}

// A database failure halfway through (the second chapter cannot be written) leaves no part of the work: no
// project row, live or binned, no chapter, and none of the media copied for it.
TEST_F(PackageImportFailure, AFailureHalfwayLeavesNothingOfTheWork) {
  const SourceWork w = make_source_work(st(), data());
  const auto pkg = out("whole.zip");
  ASSERT_TRUE(io::export_project_package(st(), data(), w.project, pkg.string(), true, "2025-01-01 00:00:00"));
  const std::int64_t works = count("project");
  const std::int64_t chapters = count("chapter");
  const std::int64_t shots = count("storyboard_shot");
  auto made = st().db.with([](db::Connection& c) {
    return c.exec(
        "CREATE TRIGGER refuse_chapter BEFORE INSERT ON chapter WHEN NEW.title = '尾声' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(made.has_value());

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(to_command_error(r.error()).code, "DATABASE_ERROR");
  EXPECT_EQ(count("project"), works);
  EXPECT_EQ(count("chapter"), chapters);
  EXPECT_EQ(count("storyboard_shot"), shots);
  EXPECT_EQ(imported_files(), 0u);

  // Nothing was left half-done: the same package imports whole once the chapter can be written.
  ASSERT_TRUE(st().db.with([](db::Connection& c) { return c.exec("DROP TRIGGER refuse_chapter"); }));
  auto again = io::import_project_package(st(), data(), pkg.string());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(load_chapters(st().db, again->project_id)->size(), 2u);
  EXPECT_EQ(imported_files(), 7u);
}

// The manifest's size is checked before it is read: as its entry declares it, and again while it inflates,
// since the declared size may lie. Nothing is written either way.
struct OversizedManifest {
  const char* name;
  std::uint64_t bytes;     // what the manifest inflates to
  std::uint32_t declared;  // the size its entry claims (0: the true size)
  const char* message;
};

void PrintTo(const OversizedManifest& c, std::ostream* os) {
  *os << c.name;
}

class PackageManifestCapTest : public ::testing::TestWithParam<OversizedManifest>,
                               protected PackageWorkbench {};

TEST_P(PackageManifestCapTest, IsRefusedWithNothingWritten) {
  const OversizedManifest& c = GetParam();
  const auto pkg = out("big.zip");
  write_file(out("manifest.txt"), manifest());
  // Valid JSON padded with white space, streamed into the entry; then the claimed sizes are patched.
  write_file(out("mk_big.py"),
             "import zipfile,struct,sys\n"
             "path,src,total,declared=sys.argv[1],sys.argv[2],int(sys.argv[3]),int(sys.argv[4])\n"
             "m=open(src,'rb').read()\n"
             "z=zipfile.ZipFile(path,'w',zipfile.ZIP_DEFLATED)\n"
             "with z.open('manifest.json','w',force_zip64=False) as f:\n"
             "  f.write(m); left=total-len(m); chunk=b' '*(1<<20)\n"
             "  while left>0:\n"
             "    f.write(chunk[:min(left,len(chunk))]); left-=min(left,len(chunk))\n"
             "z.close()\n"
             "if declared:\n"
             "  d=bytearray(open(path,'rb').read())\n"
             "  struct.pack_into('<I',d,d.find(b'PK\\x03\\x04')+22,declared)\n"
             "  struct.pack_into('<I',d,d.find(b'PK\\x01\\x02')+24,declared)\n"
             "  open(path,'wb').write(d)\n");
  auto [rc, text] =
      run("python3 '" + out("mk_big.py").string() + "' '" + pkg.string() + "' '" +
          out("manifest.txt").string() + "' " + std::to_string(c.bytes) + " " + std::to_string(c.declared));
  ASSERT_EQ(rc, 0) << text;
  ASSERT_LT(std::filesystem::file_size(pkg), c.bytes / 100);  // a small archive

  auto r = io::import_project_package(st(), data(), pkg.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(to_command_error(r.error()).code, "INVALID_INPUT");
  const std::string shown = r.error().display();
  EXPECT_TRUE(shown.starts_with("参数无效: 工程包 manifest 解析失败: ")) << shown;
  EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
  EXPECT_EQ(all_works(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PackageManifestCapTest,
    ::testing::Values(OversizedManifest{"DeclaredOverTheCap", io::PackageLimits{}.manifest_bytes + 1, 0,
                                        "manifest.json 过大（268435457 字节，上限 268435456 字节）"},
                      // Claims 4 KiB and inflates to 8 MiB: refused at the claimed size, not read on.
                      OversizedManifest{"InflatingPastItsClaim", 8u << 20, 4096,
                                        "larger than its declared size"}),
    [](const ::testing::TestParamInfo<OversizedManifest>& info) { return std::string(info.param.name); });

TEST_F(PackageImportFailure, ManifestBeyondItsLimitIsRefused) {
  python_zip(out("big.zip"), {{"manifest.json", manifest()}});
  io::PackageLimits limits;
  limits.manifest_bytes = 100;
  auto r = io::import_project_package(st(), data(), out("big.zip").string(), limits);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("参数无效: 工程包 manifest 解析失败: ")) << r.error().display();
  EXPECT_TRUE(load_projects(st().db, std::nullopt)->empty());
}

// A manifest well under its byte cap can still cost hundreds of MB as a tree ("0," is two bytes of text and
// tens of bytes of memory): its values are counted as it is read and the read stops at the budget.
TEST_F(PackageImportFailure, ManifestOfTooManyValuesIsRefusedWithNothingWritten) {
  std::string m = manifest();
  const std::size_t open = m.find('{');
  ASSERT_NE(open, std::string::npos);
  std::string padding = "\"padding\":[";
  for (std::size_t i = 0; i < io::kMaxManifestValues; ++i) padding += "0,";
  padding += "0],";
  m.insert(open + 1, padding);
  ASSERT_LT(m.size(), io::PackageLimits{}.manifest_bytes);
  python_zip(out("dense.zip"), {{"manifest.json", m}});
  auto r = io::import_project_package(st(), data(), out("dense.zip").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "参数无效: 工程包 manifest 解析失败: too many values (more than 2000000)");
  EXPECT_EQ(all_works(), 0u);
}

TEST_F(PackageImportFailure, EdgeCasesOfReferencesTitlesAndNames) {
  // Blank title, a shot of an unknown chapter, duplicate chapter ids, a backslash path and a version 2.
  std::string m = manifest();
  auto sub = [&m](const std::string& from, const std::string& to) {
    m.replace(m.find(from), from.size(), to);
  };
  sub("\"version\":1", "\"version\":2");
  sub("\"title\":\"外来\"", "\"title\":\"  \"");
  sub("\"cover_path\":null", R"("cover_path":"dir\\p.png")");
  const std::string chapter =
      R"({"id":3,"project_id":7,"volume":"","title":"二","content":"","word_count":0,)"
      R"("order_index":1,"outline":"","summary":"","created_at":"","updated_at":""})";
  m.replace(m.rfind("}]}"), 3,
            "}," + chapter +
                R"(],"storyboard_shots":[{"id":1,"project_id":7,)"
                R"("chapter_id":99,"shot_no":1,"order_index":0,"scene":"","shot_type":"",)"
                R"("characters":[],"action":"","dialogue":"","narration":"","emotion":"",)"
                R"("camera":"","image_prompt":"","negative_prompt":"","notes":"",)"
                R"("status":"pending","created_at":"","updated_at":""}],"unknown":{"a":[1]}})");
  python_zip(out("edge.zip"), {{"manifest.json", m}, {"media/dir/p.png", "P"}});
  auto r = io::import_project_package(st(), data(), out("edge.zip").string());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->title, "  ");
  EXPECT_EQ(r->chapters, 1);  // two rows, one id
  EXPECT_EQ(r->shots, 0);
  EXPECT_EQ(r->media, 1);
  auto project = load_project(st().db, r->project_id);
  EXPECT_EQ((*project)->title, "导入作品");
  EXPECT_EQ((*project)->status, "草稿");
  EXPECT_EQ((*project)->content_type, "novel");
  // The copy's name keeps the backslash: it is an ordinary character in a stored path's last component.
  EXPECT_EQ((*project)->cover_path, "imported_media/" + std::to_string(r->project_id) + "/00000_dir\\p.png");
  EXPECT_EQ(load_chapters(st().db, r->project_id)->size(), 2u);
}

}  // namespace
}  // namespace tz::testing
