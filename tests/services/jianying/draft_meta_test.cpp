/*
 * Checks the JSON a draft is described by, once as a file in the draft's own folder and once as an
 * entry in the editor's index, and then how registration edits that index on disk. The index tests
 * share a fixture that points XDG_DATA_HOME into a temporary folder, since registration takes no
 * path and finds the index through the environment. A test sets the index text, or leaves the file
 * out, before it registers, and judges the result by the bytes on disk and the captured warnings.
 */
#include "services/jianying/draft_meta.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/warn_log.hpp"

namespace tz::jianying {
namespace {

using tz::testing::ScopedEnv;
using tz::testing::TempDir;
using tz::testing::WarnLog;

// Bytes come back unchanged, NULs and line ends included. A file that cannot be opened gives an
// empty string instead of an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder is root / name, so two calls with the same root and name but different ids describe
// the same draft folder.
DraftMeta meta_in(const std::filesystem::path& root, const std::string& name, const std::string& id) {
  return {root / name, root, name, id, 6000000};
}

TEST(DraftMeta, DescriptionFile) {
  TempDir tmp;
  const auto root = tmp.path() / "drafts";
  // On Linux a backslash is an ordinary file name character, so this makes one folder named a\b,
  // not two levels. The JSON still has to name it with a forward slash.
  DraftMeta m{root / "a\\b", root, "第一章", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 9500000};
  std::filesystem::create_directories(m.folder);
  ASSERT_TRUE(write_jianying_meta_info(m));
  const std::string text = read_file(m.folder / "draft_meta_info.json");
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_TRUE(text.starts_with("{\n  \"cloud_package_completed_time\": \"\",\n"));
  const auto j = DraftJson::parse(text);
  EXPECT_EQ(j.size(), 31u);
  EXPECT_EQ(j["draft_fold_path"], (root / "a/b").string());  // backslashes turned
  EXPECT_EQ(j["draft_root_path"], root.string());
  EXPECT_EQ(j["draft_is_from_deeplink"], "false");
  EXPECT_EQ(
      j["draft_materials"].dump(),
      R"([{"type":0,"value":[]},{"type":1,"value":[]},{"type":2,"value":[]},{"type":3,"value":[]},{"type":6,"value":[]},{"type":7,"value":[]},{"type":8,"value":[]}])");
  EXPECT_EQ(j["tm_duration"], 9500000);
  EXPECT_EQ(j["draft_enterprise_info"].size(), 4u);
}

TEST(DraftMeta, RegistrationEntry) {
  const auto e = draft_registration_json({"/r/x", "/r", "x", "ID", 5}, 1765900000123456);
  EXPECT_EQ(e.size(), 37u);
  EXPECT_EQ(e["draft_cover"], "/r/x/draft_cover.jpg");
  EXPECT_EQ(e["draft_json_file"], "/r/x/draft_content.json");
  EXPECT_EQ(e["tm_draft_create"], e["tm_draft_modified"]);
  // All 16 digits of 1765900000123456 must survive as a plain integer; whole seconds would leave
  // 10.
  EXPECT_EQ(e["tm_draft_create"].dump().size(), 16u);
  EXPECT_EQ(e["draft_new_version"], "164.0.0");
  EXPECT_EQ(e["tm_draft_cloud_entry_id"], -1);
}

// The editor's index below a user data folder of the test's own.
class Registration : public ::testing::Test {
 protected:
  // tmp_ is declared before xdg_, so the folder exists when the variable is set and outlives it on
  // teardown. Members are built in declaration order, so swapping them would use tmp_ before it is
  // constructed.
  Registration() : xdg_("XDG_DATA_HOME", tmp_.path().c_str()) {}
  std::filesystem::path index() const {
    return tmp_.path() / "JianyingPro/User Data/Projects/com.lveditor.draft/root_meta_info.json";
  }
  void write_index(const std::string& text) {
    std::filesystem::create_directories(index().parent_path());
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before registration reads it.
    std::ofstream(index()) << text;
  }
  DraftJson read_index() const { return DraftJson::parse(read_file(index())); }
  // Files beside the index: a refused registration leaves no temporary file.
  std::size_t read_index_count() const {
    std::size_t n = 0;
    // The comparison adds 1 for an entry that is not the index itself and 0 for the index.
    for (const auto& e : std::filesystem::directory_iterator(index().parent_path())) n += e.path() != index();
    return n;
  }

