/*
 * Runs the greeting, system information and settings commands on a fresh StateFixture and compares
 * their JSON answers. The settings test is one chain on a single key, set, read, deleted and set
 * again, so each step depends on the one before it. It looks into the table itself where the
 * commands do not show what it needs.
 */
#include <gtest/gtest.h>

#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

TEST(SystemCommandsTest, Greet) {
  StateFixture f;
  auto empty = f.call("greet", {{"name", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value.dump(), R"({"code":"INVALID_INPUT","message":"名称不能为空"})");
  // Only the empty name is refused; a single space is accepted, so the name is not trimmed before
  // the check.
  auto blank = f.call("greet", {{"name", " "}});
  EXPECT_TRUE(blank.ok);
  auto named = f.call("greet", {{"name", "小明"}});
  ASSERT_TRUE(named.ok);
  // The greeting's wording is left open. It just has to contain the name.
  EXPECT_NE(named.value.get<std::string>().find("小明"), std::string::npos);
}

TEST(SystemCommandsTest, SystemInfo) {
  StateFixture f;
  auto r = f.call("get_system_info");
  ASSERT_TRUE(r.ok);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "app_version", "data_dir"}));
  // Ties this test to a Linux build.
  EXPECT_EQ(r.value["os"], "linux");
  EXPECT_EQ(r.value["app_version"], TZ_APP_VERSION);  // the version the build sets
  EXPECT_EQ(r.value["data_dir"], f.data_dir().string());

  // No data directory known: "unknown", and the rest as usual.
  f.handle = std::make_shared<HeadlessHandle>(std::unexpected(AppError::custom("no home")));
  // The same fixture is asked again, so the command must look at the current handle and not reuse
  // the directory of its first answer.
  auto unknown = f.call("get_system_info");
  EXPECT_EQ(unknown.value["data_dir"], "unknown");
}

TEST(SystemCommandsTest, SettingsLifecycle) {
  StateFixture f;
  auto all = f.call("get_all_config");
  // A fresh database already holds these three settings. Comparing the whole text also fixes their
  // order, which is by key.
  EXPECT_EQ(all.value.dump(),
            R"([{"key":"language","value":"zh-CN"},{"key":"sidebar_collapsed","value":"false"},)"
            R"({"key":"theme","value":"light"}])");

  auto missing = f.call("get_config", {{"key", "onboarded"}});
  EXPECT_EQ(missing.value.dump(), R"({"code":"NOT_FOUND","message":"未找到: 配置项 'onboarded' 不存在"})");

  EXPECT_EQ(f.call("set_config", {{"key", "onboarded"}, {"value", "true"}}).value, nullptr);
  EXPECT_EQ(f.call("get_config", {{"key", "onboarded"}}).value, "true");
  EXPECT_TRUE(f.call("delete_config", {{"key", "onboarded"}}).ok);
  // Deleting twice reports NOT_FOUND, as the row is already hidden after the first time.
  EXPECT_EQ(f.call("delete_config", {{"key", "onboarded"}}).value["code"], "NOT_FOUND");
  EXPECT_EQ(f.call("get_config", {{"key", "onboarded"}}).value["code"], "NOT_FOUND");

  // Set again after a soft delete: the new value is live and created_at is kept.
  auto created = [&] {
    // Reads the row with or without a deletion mark. The first call finds it soft-deleted and the
    // second finds it live again.
    return f.state->db.with([](db::Connection& c) -> Result<std::string> {
      auto st = c.prepare("SELECT created_at FROM app_config WHERE key = 'onboarded'");
      if (!st) return fail(st.error());
      (void)st->step();
      db::Row row(*st);
      return row.text(0);
    });
  };
  auto before = created();
  ASSERT_TRUE(before);
  EXPECT_TRUE(f.call("set_config", {{"key", "onboarded"}, {"value", ""}}).ok);
  // An empty value is a stored value, not a missing setting.
  EXPECT_EQ(f.call("get_config", {{"key", "onboarded"}}).value, "");
  EXPECT_EQ(*created(), *before);
  // The three settings from the start plus the revived one; setting it again did not add a second
  // row.
  EXPECT_EQ(f.call("get_all_config").value.size(), 4u);

  auto empty_key = f.call("set_config", {{"key", ""}, {"value", "x"}});
  EXPECT_EQ(empty_key.value.dump(), R"({"code":"INVALID_INPUT","message":"参数无效: 配置键不能为空"})");
  // As with the name above, a blank key is valid and just the empty one is refused.
  EXPECT_TRUE(f.call("set_config", {{"key", " "}, {"value", "blank key"}}).ok);
  EXPECT_EQ(f.call("get_config", {{"key", " "}}).value, "blank key");
}

}  // namespace
}  // namespace tz
