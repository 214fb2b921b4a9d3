/*
 * Checks how a folder of Markdown chapters is read: which files count as chapters and in what
 * order, where the work's metadata comes from, and how a chapter file splits into title and
 * content. The tests build small folders in a temporary directory and pass them to the functions,
 * with tables holding the variants. Metadata files matter twice, since they must stay out of the
 * chapter list and are searched in a fixed order.
 */
#include "services/io/work_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_state.hpp"

namespace tz::io {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so a test can name a file in a new subfolder directly.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(WorkFolderTest, ChapterFilesAreListedInByteOrderWithoutMetaFiles) {
  tz::testing::TempDir tmp;
  const fs::path d = tmp.path();
  // Byte order puts "10.md" before "2.md", capitals before small letters and Chinese names last.
  // The extension matches in either case, a bare ".md" has no stem and is left out, and meta names
  // are excluded whatever their case.
  for (const char* n : {"2.md", "10.md", "1.md", "a.md", "A.md", "第一章.md", "x.MD", ".md", "notes.markdown",
                        "Meta.md", "META.YAML", "_meta.md"}) {
    write(d / n, "x");
  }
  // A folder with a chapter-like name must not be listed.
  fs::create_directories(d / "part.md");
  EXPECT_EQ(names(list_chapter_md_files(d)),
            (std::vector<std::string>{"1.md", "10.md", "2.md", "A.md", "a.md", "x.MD", "第一章.md"}));
  EXPECT_TRUE(dir_has_chapter_md(d));

  const fs::path only_meta = d / "only_meta";
  write(only_meta / "meta.md", "---\ntitle: a\n---\n");
  EXPECT_FALSE(dir_has_chapter_md(only_meta));
  EXPECT_TRUE(list_chapter_md_files(only_meta).empty());
  EXPECT_FALSE(dir_has_chapter_md(d / "missing"));
}

TEST(WorkFolderTest, MetaFileSearchOrder) {
  tz::testing::TempDir tmp;
  const fs::path d = tmp.path();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // ok is false for a parse error; present tells a folder without metadata from one that has it,
    // even when blank.
    bool ok;
    bool present;
    std::string title;
  };
  // The first file found decides: _meta.md without a block ends the search, although meta.md
  // beside it has a title.
  const std::vector<Case> cases = {
      {"yaml before yml", {{"meta.yml", "title: yml"}, {"meta.yaml", "title: yaml"}}, true, true, "yaml"},
      {"yaml before _meta.md",
       {{"meta.yaml", "title: yaml"}, {"_meta.md", "---\ntitle: md\n---\n"}},
       true,
       true,
       "yaml"},
      {"_meta.md without block stops the search",
       {{"_meta.md", "no block"}, {"meta.md", "---\ntitle: md\n---\n"}},
       true,
       false,
       ""},
      {"only Meta.md", {{"Meta.md", "---\ntitle: md\n---\n"}}, true, false, ""},
      {"blank meta.yaml", {{"meta.yaml", "  \n"}}, true, true, ""},
      {"meta.yaml holding a sequence", {{"meta.yaml", "- a\n- b\n"}}, false, false, ""},
      {"malformed _meta.md", {{"_meta.md", "---\ntitle: [\n---\n"}}, false, false, ""},
      {"none", {}, true, false, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A folder for each case, so that files of one can't satisfy the search of the next.
    const fs::path dir = d / std::to_string(i++);
    fs::create_directories(dir);
    for (const auto& [n, text] : c.files) write(dir / n, text);
    auto r = load_folder_meta(dir);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(r->has_value(), c.present) << c.name;
    if (*r) {
      EXPECT_EQ((*r)->title, c.title) << c.name;
    }
  }
  const fs::path bad = d / "bad";
  write(bad / "meta.yaml", "- a\n");
  auto r = load_folder_meta(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("参数无效: meta.yaml 解析失败: ")) << r.error().display();
}

TEST(WorkFolderTest, ChapterTitlesAndContents) {
  tz::testing::TempDir tmp;
  struct Case {
    const char* file;
    std::string text;
    std::string title;
    std::string content;
  };
  // The title comes from the front matter, else from a heading on the first non-blank line, else
  // from the file name. The heading line leaves the content even when the front matter wins, as in
  // 2.md, and a block that can't be parsed stays in the text.
  const std::vector<Case> cases = {
      {"1.md", "\n## 第一章 雪夜\n\n正文\n", "第一章 雪夜", "正文"},
      {"2.md", "---\ntitle: 序章\n---\n## 第一章 雪夜\n正文", "序章", "正文"},
      {"第三章.md", "普通的一行\n# 不是标题\n", "第三章", "普通的一行\n# 不是标题"},
      {"4.md", "---\ntitle: [\n---\n正文\n", "4", "---\ntitle: [\n---\n正文"},
      {"5.md", "", "5", ""},
      {"6.md", "###\n内容", "6", "###\n内容"},
      {"7.md", "  #  标题  \r\n内容\r\n", "标题", "内容"},
  };
  for (const auto& c : cases) {
    const fs::path p = tmp.path() / c.file;
    write(p, c.text);
    auto r = read_markdown_chapter(p);
    ASSERT_TRUE(r.has_value()) << c.file;
    EXPECT_EQ(r->first, c.title) << c.file;
    EXPECT_EQ(r->second, c.content) << c.file;
  }
  EXPECT_FALSE(read_markdown_chapter(tmp.path() / "missing.md").has_value());
}

}  // namespace
}  // namespace tz::io
