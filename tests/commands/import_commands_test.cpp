/*
 * Runs the novel import commands on files written by the tests, from judging and decoding a file,
 * through splitting it into chapters, to storing projects and chapters. A test writes its input
 * beside the data directory, calls a command through StateFixture, and then compares the JSON
 * answer or reads the database back. Previews serve as the expected result for imports, so both
 * must split and count alike. Failure cases also look at live and deleted projects and at chapter
 * rows, because a refused import must leave none behind.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::StateFixture;

// Binary mode keeps CRLF, byte order marks and invalid bytes exactly as given. The temporary
// stream closes at the end of the statement, so the file is complete before a command opens it.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The target name is passed straight to iconv. "UTF-16LE" states the byte order and so writes no
// mark; callers put FF FE in front themselves.
std::string convert(const std::string& text, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  // Four output bytes for each input byte is more than the encodings used here need, so the
  // conversion does not stop for lack of room.
  std::string in = text, out(in.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  // iconv moves both pointers and lowers both counts as it goes, and returns -1 for a character it
  // cannot convert.
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << to;
  iconv_close(cd);
  // ol is the room left over. Four ASCII bytes get a buffer of 32; as UTF-16LE they use 8, ol ends
  // at 24, and the result is cut to 8.
  out.resize(out.size() - ol);
  return out;
}

// Three chapters with ideographic-space indents, a four-byte GB18030 character (𠀀) and CRLF endings.
const std::string kNovel =
    "序言一段。\r\n"
    "\u3000\u3000第一章 雪夜\r\n"
    "\u3000\u3000他推门而出，风雪扑面。\r\n"
    "\r\n"
    "第2章 客栈\r\n"
    "店小二道：“客官里面请！”𠀀\r\n"
    "Chapter 3: Home\r\n"
    "终。\r\n";

// Google Test builds a new object for each test, so projects imported by one test are not seen by
// the next.
class ImportCommandsTest : public ::testing::Test {
 protected:
  StateFixture f;
  // A sibling of the data directory, so that input files lie outside it and a cover found inside
  // it must have been copied there.
  fs::path dir() const { return f.data_dir().parent_path() / "in"; }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed call it
  // returns the error value, which the caller's comparisons then meet.
  ordered_json preview(const fs::path& p, const std::string& rule = "chapter") {
    auto r = f.call("import_split_preview", {{"path", p.string()}, {"rule", rule}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
  std::vector<Project> live_projects() { return load_projects(f.state->db, std::nullopt).value(); }
  std::vector<Project> deleted_projects() { return load_deleted_projects(f.state->db).value(); }
  // A query that yields no value gives -1, which cannot be mistaken for a count of zero.
  std::int64_t rows(const std::string& sql) {
    return f.state->db.with([&](db::Connection& c) { return c.query_i64(sql); }).value().value_or(-1);
  }
};

// How much of a file is text, read as the preview reads it: novels in every encoding are text; pictures and
// noise picked by mistake are not, whatever their name.
TEST_F(ImportCommandsTest, FilesThatAreMostlyNotTextAreToldApart) {
  // Repeatable noise. 131 shares no factor with 251, so the bytes run through the values 0 to 250
  // before repeating, starting 7, 138, 18, and include zeros and control codes.
  std::string noise(20000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 7) % 251);
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end. Eight signature bytes, four length bytes and the four letters make 16.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + noise.substr(0, 4000);
  // Six control characters spread over four copies of the novel, far below one in ten.
  std::string controls = kNovel;
  for (int i = 0; i < 3; ++i) controls += std::string("\x01\x02", 2) + kNovel;  // a few stray bytes
  struct Case {
    const char* name;
    std::string bytes;
    bool mostly_text;
  };
  // The names end in .txt even for pictures and noise, so the verdict has to come from the bytes.
  // The empty file has nothing odd in it and counts as text.
  const std::vector<Case> cases = {
      {"utf8.txt", kNovel, true},
      {"gb.txt", convert(kNovel, "GB18030"), true},
      {"u16.txt", "\xFF\xFE" + convert(kNovel, "UTF-16LE"), true},
      {"stray.txt", controls, true},
      {"empty.txt", "", true},
      {"noise.txt", noise, false},
      {"cover.png.txt", png, false},
      {"zeros.txt", std::string(5000, '\0'), false},
  };
  for (const auto& c : cases) {
    write(dir() / c.name, c.bytes);
    auto r = f.call("inspect_novel_file", {{"path", (dir() / c.name).string()}});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value.dump();
    EXPECT_EQ(r.value["mostly_text"], c.mostly_text) << c.name << ": " << r.value.dump();
    const auto chars = r.value["chars"].get<std::uint64_t>();
    const auto odd = r.value["odd_chars"].get<std::uint64_t>();
    EXPECT_LE(odd, chars) << c.name;
    // The verdict must agree with the reported counts: up to a tenth may be odd. With 200
    // characters, 20 odd ones are still text and 21 are not; 0 of 0 passes.
    EXPECT_EQ(odd * 10 <= chars, c.mostly_text) << c.name;
  }
  // A file that cannot be read is an error, not a file judged to be something other than text.
  auto missing = f.call("inspect_novel_file", {{"path", (dir() / "不存在.txt").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "IO_ERROR") << missing.value.dump();
}

TEST_F(ImportCommandsTest, EveryEncodingPreviewsAlike) {
  const fs::path utf8 = dir() / "utf8.txt";
  write(utf8, kNovel);
  write(dir() / "bom.txt", "\xEF\xBB\xBF" + kNovel);
  write(dir() / "gb.txt", convert(kNovel, "GB18030"));
  write(dir() / "u16.txt", "\xFF\xFE" + convert(kNovel, "UTF-16LE"));

  // The plain UTF-8 file sets the expected result, and the other encodings must match it in full,
  // titles and counts alike.
  const ordered_json want = preview(utf8);
  ASSERT_EQ(want.size(), 4u) << want.dump();
  // Text before the first heading becomes a chapter of its own titled 开头. Its count of 5 is four
  // ideographs and the full stop, so punctuation counts.
  EXPECT_EQ(want[0], (ordered_json{{"title", "开头"}, {"word_count", 5}}));
  EXPECT_EQ(want[1]["title"], "第一章 雪夜");
  // Counts 11 ideographs, 𠀀 among them as one, plus the colon, two quotation marks... and the
  // exclamation mark: 10 ideographs and 4 marks make 14.
  EXPECT_EQ(want[2], (ordered_json{{"title", "第2章 客栈"}, {"word_count", 14}}));
  EXPECT_EQ(want[3]["title"], "Chapter 3: Home");
  for (const char* name : {"bom.txt", "gb.txt", "u16.txt"}) EXPECT_EQ(preview(dir() / name), want) << name;

  // Legacy bytes: 0x80 is the euro sign, a lead byte cut off at the end one replacement character.
  write(dir() / "euro.txt", "\x80");
  // Under the markdown rule a text without headings takes its title from its own first line here,
  // which makes the decoded character visible in the preview.
  EXPECT_EQ(preview(dir() / "euro.txt", "markdown")[0]["title"], "€");
  write(dir() / "cut.txt", "a\x81");
  EXPECT_EQ(preview(dir() / "cut.txt", "markdown")[0]["title"], "a\uFFFD");

  auto missing =
      f.call("import_split_preview", {{"path", (dir() / "nope.txt").string()}, {"rule", "chapter"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "IO_ERROR");
  // The file exists and is readable, so the lookbehind in the custom pattern is what gets refused.
  // The check stops at the prefix because the rest is the regex engine's own description.
  auto bad =
      f.call("import_split_preview", {{"path", utf8.string()}, {"rule", "regex"}, {"custom", "(?<=x)第"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value["message"].get<std::string>().starts_with("参数无效: 正则无效: "))
      << bad.value.dump();
}

TEST_F(ImportCommandsTest, SplittingCasesThroughThePreview) {
  struct Case {
    const char* name;
    std::string text;
    std::string rule;
    std::vector<std::string> titles;
  };
  // In the blank-line case one empty line keeps 甲 and 乙 together, while two start a new chapter,
  // and the first line of a piece is its title. A volume line is a chapter even with nothing under
  // it, as 第二卷 云涌 at the end of its text shows. Where no heading matches, the whole text goes
  // under 开头.
  const std::vector<Case> cases = {
      {"ideographic indents",
       "\u3000\u3000第一章 开端\n内容\n\u3000第二章 再会\n内容",
       "chapter",
       {"第一章 开端", "第二章 再会"}},
      {"full-width digits after 第 are not headings", "第１章\n内容", "chapter", {"开头"}},
      {"full-width digits after Chapter are", "Chapter １\n内容", "chapter", {"Chapter １"}},
      {"volume lines are headings",
       "第一卷 风起\n第一章 初见\n内容\n第二卷 云涌\n",
       "chapter",
       {"第一卷 风起", "第一章 初见", "第二卷 云涌"}},
      {"a heading inside a sentence is not",
       "他说第三章很好\n第三章 真的\n",
       "chapter",
       {"开头", "第三章 真的"}},
      {"blank-line runs", "甲\n\n乙\n\n\n丙", "blank", {"甲", "丙"}},
      {"markdown drops the book title", "# 书名\n## 一\n正文一\n## 二\n正文二", "markdown", {"一", "二"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Files are numbered because the case names are sentences, not file names.
    const fs::path p = dir() / ("case" + std::to_string(i++) + ".txt");
    write(p, c.text);
    std::vector<std::string> titles;
    for (const auto& ch : preview(p, c.rule)) titles.push_back(ch["title"].get<std::string>());
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

TEST_F(ImportCommandsTest, ImportNovelStoresChaptersInOrderWithThePreviewsCounts) {
  const fs::path p = dir() / "雪夜.txt";
  write(p, convert(kNovel, "GB18030"));
  // Taken before the import from the same file, and used below as the expected titles, order and
  // counts.
  const ordered_json want = preview(p);

  auto r = f.call("import_novel", {{"title", " 雪夜 "}, {"path", p.string()}, {"rule", "chapter"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::int64_t id = r.value.get<std::int64_t>();
  auto project = load_project(f.state->db, id).value();
  ASSERT_TRUE(project);
  // The spaces around the title are stored as given; the title is not trimmed on the way in.
  EXPECT_EQ(project->title, " 雪夜 ");
  // A single import starts as 连载中, while a batch import marks its works 已完结.
  EXPECT_EQ(project->status, "连载中");
  EXPECT_EQ(project->genre, "");
  auto chapters = load_chapters(f.state->db, id).value();
  ASSERT_EQ(chapters.size(), want.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    EXPECT_EQ(chapters[i].order_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(chapters[i].title, want[i]["title"]);
    EXPECT_EQ(chapters[i].word_count, want[i]["word_count"].get<std::int64_t>());
    // Counts the stored content afresh, so the saved number must belong to the saved text and not
    // just repeat the preview.
    EXPECT_EQ(static_cast<std::uint64_t>(chapters[i].word_count), count_words(chapters[i].content));
  }
  // The stored text has neither the heading line nor the closing line break, and the four-byte
  // character survives the conversion from GB18030.
  EXPECT_EQ(chapters[2].content, "店小二道：“客官里面请！”𠀀");
}

TEST_F(ImportCommandsTest, ImportNovelLeavesTheConnectionsSettingsAsTheyWere) {
  // The import narrows the cache and holds back the log copy for its own commit only.
  auto setting = [&](const char* pragma) {
    return *f.state->db.with([&](db::Connection& c) { return c.query_i64(std::string("PRAGMA ") + pragma); });
  };
  // A negative cache_size is in KiB, so this asks for 4096 KiB. Because the test chose the value,
  // an import that reset the cache to SQLite's default would be noticed.
  ASSERT_TRUE(f.state->db.with([](db::Connection& c) { return c.exec("PRAGMA cache_size = -4096"); }));
  const auto checkpoint_before = setting("wal_autocheckpoint");
  const fs::path p = dir() / "雪夜.txt";
  write(p, convert(kNovel, "GB18030"));
  auto r = f.call("import_novel", {{"title", "雪夜"}, {"path", p.string()}, {"rule", "chapter"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(setting("cache_size"), -4096);
  EXPECT_EQ(setting("wal_autocheckpoint"), checkpoint_before);
}

TEST_F(ImportCommandsTest, ImportNovelRefusals) {
  // One line holds an ideographic space and another a tab, so blank has to mean more than an empty
  // line or ASCII spaces.
  write(dir() / "blank.txt", "\n   \n\u3000\n\t\n");
  struct Case {
    const char* name;
    ordered_json args;
    std::string message;
  };
  // In the first case neither the title nor the path is usable; the message about the title shows
  // that it is checked before the file is opened.
  const std::vector<Case> cases = {
      {"blank title before the file",
       {{"title", "  "}, {"path", "/nope"}, {"rule", "chapter"}},
       "参数无效: 书名不能为空"},
      {"blank-only file, blank rule",
       {{"title", "a"}, {"path", (dir() / "blank.txt").string()}, {"rule", "blank"}},
       "参数无效: 未能切分出任何章节"},
      {"blank-only file, chapter rule",
       {{"title", "a"}, {"path", (dir() / "blank.txt").string()}, {"rule", "chapter"}},
       "参数无效: 未能切分出任何章节"},
  };
  for (const auto& c : cases) {
    auto r = f.call("import_novel", c.args);
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value["code"], "INVALID_INPUT") << c.name;
    EXPECT_EQ(r.value["message"], c.message) << c.name;
  }
  // Looks in both lists, since a project created and then deleted again would still show up among
  // the deleted ones.
  EXPECT_TRUE(live_projects().empty());
  EXPECT_TRUE(deleted_projects().empty());

  // The Markdown rule makes one empty chapter of the same file.
  auto md = f.call(
      "import_novel",
      {{"title", "a"}, {"genre", "武侠"}, {"path", (dir() / "blank.txt").string()}, {"rule", "markdown"}});
  ASSERT_TRUE(md.ok) << md.value.dump();
  auto chapters = load_chapters(f.state->db, md.value.get<std::int64_t>()).value();
  ASSERT_EQ(chapters.size(), 1u);
  // With no heading and no text to take a title from, the chapter is called 正文.
  EXPECT_EQ(chapters[0].title, "正文");
  EXPECT_EQ(chapters[0].word_count, 0);
}

TEST_F(ImportCommandsTest, AWorkThatFailsHalfWayLeavesNoTrace) {
  // The third chapter cannot be written.
  auto made = f.state->db.with([](db::Connection& c) {
    // RAISE(ABORT) undoes the failing INSERT alone and leaves earlier changes of the transaction
    // in place. The project and the first two chapters therefore vanish just when the import
    // itself rolls back.
    return c.exec(
        "CREATE TRIGGER refuse_chapter BEFORE INSERT ON chapter WHEN NEW.title = '第三章 坏' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(made.has_value());
  const std::string text = "第一章 a\nx\n第二章 b\ny\n第三章 坏\nz\n";
  write(dir() / "bad.txt", text);
  write(dir() / "good.md", "第一章 好\n内容\n");

  auto r = f.call("import_novel",
                  {{"title", "坏书"}, {"path", (dir() / "bad.txt").string()}, {"rule", "chapter"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "DATABASE_ERROR");
  // The work and its chapters are one transaction: nothing of it is left, live or in the recycle bin.
  EXPECT_TRUE(live_projects().empty());
  EXPECT_TRUE(deleted_projects().empty());
  // Counts rows directly, which would also find chapters whose project is gone.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM chapter"), 0);

  // The failing work stands between two good ones, so the batch must carry on after it and keep
  // what came before it. The same source may appear twice and makes two works. Without a title the
  // file name serves, giving "good".
  auto batch =
      f.call("batch_import", {{"req",
                               {{"rule", "chapter"},
                                {"items",
                                 {{{"source", (dir() / "good.md").string()}},
                                  {{"source", (dir() / "bad.txt").string()}, {"title", "坏"}},
                                  {{"source", (dir() / "good.md").string()}, {"title", "又一部"}}}}}}});
  ASSERT_TRUE(batch.ok) << batch.value.dump();
  ASSERT_EQ(batch.value["created"].size(), 2u);
  EXPECT_EQ(batch.value["created"][0]["title"], "good");
  EXPECT_EQ(batch.value["created"][1]["title"], "又一部");
  ASSERT_EQ(batch.value["failed"].size(), 1u);
  // A failed item reports the title from the request, here 坏, so the caller can tell which one it
  // was.
  EXPECT_EQ(batch.value["failed"][0]["title"], "坏");
  EXPECT_TRUE(batch.value["failed"][0]["error"].get<std::string>().starts_with("数据库错误: "));
  EXPECT_EQ(live_projects().size(), 2u);
  EXPECT_TRUE(deleted_projects().empty());
  // One chapter from each of the two good works; the two chapters written for the bad one before
  // the refusal are gone again.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM chapter"), 2);
}

// The second character has a role but no name, and the traits are separated by a full-width comma.
// The cover path is relative. The tests below depend on these details.
const std::string kFrontMatterNovel =
    "---\n"
    "title: 雪夜行\n"
    "genre: 武侠\n"
    "summary: 一场大雪\n"
    "cover: covers/snow.png\n"
    "characters:\n"
    "  - name: 张三\n"
    "    role: 主角\n"
    "    traits: 勇敢，善良\n"
    "  - role: 无名氏\n"
    "worldbuilding:\n"
    "  - category: 门派\n"
    "    term: 青城派\n"
    "    description: 以剑法闻名\n"
    "timeline:\n"
    "  - time_label: 元年冬\n"
    "    event: 张三下山\n"
    "---\n"
    "\n"
    "## 第一章 下山\n"
    "雪很大。\n"
    "## 第二章 遇敌\n"
    "风更大。\n";

TEST_F(ImportCommandsTest, BatchImportOfAMarkdownFileWithFrontMatter) {
  const fs::path p = dir() / "雪夜.md";
  write(p, kFrontMatterNovel);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "snow";
  // Written under the novel's own folder, because the front matter names the cover relative to the
  // Markdown file.
  write(dir() / "covers/snow.png", png);

  // In these initialisers a single value in braces becomes a JSON array of one element, so paths
  // is a list here.
  auto pv = f.call("batch_import_preview", {{"paths", {p.string()}}, {"mode", "file"}, {"rule", "markdown"}});
  ASSERT_TRUE(pv.ok) << pv.value.dump();
  ASSERT_EQ(pv.value.size(), 1u);
  const auto& unit = pv.value[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : unit.items()) keys.push_back(k);
  // ordered_json keeps keys in the order they were added, so this fixes the order of the fields as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "suggested_title", "meta", "chapters",
                                            "has_front_matter", "warning"}));
  EXPECT_EQ(unit["suggested_title"], "雪夜行");
  EXPECT_EQ(unit["has_front_matter"], true);
  EXPECT_EQ(unit["warning"], "");
  // The preview still shows both characters. The import further down reports 1, since the entry
  // without a name is not stored.
  EXPECT_EQ(unit["meta"]["characters"].size(), 2u);
  EXPECT_EQ(unit["meta"]["characters"][0]["traits"], (ordered_json{"勇敢", "善良"}));
  // 雪很大。 is three ideographs and a full stop, hence 4.
  EXPECT_EQ(unit["chapters"], (ordered_json{{{"title", "第一章 下山"}, {"word_count", 4}},
                                            {{"title", "第二章 遇敌"}, {"word_count", 4}}}));

  // Around the source, the innermost braces are the key and its value, the next pair the object,
  // and the outer pair the array of items.
  auto r = f.call("batch_import",
                  {{"req", {{"mode", "file"}, {"rule", "markdown"}, {"items", {{{"source", p.string()}}}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value["failed"].size(), 0u) << r.value.dump();
  ASSERT_EQ(r.value["created"].size(), 1u);
  const auto& one = r.value["created"][0];
  EXPECT_EQ(one["source"], p.string());
  EXPECT_EQ(one["title"], "雪夜行");
  EXPECT_EQ(one["chapters"], 2);
  EXPECT_EQ(one["characters"], 1);
  EXPECT_EQ(one["worldbuilding"], 1);
  EXPECT_EQ(one["timeline"], 1);

  auto project = load_project(f.state->db, one["project_id"].get<std::int64_t>()).value();
  ASSERT_TRUE(project);
  EXPECT_EQ(project->status, "已完结");
  EXPECT_EQ(project->genre, "武侠");
  EXPECT_EQ(project->summary, "一场大雪");
  // The picture beside the novel is copied in like a picked cover.
  ASSERT_TRUE(project->cover_path);
  // The stored path is relative to the data directory and begins with the project's id, so covers
  // of different projects do not collide.
  EXPECT_TRUE(project->cover_path->starts_with("project_covers/" + std::to_string(project->id) + "_"));
  EXPECT_TRUE(project->cover_path->ends_with(".png"));
  std::ifstream copied(f.data_dir() / *project->cover_path, std::ios::binary);
  // Compares the bytes, so the cover must be copied unchanged and not re-encoded. The content
  // after the signature is not a real picture.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), png);
  auto chapters = load_chapters(f.state->db, project->id).value();
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[1].order_index, 1);
  EXPECT_EQ(chapters[1].content, "风更大。");
}

TEST_F(ImportCommandsTest, MalformedFrontMatterIsAWarningInThePreviewAndAFailureOnImport) {
  const fs::path p = dir() / "坏.md";
  // The bracket opens a YAML list that is not closed before the block ends, so the parser fails.
  write(p, "---\ntitle: [未闭合\n---\n## 一\n正文\n");

  auto pv = f.call("batch_import_preview", {{"paths", {p.string()}}, {"mode", "file"}, {"rule", "markdown"}});
  ASSERT_TRUE(pv.ok) << pv.value.dump();
  const auto& unit = pv.value[0];
  EXPECT_TRUE(unit["warning"].get<std::string>().starts_with(
      "front-matter 已忽略：参数无效: front-matter YAML 解析失败: "))
      << unit["warning"];
  EXPECT_EQ(unit["meta"], nullptr);
  EXPECT_EQ(unit["has_front_matter"], false);
  // With the front matter ignored, the suggestion falls back to the file name without its
  // extension.
  EXPECT_EQ(unit["suggested_title"], "坏");
  EXPECT_FALSE(unit["chapters"].empty());  // cut from the whole text

  auto r = f.call("batch_import", {{"req", {{"rule", "markdown"}, {"items", {{{"source", p.string()}}}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value["created"].empty());
  ASSERT_EQ(r.value["failed"].size(), 1u);
  // The request gave no title and the one in the front matter could not be read, so the failure is
  // identified by its source alone and the title stays empty.
  EXPECT_EQ(r.value["failed"][0]["title"], "");
  EXPECT_TRUE(
      r.value["failed"][0]["error"].get<std::string>().starts_with("参数无效: front-matter YAML 解析失败: "));
  EXPECT_TRUE(live_projects().empty());
  EXPECT_TRUE(deleted_projects().empty());
}

// A front-matter block far beyond what any writer keeps (10 MB of YAML) is never parsed: the preview warns,
// and the novel imports whole as text. In a work folder such a meta file is a meta error.
TEST_F(ImportCommandsTest, AFrontMatterTooLargeToReadIsAWarningAndTheNovelImportsAsText) {
  // A line is 9 bytes, since the two ideographs take 3 each, so reaching 10 MiB (10485760 bytes)
  // takes 1165085 lines.
  std::string block;
  while (block.size() < (10u << 20)) block += "- 一项\n";
  const fs::path p = dir() / "巨.md";
  write(p, "---\n" + block + "---\n## 一\n正文\n## 二\n又一段\n");

  auto pv = f.call("batch_import_preview", {{"paths", {p.string()}}, {"mode", "file"}, {"rule", "markdown"}});
  // Failure output is cut to 500 characters because the answer may carry a great deal of text.
  ASSERT_TRUE(pv.ok) << pv.value.dump().substr(0, 500);
  const auto& unit = pv.value[0];
  const std::string warning = unit["warning"].get<std::string>();
  EXPECT_TRUE(warning.starts_with("front-matter 已忽略：front-matter 过大（")) << warning;
  EXPECT_EQ(unit["meta"], nullptr);
  EXPECT_EQ(unit["has_front_matter"], false);
  EXPECT_EQ(unit["suggested_title"], "巨");
  // The two headings give at least two chapters. The exact number is left open, as the block's
  // text may form another, but the import below must produce the same one.
  const std::size_t pieces = unit["chapters"].size();
  EXPECT_GE(pieces, 2u);

  auto r = f.call("batch_import", {{"req", {{"rule", "markdown"}, {"items", {{{"source", p.string()}}}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 500);
  ASSERT_EQ(r.value["created"].size(), 1u) << r.value["failed"].dump();
  EXPECT_EQ(r.value["created"][0]["title"], "巨");
  EXPECT_EQ(r.value["created"][0]["chapters"], pieces);
  EXPECT_EQ(r.value["created"][0]["characters"], 0);
  const auto chapters =
      load_chapters(f.state->db, r.value["created"][0]["project_id"].get<std::int64_t>()).value();
  std::size_t words = 0;
  for (const auto& c : chapters) words += static_cast<std::size_t>(c.word_count);
  // At 9 bytes a line, a quarter of the size is 2.25 for each line. The two ideographs alone would
  // fall short of that, so the dashes must be in the count as well.
  EXPECT_GT(words, block.size() / 4);  // the block's text is in the work

  // The two folders hold the oversized block in the two forms of meta file, Markdown and plain
  // YAML, whose warnings differ in the file name and in what is called too large.
  write(dir() / "folders" / "甲" / "_meta.md", "---\n" + block + "---\n");
  write(dir() / "folders" / "甲" / "1.md", "# 一\n甲");
  write(dir() / "folders" / "乙" / "meta.yaml", block);
  write(dir() / "folders" / "乙" / "1.md", "# 一\n乙");
  auto folders =
      f.call("batch_import_preview",
             {{"paths", {(dir() / "folders").string()}}, {"mode", "folder"}, {"rule", "markdown"}});
  ASSERT_TRUE(folders.ok) << folders.value.dump().substr(0, 500);
  ASSERT_EQ(folders.value.size(), 2u);
  // 乙 (U+4E59) sorts before 甲 (U+7532).
  EXPECT_TRUE(folders.value[0]["warning"].get<std::string>().starts_with(
      "元数据解析失败：参数无效: meta.yaml 解析失败: YAML 过大（"))
      << folders.value[0]["warning"];
  EXPECT_TRUE(folders.value[1]["warning"].get<std::string>().starts_with(
      "元数据解析失败：参数无效: _meta.md 解析失败: front-matter 过大（"))
      << folders.value[1]["warning"];
}

TEST_F(ImportCommandsTest, BatchPreviewWarningsAndFolderMode) {
  // An empty file that exists, set against the path nope.md further down, which does not: the two
  // must give different warnings.
  write(dir() / "missing-dir-file.txt", "");
  const fs::path root = dir() / "works";
  write(root / "b" / "1.md", "# 一\n甲");
  write(root / "a" / "meta.yaml", "title: 甲书\ncharacters:\n  - name: 甲\n");
  write(root / "a" / "2.md", "# 二\n乙乙");
  // Names are ordered as text, not as numbers, so 10.md comes before 2.md and 十 is the first
  // chapter in the preview.
  write(root / "a" / "10.md", "# 十\n丙");
  write(root / "c" / "meta.md", "---\ntitle: c\n---\n");  // only a meta file: not a work
  // Valid YAML, but a list where a set of named fields is expected. The work is still listed, with
  // a warning.
  write(root / "d" / "meta.yaml", "- x\n");
  write(root / "d" / "1.md", "x");

  // The mode may also be given as an object with the variant's name as its key and null as its
  // value, meaning the same as "folder". The folder that does not exist adds no entry and does not
  // fail the call.
  auto pv = f.call(
      "batch_import_preview",
      {{"paths", {root.string(), (dir() / "nope").string()}}, {"mode", {{"folder", nullptr}}}, {"rule", ""}});
  ASSERT_TRUE(pv.ok) << pv.value.dump();
  // Works a, b and d, in name order.
  ASSERT_EQ(pv.value.size(), 3u) << pv.value.dump();
  EXPECT_EQ(pv.value[0]["source"], (root / "a").string());
  EXPECT_EQ(pv.value[0]["suggested_title"], "甲书");
  EXPECT_EQ(pv.value[0]["chapters"],
            (ordered_json{{{"title", "十"}, {"word_count", 1}}, {{"title", "二"}, {"word_count", 2}}}));
  EXPECT_EQ(pv.value[1]["suggested_title"], "b");
  EXPECT_EQ(pv.value[1]["meta"], nullptr);
  EXPECT_TRUE(pv.value[2]["warning"].get<std::string>().starts_with(
      "元数据解析失败：参数无效: meta.yaml 解析失败: "));

  auto file_pv = f.call("batch_import_preview",
                        {{"paths", {(dir() / "nope.md").string(), (dir() / "missing-dir-file.txt").string()}},
                         {"mode", "file"},
                         {"rule", "blank"}});
  ASSERT_TRUE(file_pv.ok);
  // In file mode a path that cannot be read keeps its place in the list and carries the reason as
  // its warning.
  EXPECT_TRUE(file_pv.value[0]["warning"].get<std::string>().starts_with("读取失败: IO 错误: "));
  EXPECT_EQ(file_pv.value[1]["warning"], "未能切分出章节");

  // The rule is left out, which is allowed; giving it as null is refused in the cases below.
  auto imp = f.call("batch_import",
                    {{"req", {{"mode", "folder"}, {"items", {{{"source", (root / "a").string()}}}}}}});
  ASSERT_TRUE(imp.ok) << imp.value.dump();
  ASSERT_EQ(imp.value["created"].size(), 1u) << imp.value.dump();
  EXPECT_EQ(imp.value["created"][0]["chapters"], 2);
  EXPECT_EQ(imp.value["created"][0]["characters"], 1);

  struct Bad {
    const char* name;
    std::string command;
    ordered_json args;
  };
  // Omitting an optional field differs from giving null: a null rule or title is refused, though
  // both may be absent. A source is required for an item, and items for the request, while an
  // empty list is accepted.
  const std::vector<Bad> bad = {
      {"unknown mode",
       "batch_import_preview",
       {{"paths", ordered_json::array()}, {"mode", "dir"}, {"rule", ""}}},
      {"no items", "batch_import", {{"req", {{"mode", "file"}}}}},
      {"null rule", "batch_import", {{"req", {{"rule", nullptr}, {"items", ordered_json::array()}}}}},
      {"null title", "batch_import", {{"req", {{"items", {{{"source", "x"}, {"title", nullptr}}}}}}}},
      {"item without source", "batch_import", {{"req", {{"items", {{{"title", "x"}}}}}}}},
  };
  for (const auto& b : bad) {
    auto r = f.call(b.command, b.args);
    ASSERT_FALSE(r.ok) << b.name;
    // A request of the wrong shape is answered with a plain string before the command runs, not
    // with an object holding code and message.
    ASSERT_TRUE(r.value.is_string()) << b.name << r.value.dump();
    EXPECT_TRUE(r.value.get<std::string>().starts_with("invalid args `")) << r.value;
  }
  auto empty = f.call("batch_import", {{"req", {{"items", ordered_json::array()}}}});
  EXPECT_EQ(empty.value,
            (ordered_json{{"created", ordered_json::array()}, {"failed", ordered_json::array()}}));
}

}  // namespace
}  // namespace tz