  TempDir tmp_;
  ScopedEnv xdg_;
  WarnLog log_{"tessaly_zoriv_lib::services::jianying"};
};

TEST_F(Registration, WithoutAnIndexNothingIsCreated) {
  register_jianying_draft(meta_in("/r", "x", "ID1"));
  EXPECT_FALSE(std::filesystem::exists(index()));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Registration, TheNewEntryGoesFirstAndReplacesItsOwnFolder) {
  write_index(
      R"({"all_draft_store":[{"draft_fold_path":"/r/other1","keep":1},{"draft_fold_path":"/r/other2"}],)"
      R"("root_path":"/r","z":[1,2]})");
  ::chmod(index().c_str(), 0640);
  struct stat before {};
  ::stat(index().c_str(), &before);

  register_jianying_draft(meta_in("/r", "x", "ID1"));
  auto j = read_index();
  ASSERT_EQ(j["all_draft_store"].size(), 3u);
  EXPECT_EQ(j["all_draft_store"][0]["draft_id"], "ID1");
  EXPECT_EQ(j["all_draft_store"][0].size(), 37u);
  EXPECT_EQ(j["all_draft_store"][1]["draft_fold_path"], "/r/other1");
  EXPECT_EQ(j["all_draft_store"][1]["keep"], 1);
  EXPECT_EQ(j["all_draft_store"][2]["draft_fold_path"], "/r/other2");
  EXPECT_EQ(j["root_path"], "/r");
  EXPECT_EQ(j["z"].dump(), "[1,2]");
  struct stat after {};
  ::stat(index().c_str(), &after);
  // Old and new file exist side by side until the rename, so their inode numbers must differ;
  // writing in place would keep the number.
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced by rename, not rewritten in place
  // A newly created file gets its mode from the umask, so 0640 here means the old file's mode was
  // carried over.
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  register_jianying_draft(meta_in("/r", "x", "ID2"));
  j = read_index();
  // Still 3, not 4: /r/x is already listed, so its ID1 entry goes and the ID2 entry takes the
  // front. The folder decides what is the same draft, not the id.
  ASSERT_EQ(j["all_draft_store"].size(), 3u);
  EXPECT_EQ(j["all_draft_store"][0]["draft_id"], "ID2");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Registration, MissingStoreOrNullTopLevelGainsTheStore) {
  write_index(R"({"other":true})");
  register_jianying_draft(meta_in("/r", "x", "ID1"));
  auto j = read_index();
  EXPECT_EQ(j["other"], true);
  EXPECT_EQ(j["all_draft_store"].size(), 1u);

  // A top-level null counts as an empty object, unlike a top-level array, which is refused.
  write_index("null");
  register_jianying_draft(meta_in("/r", "x", "ID1"));
  j = read_index();
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(j["all_draft_store"].size(), 1u);
  EXPECT_FALSE(read_file(index()).ends_with("\n"));
}

TEST_F(Registration, AnUnusableIndexIsLeftByteForByteWithOneWarning) {
  // nest(2) gives [[]]: well-formed JSON, so only its depth can be the trouble.
  const auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The text with a NUL needs its explicit length, as a plain literal would end at the NUL. Its
  // object takes 22 bytes, so 24 keeps the NUL and the first letter after it.
  for (const std::string& text :
       {std::string("{\"all_draft_store\": [ broken"), std::string("[1,2,3]"),
        // Made to hurt the reader: nesting far past any index, and bytes after the value.
        "{\"all_draft_store\":[],\"x\":" + nest(100000) + "}", "{\"all_draft_store\":" + nest(20000) + "}",
        std::string("{\"all_draft_store\":[]}\0junk", 24), std::string("{\"all_draft_store\":[]} {}")}) {
    write_index(text);
    // A log made anew for each text keeps the count below to the warnings of this one
    // registration.
    WarnLog log("tessaly_zoriv_lib::services::jianying");
    register_jianying_draft(meta_in("/r", "x", "ID1"));
    EXPECT_EQ(read_file(index()), text);
    EXPECT_EQ(read_index_count(), 0u);
    const auto lines = log.lines();
    // This has to be an ASSERT: with no line captured, lines[0] below would read past the end.
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(
        lines[0].starts_with("[剪映草稿] root_meta 注册失败（不影响使用，剪映扫描会兜底）: JSON 解析错误: "))
        << lines[0];
  }
}

// The editor's bytes stay as it wrote them: only our entry is added (and an earlier one of the same folder
// taken out), so a large or deep index does not grow by more than the entry.
TEST_F(Registration, OnlyOurEntryChangesWhateverTheIndexHolds) {
  // 120 arrays inside each other, 481 bytes on one line. Printing them again with indentation
  // would make them many times larger, which the size limit below would catch.
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += "[1,";
  deep += "2" + std::string(120, ']');
  std::string others;
  // An entry takes 526 or 527 bytes, so the loop stops after 76 of them, just past 40000. Each
  // begins with its own comma, so the text can follow any first entry directly.
  for (int i = 0; others.size() < 40000; ++i) {
    others += ",\n    {\"draft_fold_path\": \"/r/o" + std::to_string(i) + "\", \"extra\": " + deep + "}";
  }
  const std::string head = "{\n  \"all_draft_store\": [\n    ";
  // The raw string keeps the backslashes, and \/ is JSON for a plain slash. The folder must
  // therefore be compared after decoding; a search for the bytes /r/x would miss this entry.
  const std::string own = R"({"draft_fold_path": "\/r\/x", "old": true})";  // our folder, written with escapes
  const std::string tail = "\n  ],\n  \"z\": {\"b\": 1, \"a\": [3,2]}\n}";
  const std::string text = head + own + others + tail;
  write_index(text);

  register_jianying_draft(meta_in("/r", "x", "ID1"));
  const std::string after = read_file(index());
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_LT(after.size(), text.size() + 2048);
  EXPECT_TRUE(after.starts_with(head + "{\n      \"cloud_draft_cover\": false,")) << after.substr(0, 200);
  EXPECT_TRUE(after.ends_with(others + tail));  // the others' bytes, the old entry of our folder gone
  const auto j = read_index();
  ASSERT_EQ(j["all_draft_store"][0]["draft_id"], "ID1");
  // Each of the other entries holds exactly one opening brace, as the deep value is made of arrays
  // only, so counting braces counts entries.
  EXPECT_EQ(j["all_draft_store"].size(), 1 + static_cast<std::size_t>(std::count(others.begin(), others.end(), '{')));

  // A link to the index is updated at its target and stays a link.
  const auto real = index().parent_path() / "elsewhere.json";
  std::filesystem::rename(index(), real);
  // The target is a bare file name, which is resolved from the link's own folder. A rename onto
  // the link's path would replace the link and leave the real file with the old entry.
  std::filesystem::create_symlink(real.filename(), index());
  register_jianying_draft(meta_in("/r", "y", "ID2"));
  EXPECT_TRUE(std::filesystem::is_symlink(index()));
  EXPECT_EQ(DraftJson::parse(read_file(real))["all_draft_store"][0]["draft_id"], "ID2");
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace tz::jianying
