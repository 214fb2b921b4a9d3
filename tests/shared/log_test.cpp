/*
 * Checks the log's line format, its level filter, its size limit of 40000 bytes and its file
 * permissions. Each FileLogger test opens a logger on a path inside its own temporary folder,
 * writes through it, and then inspects the file on disk while the logger is still open, so a write
 * has to reach the file without waiting for a close.
 */
#include "shared/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the six X characters in place, so the template must be a writable array. The
// folder goes with everything in it when the test's scope ends.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tz_log_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

}  // namespace

// The first time is one second before midnight at the end of a month, so a local zone offset would
// show in the date or the time.
TEST(LogLine, FormatInUtc) {
  // 2024-01-31 23:59:59 UTC
  EXPECT_EQ(tz::format_log_line(1706745599, tz::LogLevel::Warn, "tessaly_zoriv_lib::services::mcp_host",
                                "端口占用"),
            "[2024-01-31][23:59:59][tessaly_zoriv_lib::services::mcp_host][WARN] 端口占用\n");
  EXPECT_EQ(tz::format_log_line(0, tz::LogLevel::Error, "t", "m"), "[1970-01-01][00:00:00][t][ERROR] m\n");
}

// The count of two line ends proves that Info, Debug and Trace left nothing. The logs folder does
// not exist beforehand, so open has to create it.
TEST(FileLogger, OnlyWarnAndErrorAreWritten) {
  TempDir dir;
  auto file = dir.path / "logs" / "TessalyZoriv.log";
  auto logger = tz::FileLogger::open(file, false);
  ASSERT_TRUE(logger.has_value());
  for (auto level : {tz::LogLevel::Error, tz::LogLevel::Warn, tz::LogLevel::Info, tz::LogLevel::Debug,
                     tz::LogLevel::Trace})
    (*logger)->write(level, "tessaly_zoriv_lib", "msg");
  std::string text = read_file(file);
  EXPECT_NE(text.find("[tessaly_zoriv_lib][ERROR] msg\n"), std::string::npos);
  EXPECT_NE(text.find("[tessaly_zoriv_lib][WARN] msg\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// At opening, a file that has already reached 40000 bytes is emptied, while 39999 bytes are kept.
TEST(FileLogger, SizeAtStart) {
  struct Case {
    std::size_t existing;
    std::uintmax_t after_open;
  };
  for (auto c : {Case{40000, 0}, Case{40001, 0}, Case{39999, 39999}, Case{0, 0}}) {
    TempDir dir;
    auto file = dir.path / "logs" / "a.log";
    write_bytes(file, c.existing);
    auto logger = tz::FileLogger::open(file, false);
    ASSERT_TRUE(logger.has_value());
    EXPECT_EQ(fs::file_size(file), c.after_open) << c.existing;
  }
}

TEST(FileLogger, SizeWhileRunning) {
  struct Case {
    std::size_t existing;
    std::size_t line;
    std::uintmax_t after;
  };
  // Begun anew when the line would pass the limit; exactly at the limit it is appended; a lone long line
  // goes whole into an empty file.
  for (auto c :
       {Case{39990, 20, 20}, Case{39980, 20, 40000}, Case{0, 50000, 50000}, Case{100, 50000, 50000}}) {
    TempDir dir;
    auto file = dir.path / "a.log";
    if (c.existing) write_bytes(file, c.existing);
    auto logger = tz::FileLogger::open(file, false);
    ASSERT_TRUE(logger.has_value());
    // c.line includes the line end, hence one letter fewer.
    std::string line(c.line - 1, 'y');
    line += '\n';
    (*logger)->write_line(line);
    EXPECT_EQ(fs::file_size(file), c.after) << c.existing << "+" << c.line;
    if (c.after == c.line) {
      EXPECT_EQ(read_file(file), line);
    }
  }
}

TEST(FileLogger, FolderThatCannotBeCreatedFails) {
  TempDir dir;
  // A regular file stands where a folder is needed; open must report this as a result without a
  // value.
  write_bytes(dir.path / "blocker", 1);
  auto logger = tz::FileLogger::open(dir.path / "blocker" / "logs" / "a.log", false);
  EXPECT_FALSE(logger.has_value());
}

TEST(FileLogger, PrivateToItsOwner) {
  // Under the usual umask the log would be readable by every local user; it names works and providers.
  const mode_t old_mask = ::umask(022);
  TempDir dir;
  auto file = dir.path / "made" / "logs" / "a.log";
  auto logger = tz::FileLogger::open(file, false);
  ASSERT_TRUE(logger.has_value());
  (*logger)->write_line("line\n");
  auto rotated = dir.path / "rotating.log";
  // One byte below the limit survives opening, and the 31-byte line then takes it to 40030 and
  // forces the restart.
  write_bytes(rotated, 39999);
  fs::permissions(rotated, fs::perms(0644));
  auto rotating = tz::FileLogger::open(rotated, false);
  ASSERT_TRUE(rotating.has_value());
  (*rotating)->write_line(std::string(30, 'z') + "\n");  // begins the file anew
  ::umask(old_mask);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir.path / "made" / "logs").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(dir.path / "made").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(rotated).permissions(), fs::perms(0600));
}
