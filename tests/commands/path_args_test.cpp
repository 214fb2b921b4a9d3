// Paths through the command interface: a NUL byte is refused by every command that takes a path; pipes,
// devices and oversized files answer a clear error at once; a cover named by a novel's front matter is taken
// only when it is a picture outside the data folder, and nothing else of the data folder ever leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "support/test_state.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::StateFixture;
using testing::WarnLog;

const std::string kNulReply =
    R"({"code":"IO_ERROR","message":"IO 错误: file name contained an unexpected NUL byte"})";
const std::string kNotRegular = "IO 错误: 不是普通文件（设备、管道或套接字无法作为文件读取）";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "photo";

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // expanded again: "a" to "aa" turns "ab" into "aab" and stops. The pattern must not be empty, as
  // an empty one is found at each position and the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// ---- a NUL byte in any path argument ----

struct PathArg {
  std::string command;
  std::string key;
  cmd::ArgKind kind;
};
void PrintTo(const PathArg& a, std::ostream* os) {
  *os << a.command << " " << a.key;
}

// Takes the cases from the command table itself, so a path argument added to a command there gets
// its NUL test with no change here.
std::vector<PathArg> path_args() {
  std::vector<PathArg> out;
  for (const auto& spec : cmd::command_table()) {
    for (const auto& a : spec.args) {
      if (cmd::is_path(a.kind)) out.push_back({spec.name, a.key, a.kind});
    }
  }
  return out;
}

// Fills the required arguments that are not under test with a value of fitting JSON type, so that
// the NUL byte is what the call has to object to.
ordered_json sample_value(cmd::ArgKind kind) {
  using K = cmd::ArgKind;
  switch (kind) {
    case K::Int:
    case K::U32:
      return 1;
    case K::Num:
      return 1.0;
    case K::Bool:
      return false;
    case K::Text:
    case K::Path:
      return "x";
    case K::Texts:
    case K::Paths:
      return ordered_json::array({"x"});
    case K::Ints:
      return ordered_json::array({1});
    case K::Enum:
      return "file";
    case K::Record:
      return ordered_json::object();
    case K::RecordList:
      return ordered_json::array();
    default:
      return nullptr;
  }
}

class NulPathTest : public ::testing::TestWithParam<PathArg> {};

// The name before the NUL is a real file: cut short there, the call would read or write it.
TEST_P(NulPathTest, IsRefusedWithTheReadersText) {
  StateFixture f;
  const fs::path real = f.data_dir().parent_path() / "in" / "real.zip";
  write(real, kPng);
  // The NUL is built by count because a "\0" literal would be read as an empty C string and add
  // nothing. The result is the path of the real file, a zero byte, then ".mp3".
  const std::string nul = real.string() + std::string(1, '\0') + ".mp3";
  const auto& spec = cmd::command_table()[cmd::find_command(GetParam().command)];
  ordered_json args = ordered_json::object();
  for (const auto& a : spec.args) {
    if (a.key == GetParam().key) {
      // In a list the NUL path stands second, behind a plain "x", so a check of just the first
      // element would not be enough.
      const bool list = a.kind == cmd::ArgKind::Paths || a.kind == cmd::ArgKind::OptPaths;
      args[a.key] = list ? ordered_json::array({"x", nul}) : ordered_json(nul);
    } else if (!cmd::is_optional(a.kind)) {
      args[a.key] = sample_value(a.kind);
    }
  }
  // Counted before and after the call: a refusal that still created a work would show up as a
  // difference.
  const auto before = load_projects(f.state->db, std::nullopt).value().size();
  auto r = f.call(GetParam().command, args);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), kNulReply);
  EXPECT_EQ(load_projects(f.state->db, std::nullopt).value().size(), before);
}

INSTANTIATE_TEST_SUITE_P(EveryPathArgument, NulPathTest, ::testing::ValuesIn(path_args()),
                         [](const ::testing::TestParamInfo<PathArg>& info) {
                           // Test names may hold letters, digits and underscores and must be
                           // unique; command and key together give, for example,
                           // import_project_cover_srcPath.
                           return info.param.command + "_" + info.param.key;
                         });

