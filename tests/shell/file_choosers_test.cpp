#include "shell/file_choosers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tz::shell::chooser_title;
using tz::shell::save_start;

TEST(FileChoosers, TitleNamesWhatIsChosen) {
  struct Case {
    bool save, directory, multiple;
    const char* filter;
    const char* title;
  };
  const Case cases[] = {
      {false, false, false, "视频", "选择视频"},
      {false, false, true, "素材", "选择素材（可多选）"},
      {false, false, false, "", "选择文件"},
      {false, true, false, "视频", "选择文件夹"},
      {true, false, false, "MP4", "保存 MP4 文件"},
      {true, false, false, "TessalyAI漫剧创作 工程包", "保存TessalyAI漫剧创作 工程包"},
      {true, false, false, "", "保存文件"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooser_title(c.save, c.directory, c.multiple, c.filter), c.title) << c.filter;
  }
}

TEST(FileChoosers, SaveStartsBesideTheSuggestionElseLastFolderElseDocumentsElseHome) {
  const fs::path root = fs::temp_directory_path() / ("tz-save-start-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path docs = root / "文档", last = root / "上次", home = root / "home", there = root / "there";
  for (const auto& d : {docs, last, home, there}) fs::create_directories(d);

  // A bare file name: never the working folder.
  auto s = save_start("条漫.png", "", docs, home);
  EXPECT_EQ(s.folder, docs);
  EXPECT_EQ(s.name, "条漫.png");
  EXPECT_EQ(save_start("条漫.png", last, docs, home).folder, last);
  EXPECT_EQ(save_start("条漫.png", root / "gone", root / "no-docs", home).folder, home);
  // A whole path whose folder exists starts there; a missing folder falls back.
  s = save_start((there / "第一章.mp4").string(), last, docs, home);
  EXPECT_EQ(s.folder, there);
  EXPECT_EQ(s.name, "第一章.mp4");
  s = save_start((root / "missing" / "a.txt").string(), "", docs, home);
  EXPECT_EQ(s.folder, docs);
  EXPECT_EQ(s.name, "a.txt");
  EXPECT_TRUE(save_start("", "", docs, home).name.empty());
  fs::remove_all(root);
}

TEST(FileChoosers, LinkFailureIsChineseAndKeepsTheAddress) {
  const std::string url = "https://example.com/作者/专栏?x=1&y=2";
  const std::string text = tz::shell::link_open_failure(url);
  EXPECT_NE(text.find("无法打开链接"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - url.size()), url);
  EXPECT_EQ(text.find("Operation"), std::string::npos);
}

}  // namespace
