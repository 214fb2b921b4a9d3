#include "shared/data_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace tz::data_paths {
namespace {

namespace fs = std::filesystem;

TEST(DataPathsTest, ResolvesStoredRelativePaths) {
  const fs::path base = "/data/com.tessaly.zoriv";
  EXPECT_EQ(resolve(base, "storyboard_images/1/a.png").value(), base / "storyboard_images/1/a.png");
  EXPECT_EQ(resolve(base, "a..b/..c/x..").value(), base / "a..b/..c/x..");  // dots inside names are fine
  EXPECT_EQ(resolve(base, "./x.png").value(), base / "./x.png");
}

TEST(DataPathsTest, RefusesPathsThatCouldLeaveTheFolder) {
  const std::vector<std::string> bad = {
      "",    "/etc/passwd",          "..", "../x", "a/../../x", "a/..", "a\\..\\x", "\\x", "C:\\x",
      "c:x", std::string("a\0b", 3),
  };
  for (const auto& rel : bad) {
    auto r = resolve("/data", rel);
    ASSERT_FALSE(r.has_value()) << testing::PrintToString(rel);
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput));
    EXPECT_FALSE(check_relative(rel).has_value());
  }
  EXPECT_EQ(check_relative("/etc/passwd").error().text(), "存储路径不能是绝对路径: /etc/passwd");
  EXPECT_EQ(check_relative("a/../../x").error().text(), "存储路径不能包含 \"..\": a/../../x");
}

TEST(DataPathsTest, MakesPathsRelativeForStoring) {
  const fs::path base = "/data/app";
  EXPECT_EQ(to_relative(base, "/data/app/storyboard_images/3.png").value(), "storyboard_images/3.png");
  EXPECT_EQ(to_relative(base, "/data/app/./x/../y.png").value(), "y.png");
  EXPECT_EQ(to_relative("/data/app/", "/data/app/a/b").value(), "a/b");
  EXPECT_EQ(to_relative(base, "materials/m.mp3").value(), "materials/m.mp3");
  for (const fs::path outside :
       {"/data/app", "/data/app/", "/data/other/x", "/data/app/../x", "/data/apple/x"}) {
    auto r = to_relative(base, outside);
    ASSERT_FALSE(r.has_value()) << outside;
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput));
  }
}

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataPathsTest, DataFolderFromXdgDataHomeOrHome) {
  {
    EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/tmp/xdg/com.tessaly.zoriv"));
  }
  for (const char* ignored : {"", "relative/dir"}) {
    EnvVar xdg("XDG_DATA_HOME", ignored);
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/u/.local/share/com.tessaly.zoriv"));
    EXPECT_EQ(resolve_user_data_dir().value(), fs::path("/home/u/.local/share"));
  }
  {
    // Without HOME the account's home folder from the user database is used.
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    EnvVar home("HOME", nullptr);
    auto dir = resolve_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->filename(), "com.tessaly.zoriv");
    EXPECT_TRUE(dir->is_absolute());
  }
}

}  // namespace
}  // namespace tz::data_paths