// Guards the table that path_args reads: an argument declared as plain text would silently get no
// NUL case. Here the name decides instead, so a file-like name with a non-path kind fails.
TEST(PathArgumentsTest, EveryArgumentNamingAFileIsReadAsAPath) {
  for (const auto& spec : cmd::command_table()) {
    for (const auto& a : spec.args) {
      std::string key = a.key;
      // Lower-casing lets "srcPath" match on "path". The cast to unsigned char is needed because
      // tolower is undefined for negative values, which a plain char can hold.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool names_file =
          key.find("path") != std::string::npos || key.starts_with("src") || key.starts_with("dest");
      if (names_file) {
        EXPECT_TRUE(cmd::is_path(a.kind)) << spec.name << " " << a.key;
      }
    }
  }
}

// Sources sit inside the req record, where a check of the table's own argument names does not
// reach them, so the per-item refusal is tested here for both modes.
TEST(BatchImportPathsTest, ASourceWithANulByteFailsThatItemOnly) {
  StateFixture f;
  const fs::path in = f.data_dir().parent_path() / "in";
  write(in / "雪夜.md", "# 第一章\n雪。\n");
  write(in / "works/雪夜/1.md", "# 第一章\n雪。\n");
  const std::string nul(1, '\0');
  for (const char* mode : {"file", "folder"}) {
    const std::string good =
        std::string(mode) == "file" ? (in / "雪夜.md").string() : (in / "works/雪夜").string();
    // The first item is the second one's path plus a NUL and a suffix. Were the path cut at the
    // NUL, both items would name the same existing source and nothing would fail.
    auto r = f.call("batch_import", {{"req",
                                      {{"mode", mode},
                                       {"rule", "markdown"},
                                       {"items", {{{"source", good + nul + ".txt"}}, {{"source", good}}}}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_EQ(r.value["failed"].size(), 1u) << mode << r.value.dump();
    EXPECT_EQ(r.value["failed"][0]["error"], "IO 错误: file name contained an unexpected NUL byte") << mode;
    EXPECT_EQ(r.value["created"].size(), 1u) << mode;
  }
}

// ---- pipes, devices and oversized files ----

struct DeviceCase {
  std::string name;
  std::string command;
  std::string args;     // JSON with {fifo}, {big} and {pid} standing for the fixture's paths and work
  bool ok;              // whether the call itself succeeds (the batch commands report per file)
  std::string pointer;  // where in the reply the expected value sits
  // Matched as plain text when the value found is a string, and as compact JSON otherwise.
  std::string expected;
};
void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << c.name;
}

class DevicePathTest : public ::testing::TestWithParam<DeviceCase> {};

// A regression here tends to show as a hang rather than a failed check: opening a pipe for reading
// waits for a writer, and /dev/zero never reaches an end.
TEST_P(DevicePathTest, AnswersAtOnceWithAClearError) {
  StateFixture f;
  const fs::path in = f.data_dir().parent_path() / "in";
  fs::create_directories(in);
  const fs::path fifo = in / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = in / "big.txt";
  { std::ofstream(big, std::ios::binary) << "第一章\n"; }
  // 512 MiB is 536870912 bytes; one more makes the smallest size over the limit. The stream above
  // is closed by its own block first, so no buffered write comes after the resize.
  fs::resize_file(big, 512ull * 1024 * 1024 + 1);  // sparse: costs no disk
  // The cover and music cases need a work to import into; it also gives the count checked at the
  // end a known value of one.
  ProjectInput p;
  p.title = "作品";
  const auto pid = insert_project(f.state->db, p).value();

  std::string args = GetParam().args;
  replace_all(args, "{fifo}", fifo.string());
  replace_all(args, "{big}", big.string());
  replace_all(args, "{pid}", std::to_string(pid));
  auto r = f.call_raw(GetParam().command, args);
  EXPECT_EQ(r.ok, GetParam().ok) << r.value.dump();
  // An empty pointer means the whole reply, while "/failed/0/error" steps into the first failed
  // item. at() throws when the place does not exist, which fails the test.
  const auto& got = r.value.at(ordered_json::json_pointer(GetParam().pointer));
  EXPECT_EQ(got.is_string() ? got.get<std::string>() : got.dump(), GetParam().expected);
  EXPECT_EQ(load_projects(f.state->db, std::nullopt).value().size(), 1u);
}

// Must stay below kNotRegular: objects at namespace scope in one file are initialised from top to
// bottom, and this one is built from that text.
const std::string kNotRegularReply = R"({"code":"IO_ERROR","message":")" + kNotRegular + R"("})";

// Three answer styles appear: direct reads name the file type, cover and music imports treat a
// pipe or device as a file that does not exist, and the batch commands succeed while reporting the
// error in the entry for that file.
INSTANTIATE_TEST_SUITE_P(
    UserNamedFiles, DevicePathTest,
    ::testing::Values(
        DeviceCase{"split_preview_of_a_pipe", "import_split_preview", R"({"path":"{fifo}","rule":"chapter"})",
                   false, "", kNotRegularReply},
        DeviceCase{"split_preview_of_dev_zero", "import_split_preview",
                   R"({"path":"/dev/zero","rule":"chapter"})", false, "", kNotRegularReply},
        DeviceCase{"split_preview_over_512_MiB", "import_split_preview",
                   R"({"path":"{big}","rule":"chapter"})", false, "",
                   R"({"code":"IO_ERROR","message":"IO 错误: 文件过大（超过 512 MiB 上限）"})"},
        DeviceCase{"novel_import_of_a_pipe", "import_novel",
                   R"({"title":"t","path":"{fifo}","rule":"chapter"})", false, "", kNotRegularReply},
        DeviceCase{"novel_import_of_dev_zero", "import_novel",
                   R"({"title":"t","path":"/dev/zero","rule":"chapter"})", false, "", kNotRegularReply},
        DeviceCase{"package_import_of_a_pipe", "import_project_package", R"({"src":"{fifo}"})", false, "",
                   kNotRegularReply},
        DeviceCase{"package_import_of_dev_zero", "import_project_package", R"({"src":"/dev/zero"})", false,
                   "", kNotRegularReply},
        DeviceCase{"cover_import_of_a_pipe", "import_project_cover",
                   R"({"projectId":{pid},"srcPath":"{fifo}"})", false, "",
                   R"({"code":"INVALID_INPUT","message":"参数无效: 封面图文件不存在"})"},
        DeviceCase{"music_import_of_dev_zero", "import_project_bgm",
                   R"({"projectId":{pid},"srcPath":"/dev/zero"})", false, "",
                   R"({"code":"INVALID_INPUT","message":"参数无效: 背景音乐文件不存在"})"},
        DeviceCase{"batch_preview_of_a_pipe", "batch_import_preview",
                   R"({"paths":["{fifo}"],"mode":"file","rule":"chapter"})", true, "/0/warning",
                   "读取失败: " + kNotRegular},
        DeviceCase{"batch_import_of_dev_zero", "batch_import",
                   R"({"req":{"items":[{"source":"/dev/zero"}]}})", true, "/failed/0/error", kNotRegular},
        DeviceCase{"batch_import_of_a_pipe", "batch_import", R"({"req":{"items":[{"source":"{fifo}"}]}})",
                   true, "/failed/0/error", kNotRegular}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// ---- a cover named by a novel's front matter ----

struct CoverCase {
  std::string name;
  std::string
      cover;  // {data}, {root} and {novel} stand for the data folder, the test root and the novel's folder
  std::string taken;  // the picture's bytes when it is taken; empty when refused
  std::string ext;
  bool folder_mode = false;
  bool novel_in_data = false;
};
void PrintTo(const CoverCase& c, std::ostream* os) {
  *os << c.name;
}

class FrontMatterCoverTest : public ::testing::TestWithParam<CoverCase> {};

// Each case plants the same set of files, imports one novel whose front matter names a cover, then
// looks at three places a taken file would appear: the stored cover path, the exported package and
// the cover read back.
TEST_P(FrontMatterCoverTest, IsTakenOnlyWhenItIsAPictureOutsideTheDataFolder) {
  StateFixture f;
  const CoverCase& c = GetParam();
  const fs::path data = f.data_dir();
  const fs::path root = data.parent_path();
  // From data/notes the value "../master.key" reaches the key by a plain relative path.
  const fs::path novel_dir = c.novel_in_data ? data / "notes" : root / "in" / "novel";
  write(novel_dir / "cover.png", kPng);
  write(root / "pics/photo.jpg", kJpeg);
  write(novel_dir / "fake.png", "not a picture");
  // From root/in/novel the case "../../x" lands here: two steps up reach the root. The file
  // exists, so a refusal is not owed to a missing target.
  write(root / "x", "secret");
  write(data / "project_covers/other.png", kPng);
  // The link itself lies beside the novel and carries a picture's name; just its target is in the
  // data folder, so its own path does not give it away.
  fs::create_symlink(data / "master.key", novel_dir / "key.png");
  ASSERT_EQ(::mkfifo((novel_dir / "pipe.png").c_str(), 0600), 0);
  // Without the key present, the cases naming it would pass merely because the file is missing.
  ASSERT_TRUE(fs::is_regular_file(data / "master.key"));

  std::string cover = c.cover;
  replace_all(cover, "{data}", data.string());
  replace_all(cover, "{root}", root.string());
  const std::string front = "---\ntitle: 雪夜行\ncover: '" + cover + "'\n---\n";
  const std::string chapter = "# 第一章 下山\n雪很大。\n";
  fs::path source;
  if (c.folder_mode) {
    source = novel_dir;
    write(novel_dir / "meta.md", front);
    write(novel_dir / "1.md", chapter);
  } else {
    source = novel_dir / "雪夜.md";
    write(source, front + "\n" + chapter);
  }

  WarnLog warns;
  auto r = f.call("batch_import", {{"req",
                                    {{"mode", c.folder_mode ? "folder" : "file"},
                                     {"rule", "markdown"},
                                     {"items", {{{"source", source.string()}}}}}}});
  // A refused cover does not fail the import: the novel is created in those cases too.
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value["created"].size(), 1u) << r.value.dump();
  const auto id = r.value["created"][0]["project_id"].get<std::int64_t>();
  auto project = load_project(f.state->db, id).value();
  ASSERT_TRUE(project);

  // The package holds the manifest, and the cover only when one was taken.
  const fs::path dest = root / "out.zip";
  auto exported =
      f.call("export_project_package", {{"projectId", id}, {"dest", dest.string()}, {"includeMedia", true}});
  ASSERT_TRUE(exported.ok) << exported.value.dump();
  // unzip -Z1 prints one entry name per line, and pclose returns its exit status, where 0 means
  // the archive could be listed. The test needs unzip on the path.
  auto [rc, listing] = [&] {
    std::string out;
    FILE* p = ::popen(("unzip -Z1 '" + dest.string() + "'").c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return std::pair{::pclose(p), out};
  }();
  ASSERT_EQ(rc, 0) << listing;
  auto cover_read = f.call("read_project_cover", {{"projectId", id}});

  if (c.taken.empty()) {
    EXPECT_FALSE(project->cover_path) << *project->cover_path;
    EXPECT_EQ(listing, "manifest.json\n");
    EXPECT_FALSE(cover_read.ok);
    EXPECT_EQ(cover_read.value["message"], "参数无效: 该作品还没有封面");
    const auto lines = warns.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("封面未导入"), std::string::npos) << lines[0];
  } else {
    ASSERT_TRUE(project->cover_path);
    const std::string& stored = *project->cover_path;
    EXPECT_TRUE(stored.starts_with("project_covers/" + std::to_string(id) + "_")) << stored;
    EXPECT_TRUE(stored.ends_with("." + c.ext)) << stored;
    EXPECT_EQ(slurp(data / stored), c.taken);
    EXPECT_EQ(listing, "manifest.json\nmedia/" + stored + "\n");
    ASSERT_TRUE(cover_read.ok) << cover_read.value.dump();
    const std::string mime = c.ext == "jpg" ? "image/jpeg" : "image/png";
    EXPECT_EQ(cover_read.value, "data:" + mime + ";base64," + base64::encode(c.taken));
    EXPECT_TRUE(warns.lines().empty());
  }
}

// Empty bytes and extension mark a refusal. The last two flags default to false, so they are
// spelled out just for folder mode and for the novel kept inside the data folder.
INSTANTIATE_TEST_SUITE_P(
    BatchImport, FrontMatterCoverTest,
    ::testing::Values(CoverCase{"picture_beside_the_novel", "cover.png", kPng, "png"},
                      CoverCase{"picture_in_the_work_folder", "cover.png", kPng, "png", true},
                      CoverCase{"absolute_picture_outside", "{root}/pics/photo.jpg", kJpeg, "jpg"},
                      CoverCase{"master_key_by_name", "master.key", "", ""},
                      CoverCase{"master_key_by_absolute_path", "{data}/master.key", "", ""},
                      CoverCase{"database_by_absolute_path", "{data}/app.db", "", ""},
                      CoverCase{"system_file", "/etc/passwd", "", ""},
                      CoverCase{"climbing_out", "../../x", "", ""},
                      CoverCase{"link_into_the_data_folder", "key.png", "", ""},
                      CoverCase{"picture_inside_the_data_folder", "{data}/project_covers/other.png", "", ""},
                      CoverCase{"novel_kept_in_the_data_folder", "../master.key", "", "", false, true},
                      CoverCase{"text_named_like_a_picture", "fake.png", "", ""},
                      CoverCase{"pipe_named_like_a_picture", "pipe.png", "", ""},
                      CoverCase{"missing_file", "covers/snow.png", "", ""}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tz
