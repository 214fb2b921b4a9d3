// Groups of store operations under one hold of the database lock: one transaction, nested groups as
// savepoints, and long runs of writes committed a batch at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

// Takes the state and not a connection, so the same call works alone or inside a group. The new id
// is dropped, but an error is passed on for the caller to return from its group.
Status add(AppState& st, std::int64_t project, const std::string& title) {
  ChapterInput in;
  in.project_id = project;
  in.title = title;
  auto id = insert_chapter(st.db, in, 0);
  if (!id) return fail(id.error());
  return {};
}

// Keeps the order load_chapters returns, and the tests compare it with insertion order.
std::vector<std::string> titles(AppState& st, std::int64_t project) {
  std::vector<std::string> out;
  auto chapters = load_chapters(st.db, project);
  for (const Chapter& c : *chapters) out.push_back(c.title);
  return out;
}

TEST(DatabaseTransactionTest, StoreOperationsInsideCommitTogetherOrNotAtAll) {
  StateFixture f;
  AppState& st = *f.state;
  auto good = st.db.transaction([&]() -> Status {
    for (const char* t : {"一", "二", "三"}) {
      // Returning the error, and not merely noticing it, is what makes the group fail as a whole.
      if (auto r = add(st, 1, t); !r) return r;
    }
    return {};
  });
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(titles(st, 1), (std::vector<std::string>{"一", "二", "三"}));

  auto bad = st.db.transaction([&]() -> Status {
    (void)add(st, 2, "一");
    (void)add(st, 2, "二");
    // The results of both inserts are ignored on purpose: the returned error alone decides the
    // outcome, and it takes both rows for project 2 with it.
    return fail(AppError::custom("停"));
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "停");
  EXPECT_TRUE(titles(st, 2).empty());

  // The lock is free again: an ordinary call outside any group works.
  ASSERT_TRUE(add(st, 3, "后来"));
  EXPECT_EQ(titles(st, 3), (std::vector<std::string>{"后来"}));
}

TEST(DatabaseTransactionTest, AGroupInsideAnotherIsASavepointOfIt) {
  StateFixture f;
  AppState& st = *f.state;
  auto outer = st.db.transaction([&]() -> Status {
    if (auto r = add(st, 1, "外"); !r) return r;
    auto inner = st.db.transaction([&]() -> Status {
      (void)add(st, 1, "内");
      // Undoes the inner insert only. The outer row written before it stays, and the outer group
      // can go on writing.
      return fail(AppError::custom("内层失败"));
    });
    // EXPECT is needed inside these lambdas, since a failing ASSERT does a plain return, which
    // does not compile in a function returning Status.
    EXPECT_FALSE(inner);
    auto kept = st.db.transaction([&]() -> Status { return add(st, 1, "内二"); });
    EXPECT_TRUE(kept);
    // The inner failure was not returned, so the outer group still commits.
    return {};
  });
  ASSERT_TRUE(outer) << outer.error().display();
  EXPECT_EQ(titles(st, 1), (std::vector<std::string>{"外", "内二"}));
}

// A run of writes in batches of 4: a failure keeps every write before it, in earlier batches and in its
// own, and nothing after it.
struct BatchCase {
  const char* name;
  // Writes are numbered from 0, so the last one is count - 1.
  std::size_t count;
  std::size_t fail_at;  // count: no failure
};

// GoogleTest finds this by its name and signature and prints the case name in failure messages
// instead of raw bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteInBatchesTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(WriteInBatchesTest, KeepsTheWritesBeforeAFailure) {
  const BatchCase& c = GetParam();
  StateFixture f;
  AppState& st = *f.state;
  std::vector<std::string> want;
  auto r = db::write_in_batches(st.db, c.count, 4, [&](std::size_t i) -> Status {
    // Comes before the push_back, so `want` holds exactly the writes made before the failure.
    if (i == c.fail_at) return fail(AppError::custom("第 " + std::to_string(i) + " 行失败"));
    want.push_back("c" + std::to_string(i));
    return add(st, 1, want.back());
  });
  // The empty run has 0 for both numbers and so lands in the success branch: with nothing to write
  // the callback is not called.
  if (c.fail_at < c.count) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "第 " + std::to_string(c.fail_at) + " 行失败");
  } else {
    ASSERT_TRUE(r) << r.error().display();
  }
  // With 10 writes in batches of 4 and a failure at 9, the third batch holds only 8 and 9. Write 8
  // must survive although its batch was cut short, giving c0 to c8.
  EXPECT_EQ(titles(st, 1), want);
}

// The failing positions surround the batch edge: 3 closes the first batch and 4 opens the second.
INSTANTIATE_TEST_SUITE_P(Runs, WriteInBatchesTest,
                         ::testing::Values(BatchCase{"Empty", 0, 0}, BatchCase{"AllWritten", 10, 10},
                                           BatchCase{"FirstFails", 10, 0},
                                           BatchCase{"LastOfABatchFails", 10, 3},
                                           BatchCase{"FirstOfTheSecondBatchFails", 10, 4},
                                           BatchCase{"MidwayInTheLastBatch", 10, 9}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                           // Becomes part of the test name, so the case names must be unique and
                           // free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tz
