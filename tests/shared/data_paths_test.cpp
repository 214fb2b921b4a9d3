/*
 * Checks how stored paths become real ones and back, and which files may be reached through them.
 * The first tests work on path text alone with made-up folders, while the fixture builds a real
 * folder with symbolic links, because links can only be judged on disk. The last test finds the
 * data folder from environment variables, which belong to the whole process and are therefore put
 * back after each block. Refusals are expected as InvalidInput, while a permitted path with no
 * file behind it gives an IO error.
 */
#include "shared/data_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tz::data_paths {
namespace {

namespace fs = std::filesystem;

TEST(DataPathsTest, ResolvesStoredRelativePaths) {
  const fs::path base = "/data/com.tessaly.zoriv";
  EXPECT_EQ(resolve(base, "storyboard_images/1/a.png").value(), base / "storyboard_images/1/a.png");
  EXPECT_EQ(resolve(base, "a..b/..c/x..").value(), base / "a..b/..c/x..");  // dots inside names are fine
  // The stored spelling is kept: path equality compares element by element without normalising, so
  // the dot must still be there.
  EXPECT_EQ(resolve(base, "./x.png").value(), base / "./x.png");
}

TEST(DataPathsTest, RefusesPathsThatCouldLeaveTheFolder) {
  // Backslashes and drive prefixes are refused too, although they are ordinary name characters on
  // Linux. The last entry passes its length because a bare literal would stop at the zero byte and
  // become "a".
  const std::vector<std::string> bad = {
      "",    "/etc/passwd",          "..", "../x", "a/../../x", "a/..", "a\\..\\x", "\\x", "C:\\x",
      "c:x", std::string("a\0b", 3),
  };
  for (const auto& rel : bad) {
    auto r = resolve("/data", rel);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(rel);
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput));
    EXPECT_FALSE(check_relative(rel).has_value());
  }
  EXPECT_EQ(check_relative("/etc/passwd").error().text(), "存储路径不能是绝对路径: /etc/passwd");
  EXPECT_EQ(check_relative("a/../../x").error().text(), "存储路径不能包含 \"..\": a/../../x");
}

TEST(DataPathsTest, MakesPathsRelativeForStoring) {
  const fs::path base = "/data/app";
  EXPECT_EQ(to_relative(base, "/data/app/storyboard_images/3.png").value(), "storyboard_images/3.png");
  // Dots are folded before the base is taken off: "./x/../y.png" shrinks to "y.png".
  EXPECT_EQ(to_relative(base, "/data/app/./x/../y.png").value(), "y.png");
  EXPECT_EQ(to_relative("/data/app/", "/data/app/a/b").value(), "a/b");
  EXPECT_EQ(to_relative(base, "materials/m.mp3").value(), "materials/m.mp3");
  // The base itself leaves nothing to store, with or without a trailing slash. "/data/apple/x"
  // begins with the same characters as "/data/app" but differs in a whole path element, so a plain
  // prefix comparison would wrongly accept it.
  for (const fs::path outside :
       {"/data/app", "/data/app/", "/data/other/x", "/data/app/../x", "/data/apple/x"}) {
    auto r = to_relative(base, outside);
    ASSERT_FALSE(r.has_value()) << outside;
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput));
  }
}

// A data folder on disk with media, the private files beside them, and links that try to lead out.
class MediaScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_ / "com.tessaly.zoriv";
    for (const char* f : {"master.key", "app.db", "app.db-wal", "app.db-shm", "mcp-rpc.json",
                          "logs/TessalyZoriv.log", "project_covers/1_a.png", "imported_media/4/00000_x.png",
                          "storyboard_films/1/2/film.mp4", "film_work/9/seg.mp4", "outside.png"}) {
      // outside.png goes beside the data folder, not into it, to give the links and ".." paths
      // something real to reach.
      const fs::path p = (std::string_view(f) == "outside.png" ? root_ : data_) / f;
      fs::create_directories(p.parent_path());
      std::FILE* out = std::fopen(p.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fputs(f, out);
      std::fclose(out);
    }
    // A relative link target is read from the link's own folder, so this one leads to master.key
    // in the data folder, outside the media folders but still inside the data folder.
    fs::create_symlink("../master.key", data_ / "project_covers/key.png");
    fs::create_symlink(root_ / "outside.png", data_ / "project_covers/out.png");
    fs::create_symlink("1_a.png", data_ / "project_covers/alias.png");
    // A media folder that is a link to the data folder itself.
    fs::create_symlink(".", data_ / "character_refs");
  }
  testing::TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ must stay above root_, which asks it for
  // its path.
  const fs::path root_ = tmp_.path();
  fs::path data_;
};

