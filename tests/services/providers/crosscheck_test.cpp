// Sealed keys and share strings checked against a second, independent implementation (python3-cryptography).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "database/provider_store.hpp"
#include "services/app_state.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/share.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

// Single quotes keep the shell from expanding anything inside. A quote within the text closes the
// string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the script; nullopt when it failed.
std::optional<std::string> run_script(const std::vector<std::string>& args) {
  // The script is looked up beside this source file through the path the compiler recorded, not in
  // the working directory.
  const fs::path script = fs::path(__FILE__).parent_path() / "provider_crosscheck.py";
  std::string cmd = "python3 " + quote(script.string());
  for (const auto& a : args) cmd += " " + quote(a);
  // Error output is dropped, so a Python traceback can't mix with the compared text; a failure
  // shows through the exit status alone.
  cmd += " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now, so the child can't be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(p);
  // The exit code has a meaning only after a normal exit, so a script killed by a signal is sorted
  // out first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

class CrossCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local runs the probe once per process, however many tests use the fixture.
    static const bool available =
        std::system("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' >/dev/null 2>&1") == 0;
    if (!available) {
      // A skip raised in SetUp also keeps the test body from running.
      GTEST_SKIP() << "python3-cryptography is not installed";
    }
  }
  testing::StateFixture f;
};

TEST_F(CrossCheckTest, SealedKeyOpensElsewhere) {
  auto id = create_provider(*f.state, {"P", "https://e", "m", {}, {}, {}, "  sk-1  ", {}});
  ASSERT_TRUE(id);
  // Reads the sealed column straight from the table, so the script gets the stored text and not
  // something this program has already opened.
  auto sealed_of = [&] {
    return f.state->db.with([&](db::Connection& c) -> Result<std::string> {
      auto st = c.prepare("SELECT api_key_enc FROM api_provider WHERE id = ?1");
      st->bind(1, *id);
      EXPECT_TRUE(*st->step());
      return db::Row(*st).text(0);
    });
  };
  auto first = sealed_of();
  ASSERT_TRUE(first);
  // The key was given with spaces around it and opens without them, so it is trimmed before
  // sealing.
  EXPECT_EQ(run_script({"open-key", (f.data_dir() / "master.key").string(), *first}), "sk-1");
  // Sealing the same key again gives another text that opens to the same key.
  ASSERT_TRUE(set_provider_key(*f.state, *id, "sk-1"));
  auto second = sealed_of();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(run_script({"open-key", (f.data_dir() / "master.key").string(), *second}), "sk-1");
}

TEST_F(CrossCheckTest, ShareStringsBothWays) {
  auto id =
      create_provider(*f.state, {"分享", "https://e/v1", "m", "tts", {}, {}, "sk-秘", R"({"x":1})"});
  ASSERT_TRUE(id);
  auto share = export_provider_config(*f.state, *id, std::string("口令 pass"));
  ASSERT_TRUE(share);
  auto opened = run_script({"open-share", *share, "口令 pass"});
  ASSERT_TRUE(opened);
  // The whole output is compared, so key order counts, and extra travels as a JSON string with
  // escaped quotes, not as a nested object.
  EXPECT_EQ(
      *opened,
      R"({"name":"分享","endpoint":"https://e/v1","model":"m","kind":"tts","extra":"{\"x\":1}","api_key":"sk-秘"})");
  EXPECT_FALSE(run_script({"open-share", *share, "wrong"}));

  auto made = run_script(
      {"make-share", R"({"name":"外来","endpoint":"https://x","model":"mx","kind":"chat","api_key":"sk-x"})",
       "pw"});
  ASSERT_TRUE(made);
  auto imported = import_provider_config(*f.state, *made, std::string("pw"));
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(imported->name, "外来");
  // The script's share has no extra field, and the import fills in an empty object.
  EXPECT_EQ(imported->extra, "{}");
  EXPECT_EQ(reveal_provider_key(*f.state, imported->id).value(), "sk-x");
  // One letter in another case is enough to make the passphrase wrong.
  auto wrong = import_provider_config(*f.state, *made, std::string("pW"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(to_command_error(wrong.error()).message, "参数无效: 口令错误或分享串已损坏");
}

}  // namespace
}  // namespace tz
