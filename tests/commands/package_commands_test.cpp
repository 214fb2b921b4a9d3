// The three file commands through the dispatcher: argument reading, replies and error codes.
#include <gtest/gtest.h>

#include <fstream>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz::testing {
namespace {

// Binary mode keeps line endings as written, so the exact text comparisons hold on every platform.
// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackageCommands : public ::testing::Test {
 protected:
  StateFixture fx;
  // Puts files next to the data directory, not inside it.
  std::filesystem::path out(const std::string& name) { return fx.data_dir().parent_path() / name; }
  // Inserts one work with a single chapter and returns its id. The text carries bold marks for the
  // export options to act on, and the 2 passed along matches the two characters of 正文.
  std::int64_t work() {
    ProjectInput p;
    p.title = "命令";
    const auto id = *insert_project(fx.state->db, p);
    ChapterInput c;
    c.project_id = id;
    c.title = "开头";
    c.content = "**正文**";
    // EXPECT is needed here, since a gtest ASSERT returns void and would not compile in a function
    // that returns a value.
    EXPECT_TRUE(insert_chapter(fx.state->db, c, 2));
    return id;
  }
};

TEST_F(PackageCommands, ExportAndImportAPackage) {
  const auto id = work();
  auto e = fx.call("export_project_package",
                   {{"projectId", id}, {"dest", out("p.zip").string()}, {"includeMedia", true}});
  ASSERT_TRUE(e.ok) << e.value.dump();
  EXPECT_TRUE(e.value.is_null());

  auto i = fx.call("import_project_package", {{"src", out("p.zip").string()}});
  ASSERT_TRUE(i.ok) << i.value.dump();
  const auto& v = i.value;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "title", "chapters", "characters", "worldbuilding",
                                            "timeline", "shots", "media"}));
  EXPECT_EQ(v["title"], "命令");
  EXPECT_EQ(v["chapters"], 1);
  // The original work is still in this state, so the import must create a second one under a new
  // id.
  EXPECT_NE(v["project_id"], id);
}

TEST_F(PackageCommands, ErrorsReplyWithTheirCodes) {
  auto missing = fx.call("export_project_package",
                         {{"projectId", 777}, {"dest", out("p.zip").string()}, {"includeMedia", false}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "NOT_FOUND");
  EXPECT_EQ(missing.value["message"], "未找到: 作品 '777' 不存在");

  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // import opens it.
  std::ofstream(out("t.zip")) << "text";
  auto bad = fx.call("import_project_package", {{"src", out("t.zip").string()}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["code"], "INVALID_INPUT");

  // includeMedia has no default: leaving it out fails the call.
  auto no_arg = fx.call("export_project_package", {{"projectId", 1}, {"dest", "x"}});
  ASSERT_FALSE(no_arg.ok);
}

TEST_F(PackageCommands, ExportNovelReadsItsOptions) {
  const auto id = work();
  // The unknown key x must be ignored, not refused.
  auto r = fx.call("export_novel",
                   {{"projectId", id},
                    {"format", "txt"},
                    {"dest", out("n.txt").string()},
                    {"options", {{"strip_ai_marks", true}, {"append_word_count", true}, {"x", 1}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // strip_ai_marks turns **正文** into 正文, and append_word_count adds the closing line with the
  // count of 2.
  EXPECT_EQ(slurp(out("n.txt")), "开头\n\n正文\n\n（本章 2 字）\n\n");

  // Null for the whole options argument is accepted and leaves both changes off, so the asterisks
  // stay and no count is added.
  auto plain =
      fx.call("export_novel",
              {{"projectId", id}, {"format", "txt"}, {"dest", out("p.txt").string()}, {"options", nullptr}});
  ASSERT_TRUE(plain.ok) << plain.value.dump();
  EXPECT_EQ(slurp(out("p.txt")), "开头\n\n**正文**\n\n");

  // A present option must be a boolean; null is not "absent" here.
  for (const nlohmann::ordered_json& options : {nlohmann::ordered_json{{"strip_ai_marks", "yes"}},
                                                nlohmann::ordered_json{{"normalize_titles", nullptr}}}) {
    auto wrong = fx.call(
        "export_novel",
        {{"projectId", id}, {"format", "txt"}, {"dest", out("w.txt").string()}, {"options", options}});
    ASSERT_FALSE(wrong.ok) << options.dump();
    // The error has to mention the options argument, and a refused export must leave no output
    // file behind.
    EXPECT_NE(wrong.value.dump().find("options"), std::string::npos) << wrong.value.dump();
    EXPECT_FALSE(std::filesystem::exists(out("w.txt")));
  }
}

}  // namespace
}  // namespace tz::testing
