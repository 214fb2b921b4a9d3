// A data folder with the one state and direct calls of the tool dispatcher, for the tests of the arms.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "handle_relay.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/host.hpp"
#include "support/test_state.hpp"

namespace tz::mcp::testkit {

// Base fixture for the tool tests. Records are seeded through the stores and tools are called
// through the dispatcher without a server between, so a result shows what the tool itself
// answered.
class ToolTest : public ::testing::Test {
 protected:
  // The media tools find their folder through this handle, so it must be set before a tool runs. A
  // derived fixture with its own SetUp has to call this one.
  void SetUp() override { use_mcp_app_handle(f.handle); }

  // The data folder the media tools use: this test's own.
  std::filesystem::path media_dir() { return mcp_app_data_dir().value(); }

  // The default caller is no stored token and has no limit to certain works.
  ToolResult run(const std::string& tool, const Json& args, const McpCaller& caller = {}) {
    return dispatch_mcp_tool(*f.state, RpcReq{tool, args}, caller);
  }
  // For calls that must succeed. It returns a value, so it cannot use ASSERT; a failure is
  // recorded and the test goes on with a null Json.
  Json ok(const std::string& tool, const Json& args, const McpCaller& caller = {}) {
    auto r = run(tool, args, caller);
    EXPECT_TRUE(r) << tool << ": " << (r ? std::string() : r.error().kind + " " + r.error().message);
    return r ? *r : Json();
  }
  static McpCaller read_only_token() {
    McpCaller c;
    c.is_token = true;
    c.read_only = true;
    return c;
  }
  static McpCaller scoped_to(std::set<std::int64_t> works) {
    McpCaller c;
    c.is_token = true;
    c.project_ids = std::move(works);
    return c;
  }
  std::int64_t work(const std::string& title = "书") {
    ProjectInput in;
    in.title = title;
    return add_project(f.state->db, in).value();
  }
  std::int64_t chapter(std::int64_t project, const std::string& title = "第一章",
                       const std::string& content = "") {
    ChapterInput in;
    in.project_id = project;
    in.title = title;
    in.content = content;
    return add_chapter(f.state->db, in).value();
  }
  std::int64_t shot(std::int64_t project, std::int64_t chapter_id, const std::string& scene) {
    StoryboardShotInput in;
    in.project_id = project;
    in.chapter_id = chapter_id;
    in.scene = scene;
    return insert_shot(f.state->db, in).value();
  }
  void exec(const std::string& sql) {
    // ASSERT leaves only this helper, not the test that called it, so later statements still run
    // after a failed one.
    ASSERT_TRUE(f.state->db.with([&](db::Connection& c) { return c.exec(sql); }));
  }
  // The one integer a query answers.
  std::int64_t count(const std::string& sql) {
    // The query must yield a row, and its first column is read. MAX over an empty table yields
    // NULL, which SQLite reads as 0.
    return f.state->db
        .with([&](db::Connection& c) -> Result<std::int64_t> {
          auto st = c.prepare(sql);
          if (!st) return fail(st.error());
          auto has = st->step();
          if (!has) return fail(has.error());
          return sqlite3_column_int64(st->raw(), 0);
        })
        .value();
  }

  testing::StateFixture f;
};

inline void expect_failure(const ToolResult& r, const std::string& kind, const std::string& message) {
  // The success case has to stop here, because there is no error to read from it; the JSON in the
  // message shows what was answered instead.
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().message, message);
}

}  // namespace tz::mcp::testkit
