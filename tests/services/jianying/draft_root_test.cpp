/*
 * Checks where the drafts folder is looked for and which place wins. The order is the environment
 * variable, the stored setting, the editor's index, drive-letter folders and last the default
 * below the home folder; a place that gives no usable folder is passed over for the next. The
 * fixture clears or redirects all of these, so a test sets up only the places it needs and then
 * resolves once or more.
 */
#include "services/jianying/draft_root.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "database/config_store.hpp"
#include "support/scoped_env.hpp"
#include "support/test_state.hpp"

namespace tz::jianying {
namespace {

using tz::testing::ScopedEnv;
using tz::testing::StateFixture;
using tz::testing::TempDir;

// A home and user data folder of the test's own; no variable or setting set.
class DraftRoot : public ::testing::Test {
 protected:
  // The initialisers lean on the declaration order of the members: home_ needs tmp_, and home_env_
  // needs home_.
  DraftRoot()
      : home_(tmp_.path() / "home"),
        xdg_("XDG_DATA_HOME", nullptr),
        home_env_("HOME", home_.c_str()),
        drafts_env_(kDraftsDirEnv, nullptr) {
    std::filesystem::create_directories(home_);
    cwd_ = std::filesystem::current_path();
    // On Linux E: is an ordinary folder name, so a path such as E:/x is relative and depends on
    // the working directory.
    std::filesystem::current_path(tmp_.path());  // drive-letter folders are looked for here
  }
  // The destructor body runs before the members are destroyed, so the process has left the
  // temporary folder by the time it is removed.
  ~DraftRoot() override { std::filesystem::current_path(cwd_); }

  std::filesystem::path folder(const std::string& name) {
    const auto p = tmp_.path() / name;
    std::filesystem::create_directories(p);
    return p;
  }
  std::filesystem::path default_root() const {
    return home_ / ".local/share/JianyingPro/User Data/Projects/com.lveditor.draft";
  }
  void write_index(const std::string& text) {
    std::filesystem::create_directories(default_root());
    std::ofstream(default_root() / "root_meta_info.json") << text;
  }
  Result<std::filesystem::path> resolve() { return resolve_jianying_draft_root(fx_.state->db); }

  StateFixture fx_;
  TempDir tmp_;
  std::filesystem::path home_;
  ScopedEnv xdg_, home_env_, drafts_env_;
  std::filesystem::path cwd_;
};

TEST_F(DraftRoot, TheVariableWinsTrimmed) {
  const auto dir = folder("mine");
  const std::string padded = "  " + dir.string() + " \t";
  ScopedEnv env(kDraftsDirEnv, padded.c_str());
  // The setting names an existing folder too, so it would be returned if the variable did not come
  // first.
  ASSERT_TRUE(set_config(fx_.state->db, kDraftsDirKey, folder("setting").string()));
  EXPECT_EQ(resolve().value(), dir);
}

TEST_F(DraftRoot, AVariableNamingAFileGivesWayToTheSetting) {
  std::ofstream(tmp_.path() / "a-file") << "x";
  ScopedEnv env(kDraftsDirEnv, (tmp_.path() / "a-file").c_str());
  const auto dir = folder("setting");
  ASSERT_TRUE(set_config(fx_.state->db, kDraftsDirKey, " " + dir.string() + " "));
  EXPECT_EQ(resolve().value(), dir);
}

TEST_F(DraftRoot, TheIndexGivesItsLastUsableEntry) {
  ASSERT_TRUE(set_config(fx_.state->db, kDraftsDirKey, "   "));  // blank: passed over
  const auto first = folder("first"), second = folder("second");
  // Read from the back: "x" is no object, 7 is no string, and the third path begins with a space,
  // which is not trimmed here as it is for the variable and the setting. That leaves the second
  // folder.
  write_index(R"({"all_draft_store":[{"draft_root_path":")" + first.string() + R"("},{"draft_root_path":")" +
              second.string() + R"("},{"draft_root_path":" )" + first.string() +
              R"("},{"draft_root_path":7},"x"]})");
  EXPECT_EQ(resolve().value(), second);
}

TEST_F(DraftRoot, DriveLetterFoldersThenTheDefault) {
  // An index that is not JSON, then one whose store is an object: both passed over.
  write_index("{not json");
  folder("E:/jianying/JianyingPro Drafts");
  folder("F:/JianyingPro Drafts");
  EXPECT_EQ(resolve().value(), std::filesystem::path("E:/jianying/JianyingPro Drafts"));
  // Both drive folders have to go, or the next search would stop at one of them before the
  // default.
  std::filesystem::remove_all(tmp_.path() / "E:");
  std::filesystem::remove_all(tmp_.path() / "F:");
  // The path "/" does exist, so a reader that accepted an object as the store would return it.
  write_index(R"({"all_draft_store":{"draft_root_path":"/"}})");
  EXPECT_EQ(resolve().value(), default_root());
}

TEST_F(DraftRoot, ARelativeXdgDataHomeIsIgnored) {
  ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
  const auto root = resolve();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, default_root());
  EXPECT_FALSE(std::filesystem::exists(*root));  // not created by the search
  // The index path is given even though neither the file nor its folder exists.
  EXPECT_EQ(locate_jianying_root(), default_root() / "root_meta_info.json");
}

}  // namespace
}  // namespace tz::jianying
