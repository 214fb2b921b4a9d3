// Token and audit commands through the dispatcher.
#include <gtest/gtest.h>

#include "database/db.hpp"
#include "database/mcp_token_store.hpp"
#include "platform/crypto.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/host.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// Reads the first column of the row that sql picks by id. A missing row and a SQL NULL both come
// back as nullopt, so an empty result alone does not prove that the row exists.
std::optional<std::string> column(StateFixture& f, const std::string& sql, const std::string& id) {
  return *f.state->db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::string>();
    db::Row row(*st);
    return row.opt_text(0);
  });
}

TEST(McpCommandsTest, CreateReturnsATokenWhoseDigestIsStored) {
  StateFixture f;
  // The padded name must come back trimmed with its inner space kept, while the repeated 5 must
  // survive as [5,5], both in the reply and in the row.
  auto r =
      f.call("create_mcp_token", {{"name", "  Claude 桌面 "}, {"readOnly", true}, {"projectIds", {5, 5}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string token = r.value["token"];
  // 43 characters of this alphabet is the length of 32 bytes in unpadded URL-safe Base64: 256 bits
  // at 6 per character is 42.7, rounded up.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const auto& info = r.value["info"];
  // ordered_json keeps insertion order, so this comparison pins the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "read_only", "project_ids", "created_at",
                                            "last_used_at", "revoked"}));
  EXPECT_EQ(info["name"], "Claude 桌面");
  EXPECT_EQ(info["read_only"], true);
  EXPECT_EQ(info["project_ids"], ordered_json({5, 5}));
  EXPECT_EQ(info["last_used_at"], nullptr);
  EXPECT_EQ(info["revoked"], false);
  const std::string id = info["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(column(f, "SELECT token_hash FROM mcp_token WHERE id = ?1", id), crypto::sha256_hex(token));
  EXPECT_EQ(column(f, "SELECT project_ids FROM mcp_token WHERE id = ?1", id), "[5,5]");

  // Listings never return the plain token again.
  auto listed = f.call("list_mcp_tokens");
  ASSERT_TRUE(listed.ok);
  // Searching the dumped text catches the token under any key. Its alphabet has no character that
  // JSON escapes, so a leaked token would appear unchanged.
  EXPECT_EQ(listed.value.dump().find(token), std::string::npos);
  EXPECT_EQ(listed.value.size(), 1u);
}

TEST(McpCommandsTest, ArgumentsAndEmptyWorkLists) {
  StateFixture f;
  // One set of arguments and its outcome. code_or_ids is read in three ways: the dumped
  // project_ids when ok is true, the exact code when the error is an object, and a fragment of the
  // text when the error is a plain string. message is compared only in the object case.
  struct Case {
    ordered_json args;
    bool ok;
    std::string code_or_ids;
    std::string message = "参数无效: token 名称不能为空";
  };
  const Case cases[] = {
      {{{"name", " \u3000 "}, {"readOnly", false}}, false, "INVALID_INPUT"},
      // An empty work set would read as "every work" once stored: it is refused, not widened.
      {{{"name", "a"}, {"readOnly", false}, {"projectIds", ordered_json::array()}},
       false,
       "INVALID_INPUT",
       "参数无效: 作品范围不能为空：不限作品时请不传 projectIds（或传 null）"},
      {{{"name", "a"}, {"readOnly", false}, {"projectIds", nullptr}}, true, "null"},
      {{{"name", "a"}, {"readOnly", false}}, true, "null"},
      {{{"name", "a"}}, false, "missing"},
      {{{"name", "a"}, {"readOnly", "yes"}}, false, "invalid"},
      {{{"name", "a"}, {"readOnly", false}, {"projectIds", {"1"}}}, false, "invalid"},
  };
  for (const auto& c : cases) {
    auto r = f.call("create_mcp_token", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump() << " " << r.value.dump();
    if (c.ok) {
      EXPECT_EQ(r.value["info"]["project_ids"].dump(), c.code_or_ids);
      // An unrestricted token is stored as SQL NULL, which column returns as nullopt; the stored
      // text "null" would be a filled optional and fail.
      EXPECT_FALSE(column(f, "SELECT project_ids FROM mcp_token WHERE id = ?1", r.value["info"]["id"]));
    } else if (r.value.is_object()) {
      EXPECT_EQ(r.value["code"], c.code_or_ids);
      EXPECT_EQ(r.value["message"], c.message);
    } else {
      // Replies to a missing or mistyped argument land here: they are a bare string with no code
      // or message field.
      EXPECT_NE(r.value.get<std::string>().find(c.code_or_ids), std::string::npos) << r.value.dump();
    }
  }
  // Two tokens of one name are two rows; refused ones left none.
  EXPECT_EQ(f.call("list_mcp_tokens").value.size(), 2u);
}

TEST(McpCommandsTest, RevokeDeleteAndUnknownIds) {
  StateFixture f;
  auto made = f.call("create_mcp_token", {{"name", "x"}, {"readOnly", false}});
  const std::string id = made.value["info"]["id"];
  // Both commands answer an unknown id with success and null, not with an error.
  for (const char* cmd : {"revoke_mcp_token", "delete_mcp_token"}) {
    auto r = f.call(cmd, {{"id", "no-such-id"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
  }
  ASSERT_TRUE(f.call("revoke_mcp_token", {{"id", id}}).ok);
  EXPECT_EQ(f.call("list_mcp_tokens").value[0]["revoked"], true);
  ASSERT_TRUE(f.call("delete_mcp_token", {{"id", id}}).ok);
  EXPECT_EQ(f.call("list_mcp_tokens").value, ordered_json::array());
}

TEST(McpCommandsTest, AuditListLimits) {
  StateFixture f;
  // 60 rows exceed the default limit of 50. Even numbers succeed with no kind and odd ones fail
  // with "error", so the newest row, t59, is a failure and t58 a success.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(insert_mcp_audit(f.state->db, "s", "t" + std::to_string(i), "null", i % 2 == 0,
                                 i % 2 == 0 ? std::nullopt : std::optional<std::string>("error")));
  }
  auto all = f.call("list_mcp_audit", {{"limit", -1}});
  EXPECT_EQ(all.value.size(), 60u);
  auto first = f.call("list_mcp_audit");
  ASSERT_EQ(first.value.size(), 50u);
  EXPECT_EQ(first.value[0]["tool"], "t59");
  EXPECT_EQ(first.value[0]["ok"], false);
  EXPECT_EQ(first.value[0]["kind"], "error");
  EXPECT_EQ(first.value[1]["kind"], nullptr);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.value[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "tool", "args", "ok", "kind", "created_at"}));
  // An explicit null counts as no limit given, while 0 is a real limit and returns nothing.
  EXPECT_EQ(f.call("list_mcp_audit", {{"limit", nullptr}}).value.size(), 50u);
  EXPECT_EQ(f.call("list_mcp_audit", {{"limit", 0}}).value, ordered_json::array());
  EXPECT_EQ(f.call("list_mcp_audit", {{"limit", 3}}).value.size(), 3u);
}