TEST_F(MediaScopeTest, OnlyFilesInsideTheMediaFoldersResolve) {
  struct Case {
    std::string stored;
    std::optional<std::string> file;  // relative to the data folder; none when refused
  };
  // Absolute paths pass when they end in a media folder, and a link passes when its target does.
  // Refused are private files, the media folder itself, and links leading elsewhere.
  // "character_refs/master.key" looks like media, but its folder is a link to the data folder. The
  // last text is 27 bytes long: 22 of a valid path, a zero byte, then ".mp3".
  const std::vector<Case> cases = {
      {"project_covers/1_a.png", "project_covers/1_a.png"},
      {"imported_media/4/00000_x.png", "imported_media/4/00000_x.png"},
      {"storyboard_films/1/2/film.mp4", "storyboard_films/1/2/film.mp4"},
      {"project_covers/alias.png", "project_covers/1_a.png"},
      {(data_ / "project_covers/1_a.png").string(), "project_covers/1_a.png"},
      {"master.key", std::nullopt},
      {"app.db", std::nullopt},
      {"app.db-wal", std::nullopt},
      {"app.db-shm", std::nullopt},
      {"mcp-rpc.json", std::nullopt},
      {"logs/TessalyZoriv.log", std::nullopt},
      {"film_work/9/seg.mp4", std::nullopt},
      {"project_covers", std::nullopt},
      {"project_covers/../master.key", std::nullopt},
      {"../outside.png", std::nullopt},
      {"../../x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {(data_ / "master.key").string(), std::nullopt},
      {(data_ / "project_covers/../master.key").string(), std::nullopt},
      {(root_ / "outside.png").string(), std::nullopt},
      {"project_covers/key.png", std::nullopt},
      {"project_covers/out.png", std::nullopt},
      {"character_refs/master.key", std::nullopt},
      {std::string("project_covers/1_a.png\0.mp3", 27), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_media(data_, c.stored);
    if (c.file) {
      ASSERT_TRUE(r.has_value()) << c.stored << ": " << r.error().display();
      // The result has its links followed, so alias.png must come back as 1_a.png. The expected
      // side is made canonical too, since the temporary folder may itself be reached through a
      // link.
      EXPECT_EQ(*r, fs::canonical(data_ / *c.file)) << c.stored;
    } else {
      ASSERT_FALSE(r.has_value()) << c.stored << " resolved to " << *r;
      EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput)) << c.stored << ": " << r.error().display();
    }
  }
  EXPECT_EQ(resolve_media(data_, "master.key").error().text(),
            "存储路径不在数据目录的媒体文件夹内: master.key");
}

TEST_F(MediaScopeTest, AMissingMediaFileIsAnIoError) {
  // The folder is permitted and just the file is absent, so the caller gets the system's error
  // instead of a refusal.
  auto r = resolve_media(data_, "project_covers/gone.png");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "IO 错误: No such file or directory (os error 2)");
}

TEST_F(MediaScopeTest, WhatLiesInsideTheDataFolder) {
  EXPECT_TRUE(lies_inside(data_, data_ / "master.key"));
  // The folder counts as inside itself here, whereas to_relative refuses it.
  EXPECT_TRUE(lies_inside(data_, data_));
  EXPECT_TRUE(lies_inside(data_, root_ / "com.tessaly.zoriv/./logs/../app.db"));
  EXPECT_FALSE(lies_inside(data_, root_ / "outside.png"));
  // A path that does not exist is not inside, even when its text starts with the data folder.
  EXPECT_FALSE(lies_inside(data_, data_ / "nothing-here"));
  // A link outside that points in counts as inside.
  fs::create_symlink(data_ / "master.key", root_ / "cover.png");
  EXPECT_TRUE(lies_inside(data_, root_ / "cover.png"));
}

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // The old value is copied because the pointer from getenv may not survive the setenv that
  // follows. A null value clears the variable, while an empty string sets it to empty.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // An unset variable is unset again instead of being left empty, which old_ can tell apart by
  // being optional.
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Not copied, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataPathsTest, DataFolderFromXdgDataHomeOrHome) {
  {
    EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/tmp/xdg/com.tessaly.zoriv"));
  }
  // An empty or relative XDG_DATA_HOME is passed over and the folder comes from HOME.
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
    // The account's home differs between machines, so just the last element and absoluteness are
    // checked.
    auto dir = resolve_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->filename(), "com.tessaly.zoriv");
    EXPECT_TRUE(dir->is_absolute());
  }
}

}  // namespace
}  // namespace tz::data_paths
