// The novel export: plain text, Markdown with its three options, and the zip with the story bible.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "package_fixture.hpp"
#include "platform/zip_archive.hpp"
#include "services/io/novel_export.hpp"

namespace tz::testing {
namespace {

// Checks the novel export through its files: tests store a small work, export it and compare the
// whole text, or read the zip back entry by entry. The fixture supplies the state, output paths
// beside the data folder and a builder for works. The expected texts fix what the options change
// and which format adds the book title. The rules for stripping marks and numbering titles are
// then tested alone, without a database.
class NovelExport : public ::testing::Test {
 protected:
  StateFixture fx;
  AppState& st() { return *fx.state; }
  std::filesystem::path out(const std::string& name) { return fx.data_dir().parent_path() / name; }

  // Chapters are numbered by their place in this list. The count stored here is of the raw
  // content, marks included.
  std::int64_t work_with(const std::vector<std::pair<std::string, std::string>>& chapters) {
    ProjectInput p;
    p.title = "书名";
    p.genre = "玄幻";
    const auto id = *insert_project(st().db, p);
    for (const auto& [title, content] : chapters) {
      ChapterInput c;
      c.project_id = id;
      c.title = title;
      c.content = content;
      EXPECT_TRUE(insert_chapter(st().db, c, static_cast<std::int64_t>(count_words(content))));
    }
    return id;
  }
};

TEST_F(NovelExport, MarkdownWithAllThreeOptions) {
  const auto id = work_with({{"楔子", "**开端**\n\n\n\n`代码`里的*星*"},
                             {" 第一章 开始 ", "## 第一章\n> 引文\n  # 注释"},
                             {"尾声", "完"}});
  // The printed count is taken after stripping and skips white space: 开端 and 代码里的*星* make 2 + 7 =
  // 9, single stars included. The indented # loses its indent but stays, as it does not start its
  // line.
  ASSERT_TRUE(io::export_novel(st(), id, "md", out("a.md").string(), {true, true, true}));
  EXPECT_EQ(read_file(out("a.md")),
            "# 书名\n\n"
            "## 第1章 楔子\n\n开端\n\n代码里的*星*\n\n（本章 9 字）\n\n"
            "## 第一章 开始\n\n第一章\n引文\n# 注释\n\n（本章 8 字）\n\n"
            "## 第3章 尾声\n\n完\n\n（本章 1 字）\n\n");
}

TEST_F(NovelExport, PlainTextKeepsStoredTitlesAndContentWithoutOptions) {
  const auto id = work_with({{" 楔子 ", "**甲**"}, {"第三集", "乙"}});
  // Capitals and docx give the same plain text. The rounds share one file, so each must replace
  // the last.
  for (const char* format : {"txt", "TXT", "docx"}) {
    ASSERT_TRUE(io::export_novel(st(), id, format, out("a.txt").string(), {}));
    EXPECT_EQ(read_file(out("a.txt")), " 楔子 \n\n**甲**\n\n第三集\n\n乙\n\n") << format;
  }
  // The first flag alone trims and numbers the titles; the stars around 甲 stay.
  ASSERT_TRUE(io::export_novel(st(), id, "txt", out("n.txt").string(), {true, false, false}));
  EXPECT_EQ(read_file(out("n.txt")), "第1章 楔子\n\n**甲**\n\n第2章 第三集\n\n乙\n\n");
}

TEST_F(NovelExport, EmptyWorkAndFailures) {
  const auto id = work_with({});
  ASSERT_TRUE(io::export_novel(st(), id, "md", out("e.md").string(), {}));
  EXPECT_EQ(read_file(out("e.md")), "# 书名\n\n");
  ASSERT_TRUE(io::export_novel(st(), id, "txt", out("e.txt").string(), {}));
  // Only the Markdown form writes the book title, so here the file is empty.
  EXPECT_EQ(read_file(out("e.txt")), "");

  auto missing = io::export_novel(st(), 4242, "txt", out("m.txt").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_command_error(missing.error()).message, "未找到: 作品不存在");
  EXPECT_FALSE(std::filesystem::exists(out("m.txt")));
  // The first destination lies in a folder that does not exist; the second is a folder itself.
  for (const auto& dest : {out("nope") / "x.txt", out("")}) {
    auto r = io::export_novel(st(), id, "txt", dest.string(), {});
    ASSERT_FALSE(r) << dest;
    EXPECT_EQ(to_command_error(r.error()).code, "IO_ERROR") << dest;
  }
}

TEST_F(NovelExport, ZipHoldsTheRawTextAndTheStoryBibleWithSortedKeys) {
  const auto id = work_with({{"楔子", "**甲**"}, {"尾声", "乙"}});
  CharacterInput c;
  c.project_id = id;
  c.name = "林舟";
  c.traits = std::vector<std::string>{"冷静"};
  ASSERT_TRUE(insert_character(st().db, c));
  ASSERT_TRUE(insert_worldbuilding(st().db, WorldbuildingInput{id, std::nullopt, "天港", std::nullopt}));
  ASSERT_TRUE(insert_timeline(st().db, TimelineInput{id, "元年", "出发", std::nullopt, std::nullopt}));

  // Options never apply to the archive.
  ASSERT_TRUE(io::export_novel(st(), id, "zip", out("n.zip").string(), {true, true, true}));
  EXPECT_EQ(run("unzip -t '" + out("n.zip").string() + "'").first, 0);
  auto archive = zip_archive::Reader::open(out("n.zip"));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entry_count(), 2u);
  EXPECT_EQ(archive->info(0)->name, "正文.txt");
  // Method 8 is deflate in the zip format.
  EXPECT_EQ(archive->info(0)->method, 8);
  EXPECT_EQ(archive->info(1)->name, "story-bible.json");
  auto read = [&](std::uint64_t i) {
    auto e = archive->open_entry(i);
    return *zip_archive::read_all(*e, 1 << 20);
  };
  EXPECT_EQ(read(0), "楔子\n\n**甲**\n\n尾声\n\n乙\n\n");
  const std::string bible = read(1);
  EXPECT_TRUE(bible.starts_with("{\n  \"characters\": [\n    {\n      \"appearance\": \"\",\n"));
  EXPECT_LT(bible.find("\"characters\""), bible.find("\"project\""));
  EXPECT_NE(
      bible.find(
          "\"project\": {\n    \"genre\": \"玄幻\",\n    \"summary\": \"\",\n    \"title\": \"书名\"\n  }"),
      std::string::npos);
  // Unset references are written as null, not dropped, while the unset summary above is an empty
  // string.
  EXPECT_NE(bible.find("\"lora_tag\": null"), std::string::npos);
  EXPECT_NE(bible.find("\"related_chapter_id\": null"), std::string::npos);
  EXPECT_NE(bible.find("\"category\": \"设定\""), std::string::npos);
  EXPECT_FALSE(bible.ends_with("\n"));
  auto parsed = nlohmann::ordered_json::parse(bible);
  // These counts pin the exported fields: adding or dropping one in a record means changing its
  // number here.
  EXPECT_EQ(parsed["characters"][0].size(), 18u);
  EXPECT_EQ(parsed["worldbuilding"][0].size(), 7u);
  EXPECT_EQ(parsed["timeline"][0].size(), 8u);
}

TEST(NovelExportText, StripAiMarksAndTitleRules) {
  EXPECT_EQ(io::strip_ai_marks("a\n\n\n\nb\r\n>> c\n"), "a\n\nb\nc");
  EXPECT_EQ(io::strip_ai_marks("\n\n  x  \n\n"), "x");
  // A title that starts with a volume mark is kept and the 4 goes unused. 第三集 is no such mark, so
  // it gets the given 2, and a 第一节 further in does not prevent numbering.
  EXPECT_EQ(io::normalize_title("第一卷 开端", 4), "第一卷 开端");
  EXPECT_EQ(io::normalize_title("第三集", 2), "第2章 第三集");
  EXPECT_EQ(io::normalize_title("  尾声 ", 3), "第3章 尾声");
  EXPECT_EQ(io::normalize_title("序 第一节", 1), "第1章 序 第一节");
}

}  // namespace
}  // namespace tz::testing
