#include "shared/user_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace tz::user_file {
namespace {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

// Each refusal answers at once: a pipe without a writer or an endless device would otherwise hang the
// call or fill memory (the test would time out rather than fail).
TEST_F(UserFileTest, WhatIsNotARegularFileWithinItsCapIsRefused) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path ok = put("ok.txt", "hello");
  fs::create_directories(dir_ / "folder");
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t cap;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"nul byte naming an existing file", ok.string() + std::string(1, '\0') + ".md", 100,
       "IO 错误: file name contained an unexpected NUL byte"},
      {"pipe", fifo.string(), 100, "IO 错误: 不是普通文件（设备、管道或套接字无法作为文件读取）"},
      {"endless device", "/dev/zero", 100, "IO 错误: 不是普通文件（设备、管道或套接字无法作为文件读取）"},
      {"folder", (dir_ / "folder").string(), 100, "IO 错误: Is a directory (os error 21)"},
      {"missing", (dir_ / "nope").string(), 100, "IO 错误: No such file or directory (os error 2)"},
      {"over the cap", ok.string(), 4, "IO 错误: 文件过大（超过 4 字节 上限）"},
  };
  for (const auto& c : cases) {
    auto r = read_all(c.path, c.cap);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().is(AppError::Kind::Io)) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
  EXPECT_EQ(read_all(ok, 5).value(), "hello");
  EXPECT_FALSE(user_file::is_regular_file(ok.string() + std::string(1, '\0') + ".md"));
  EXPECT_FALSE(user_file::is_regular_file(fifo));
  EXPECT_TRUE(user_file::is_regular_file(ok));
}

TEST_F(UserFileTest, ALargeSparseFileIsRefusedBeforeAnyByteIsRead) {
  const fs::path big = dir_ / "big.txt";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kNovelMaxBytes + 1)), 0);
  ::close(fd);
  auto r = open(big, kNovelMaxBytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "IO 错误: 文件过大（超过 512 MiB 上限）");
}

TEST_F(UserFileTest, CopyReplacesTheTargetAndLeavesItWhenTheSourceIsTooLarge) {
  const fs::path src = put("src.png", std::string(70000, 'p'));
  const fs::path target = put("target.png", "old");
  {
    auto f = open(src, 100000);
    ASSERT_TRUE(f.has_value()) << f.error().display();
    EXPECT_EQ(f->size(), 70000u);
    ASSERT_TRUE(f->copy_to(target).has_value());
  }
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(70000, 'p'));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // The file grew past the cap after it was opened: the copy stops and the old target stays.
  const fs::path kept = put("kept.png", "old");
  auto f = open(src, 70000);
  ASSERT_TRUE(f.has_value());
  std::ofstream(src, std::ios::binary | std::ios::app) << "more";
  auto copied = f->copy_to(kept);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().display(), "IO 错误: 文件过大（超过 68.4 KiB 上限）");
  std::ifstream again(kept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "old");
  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir_))
    leftovers += e.path().filename().string().starts_with(".");
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(UserFileTest, CopyToNewNeverReplaces) {
  const fs::path src = put("src.png", "new bytes");
  const fs::path taken = put("taken.png", "old");
  const fs::path dangling = dir_ / "dangling.png";
  fs::create_symlink(dir_ / "nowhere", dangling);
  for (const fs::path& target : {taken, dangling}) {
    auto f = open(src, 1000);
    ASSERT_TRUE(f.has_value());
    auto r = f->copy_to_new(target);
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_EQ(r.error().code(), EEXIST);
  }
  std::ifstream in(taken, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  auto f = open(src, 1000);
  ASSERT_TRUE(f->copy_to_new(dir_ / "fresh.png").has_value());
  std::ifstream fresh(dir_ / "fresh.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "new bytes");
  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir_))
    leftovers += e.path().filename().string().starts_with(".");
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace tz::user_file
