// The program's own files and the system's virtual folders, as every user-named path meets them: refused for
// reading by identity (whatever name reaches them) and as export destinations, while the user's files and
// the data folder's media stay readable.
#include "shared/own_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/export_file.hpp"
#include "shared/user_file.hpp"
#include "support/temp_dir.hpp"

namespace tz::own_files {
namespace {

namespace fs = std::filesystem;

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OwnFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(data_ / "app.db", "SQLite format 3");
    spit(data_ / "master.key", std::string(32, 'k'));
    spit(data_ / "mcp-rpc.json", "{\"token\":\"t\"}");
    spit(data_ / "logs" / "TessalyZoriv.log", "log");
    spit(data_ / "storyboard_images" / "1" / "pic.png", "PNG");
    spit(user_ / "novel.txt", "第一章");
    register_data_folder(data_);
  }

  testing::TempDir tmp_;
  const fs::path data_ = tmp_.path() / "com.tessaly.zoriv";
  const fs::path user_ = tmp_.path() / "user";
};

TEST_F(OwnFilesTest, ReadingAnOwnFileIsRefusedWhateverNameReachesIt) {
  fs::create_directories(user_);
  ASSERT_EQ(::symlink((data_ / "master.key").c_str(), (user_ / "key-link").c_str()), 0);
  ASSERT_EQ(::link((data_ / "master.key").c_str(), (user_ / "key-hardlink").c_str()), 0);
  ASSERT_EQ(::link((data_ / "app.db").c_str(), (data_ / "storyboard_images" / "db.png").c_str()), 0);
  struct Case {
    const char* name;
    fs::path path;
    std::string_view text;
  };
  const std::vector<Case> refused = {
      {"database", data_ / "app.db", kOwnFileText},
      {"key", data_ / "master.key", kOwnFileText},
      {"endpoint file", data_ / "mcp-rpc.json", kOwnFileText},
      {"log", data_ / "logs" / "TessalyZoriv.log", kOwnFileText},
      {"another spelling", data_ / "logs" / ".." / "." / "master.key", kOwnFileText},
      {"symbolic link", user_ / "key-link", kOwnFileText},
      {"hard link outside", user_ / "key-hardlink", kOwnFileText},
      {"hard link among the media", data_ / "storyboard_images" / "db.png", kOwnFileText},
      {"environment of a process", "/proc/self/environ", kVirtualFileText},
      {"status of a process", "/proc/self/status", kVirtualFileText},
      {"kernel file", "/sys/kernel/mm/transparent_hugepage/enabled", kVirtualFileText},
  };
  for (const auto& c : refused) {
    if (!fs::exists(c.path)) continue;  // a kernel without that file
    auto r = user_file::read_all(c.path, 1 << 20);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput)) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // What is the user's, and the media of the data folder, still reads.
  EXPECT_EQ(user_file::read_all(user_ / "novel.txt", 100).value(), "第一章");
  EXPECT_EQ(user_file::read_all(data_ / "storyboard_images" / "1" / "pic.png", 100).value(), "PNG");
}

TEST_F(OwnFilesTest, NoExportLandsOnAFileOfTheProgramOrInsideItsDataFolder) {
  fs::create_directories(user_);
  ASSERT_EQ(::symlink(data_.c_str(), (user_ / "data-link").c_str()), 0);
  const std::string key = slurp(data_ / "master.key");
  const std::vector<fs::path> refused = {
      data_ / "master.key",
      data_ / "app.db",
      data_ / "app.db-wal",  // not there yet: its name in the folder is enough
      data_ / "logs" / ".." / "app.db",
      data_ / "logs" / "TessalyZoriv.log",
      data_ / "storyboard_images" / "1" / "pic.png",
      data_ / "new-file.txt",
      user_ / "data-link" / "master.key",
      "/proc/self/exe",
  };
  for (const fs::path& dest : refused) {
    auto r = export_file::write(dest, export_file::Existing::Replace, [](const fs::path& temp) -> Status {
      std::ofstream(temp) << "x";
      return {};
    });
    ASSERT_FALSE(r.has_value()) << dest;
    EXPECT_EQ(r.error().display(), "参数无效: 非法的导出路径") << dest;
  }
  EXPECT_EQ(slurp(data_ / "master.key"), key);
  EXPECT_EQ(slurp(data_ / "storyboard_images" / "1" / "pic.png"), "PNG");
  EXPECT_FALSE(fs::exists(data_ / "app.db-wal"));
  EXPECT_FALSE(fs::exists(data_ / "new-file.txt"));
  // The user's own folders take exports, replacing what the save dialog agreed to replace.
  ASSERT_TRUE(export_file::write(user_ / "novel.txt", export_file::Existing::Replace, [](const fs::path& t) {
    std::ofstream(t) << "新";
    return Status{};
  }));
  EXPECT_EQ(slurp(user_ / "novel.txt"), "新");
}

// A write that a crash stops leaves its temporary files beside the destination; the next start removes
// them (and only them) by the record the write left in the data folder.
TEST_F(OwnFilesTest, AStartRemovesWhatAnInterruptedExportLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The write of a program that dies mid-way: temporary files, no clean-up.
    (void)export_file::write(user_ / "book.zip", export_file::Existing::Replace, [](const fs::path& temp) {
      std::ofstream(temp) << "half";
      std::ofstream(temp.string() + ".Ab12Cd") << "libzip's own";
      ::_exit(0);
      return Status{};
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(user_)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(export_file::remove_leftovers(data_), 2u);
  left.clear();
  for (const auto& e : fs::directory_iterator(user_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"novel.txt"});
  EXPECT_TRUE(fs::is_empty(data_ / export_file::kJournalFolder));
}

}  // namespace
}  // namespace tz::own_files
