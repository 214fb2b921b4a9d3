/*
 * Tests the SQLite wrapper on in-memory databases: how text is bound, how a row reports bad
 * values, how cached statements are shared and how a transaction ends on failure. Each test opens
 * its own connection through memory_db, so no rows pass between tests. The tables are created with
 * plain SQL, without the migrations.
 */
#include "database/sqlite.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tz::db {
namespace {

std::unique_ptr<Connection> memory_db() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(SqliteTest, EmptyTextIsNeverBoundAsNull) {
  auto c = memory_db();
  ASSERT_TRUE(c->exec("CREATE TABLE t (v TEXT NOT NULL)"));
  // A default string_view has a null data pointer, which SQLite would bind as NULL, and the NOT
  // NULL column would refuse it.
  EXPECT_TRUE(c->run("INSERT INTO t (v) VALUES (?1)", std::string_view()));
  EXPECT_TRUE(c->run("INSERT INTO t (v) VALUES (?1)", std::string()));
  EXPECT_EQ(*c->query_i64("SELECT COUNT(*) FROM t WHERE v = ''"), std::optional<std::int64_t>(2));
}

TEST(SqliteTest, StrictReadsFailTheRowOnNullOrMistypedValues) {
  auto c = memory_db();
  ASSERT_TRUE(c->exec("CREATE TABLE t (a, b, c); INSERT INTO t VALUES (1, NULL, 'x')"));
  auto st = c->prepare("SELECT a, b, c FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  Row row(*st);
  EXPECT_EQ(row.i64(0), 1);
  EXPECT_EQ(row.opt_text(1), std::nullopt);
  EXPECT_EQ(row.lenient_text(1), "");
  EXPECT_FALSE(row.error());
  // The read itself returns no error. The row keeps it, so callers check error() after reading
  // their columns.
  row.i64(2);  // text where an integer is expected
  ASSERT_TRUE(row.error());
  EXPECT_EQ(to_command_error(*row.error()).code, "DATABASE_ERROR");
}

TEST(SqliteTest, StatementCacheSurvivesNestedUseAndEviction) {
  auto c = memory_db();
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  for (int i = 0; i < 40; ++i) {
    // 40 distinct statements through a cache of 16, each used while another one is still borrowed.
    auto outer = c->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(outer);
    ASSERT_TRUE(c->run("INSERT INTO t (v) VALUES (" + std::to_string(i) + ")"));
    auto again = c->prepare("SELECT COUNT(*) FROM t");  // same SQL while the first is borrowed
    ASSERT_TRUE(again);
    ASSERT_TRUE(*again->step());
    // Counts the row inserted in this round too: 1 at i = 0, 40 at the end.
    EXPECT_EQ(Row(*again).i64(0), i + 1);
  }
}

TEST(SqliteTest, TransactionRollsBackOnFailure) {
  auto c = memory_db();
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  Status r = c->transaction([&]() -> Status {
    // The insert succeeds, so the count of 0 below can only come from the rollback.
    if (auto s = c->run("INSERT INTO t (v) VALUES (1)"); !s) return s;
    return fail(AppError::custom("stop"));
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(*c->query_i64("SELECT COUNT(*) FROM t"), std::optional<std::int64_t>(0));
}

}  // namespace
}  // namespace tz::db