TEST(McpCommandsTest, AuditRowLeavesTheSyncLevelOfOtherWritesAsItWas) {
  // The audit row is written without waiting for the disk; the user's own writes must still wait for it.
  StateFixture f;
  auto level = [&] {
    return *f.state->db.with([](db::Connection& c) { return c.query_i64("PRAGMA synchronous"); });
  };
  // In SQLite 2 is FULL and 3 is EXTRA. Trying both shows that the earlier level is kept, since a
  // hard-coded reset to one of them would fail the other round.
  for (int wanted : {2, 3}) {
    ASSERT_TRUE(f.state->db.with(
        [&](db::Connection& c) { return c.exec("PRAGMA synchronous = " + std::to_string(wanted)); }));
    ASSERT_TRUE(insert_mcp_audit(f.state->db, "s", "t", "null", true, std::nullopt));
    EXPECT_EQ(level(), wanted);
  }
}

TEST(McpCommandsTest, EndpointInfoFollowsTheSlot) {
  StateFixture f;
  auto before = f.call("mcp_endpoint_info");
  ASSERT_TRUE(before.ok);
  // The endpoint is process-wide state outside the fixture, so another test in the same run may
  // already have filled it. The stopped reply is checked only while the slot is empty, and the
  // slot stays filled afterwards.
  if (!mcp::mcp_endpoint()) {
    EXPECT_EQ(before.value.dump(), R"({"running":false,"url":null,"port":null})");
    mcp::set_mcp_endpoint({"http://127.0.0.1:4321/mcp-rpc", 4321});
  }
  const auto ep = *mcp::mcp_endpoint();
  auto after = f.call("mcp_endpoint_info");
  EXPECT_EQ(after.value, ordered_json({{"running", true}, {"url", ep.url}, {"port", ep.port}}));
}

}  // namespace
}  // namespace tz
