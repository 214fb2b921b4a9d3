// World-building entries and timeline events.
#include "database/timeline_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

// Checks how timeline events are numbered, ordered, edited and soft-deleted, and how
// world-building entries fill in absent fields. The event helper can leave the index out so that
// the store has to choose one, and indexes reads the stored numbers back in list order. Both
// stores refuse blank text, treat a soft-deleted row as missing and keep a row in its project when
// it is updated.
TimelineInput event(std::string text, std::optional<std::int64_t> index = std::nullopt,
                    std::int64_t project = 1) {
  return TimelineInput{project, "某日", std::move(text), std::nullopt, index};
}

std::vector<std::int64_t> indexes(StateFixture& f, std::int64_t project = 1) {
  std::vector<std::int64_t> out;
  const auto list = load_timeline(f.state->db, project).value();
  for (const auto& t : list) out.push_back(t.order_index);
  return out;
}

TEST(TimelineStoreTest, AppendsGoPastTheLargestLiveIndex) {
  StateFixture f;
  EXPECT_EQ(load_timeline(f.state->db, 1).value().size(), 0u);
  // The gap tells the rules apart: largest plus one gives 6, the number of rows would give 3 and
  // the first free index 2.
  for (std::int64_t i : {0, 1, 5}) ASSERT_TRUE(add_timeline(f.state->db, event("e", i)));
  std::vector<std::int64_t> got;
  for (int i = 0; i < 3; ++i) {
    auto id = add_timeline(f.state->db, event("next")).value();
    const auto list = load_timeline(f.state->db, 1).value();
    for (const auto& t : list) {
      if (t.id == id) got.push_back(t.order_index);
    }
  }
  EXPECT_EQ(got, (std::vector<std::int64_t>{6, 7, 8}));

  // Another work starts at 0; deleting the last event gives its index out again; nothing is renumbered.
  ASSERT_TRUE(add_timeline(f.state->db, event("other", std::nullopt, 2)));
  EXPECT_EQ(indexes(f, 2), (std::vector<std::int64_t>{0}));
  // The last event holds 8; once it is deleted the largest live index is 7, so the next append
  // gets 8 again, not 9.
  auto last = load_timeline(f.state->db, 1).value().back();
  ASSERT_TRUE(soft_delete_timeline(f.state->db, last.id));
  ASSERT_TRUE(add_timeline(f.state->db, event("again")));
  EXPECT_EQ(indexes(f), (std::vector<std::int64_t>{0, 1, 5, 6, 7, 8}));
}

TEST(TimelineStoreTest, ConcurrentAppendsGetDistinctConsecutiveIndexes) {
  StateFixture f;
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // ASSERT_TRUE returns from the lambda only: a failed append ends its own thread, and the
      // final comparison also shows the shortfall.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(add_timeline(f.state->db, event("并发")));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::int64_t> want;
  for (int i = 0; i < kThreads * kEach; ++i) want.push_back(i);
  // Forty appends must give exactly 0 to 39. Finding the largest index and inserting must act as
  // one step, or two threads could take the same number.
  EXPECT_EQ(indexes(f), want);
}

TEST(TimelineStoreTest, OrderTiesChecksAndUpdates) {
  StateFixture f;
  const auto a = add_timeline(f.state->db, event("a", 0)).value();
  const auto b = add_timeline(f.state->db, event("b", 0)).value();
  const auto c = add_timeline(f.state->db, event("c", -1)).value();
  auto list = load_timeline(f.state->db, 1).value();
  ASSERT_EQ(list.size(), 3u);
  // A negative index is accepted and sorts first; the tie at 0 keeps the order of insertion.
  EXPECT_EQ(list[0].id, c);
  EXPECT_EQ(list[1].id, a);
  EXPECT_EQ(list[2].id, b);

  // U+3000 is the full-width space, so the check must cover more than ASCII blanks.
  for (const char* blank : {"", " \t", "\u3000"}) {
    EXPECT_EQ(add_timeline(f.state->db, event(blank)).error().text(), "事件内容不能为空");
    // Checked before the row is looked for.
    EXPECT_EQ(update_timeline_fields(f.state->db, 9999, event(blank)).error().text(), "事件内容不能为空");
  }
  // The blank check does not trim what is stored, and an empty label is allowed. With live indexes
  // -1, 0 and 0, the omitted index becomes 1.
  TimelineInput empty_label{1, "", " 事件 ", 7, std::nullopt};
  const auto d = add_timeline(f.state->db, empty_label).value();
  auto stored = load_timeline(f.state->db, 1).value().back();
  EXPECT_EQ(stored.id, d);
  EXPECT_EQ(stored.time_label, "");
  EXPECT_EQ(stored.event, " 事件 ");
  EXPECT_EQ(stored.related_chapter_id, 7);

  // Without an index the stored one stays; without a chapter the link is removed; the work never moves.
  TimelineInput edit{99, "后来", "改", std::nullopt, std::nullopt};
  ASSERT_TRUE(update_timeline_fields(f.state->db, d, edit));
  stored = load_timeline(f.state->db, 1).value().back();
  EXPECT_EQ(stored.order_index, 1);
  EXPECT_EQ(stored.related_chapter_id, std::nullopt);
  EXPECT_EQ(stored.project_id, 1);
  // -5 lies below c's -1, so the event moves to the front.
  edit.order_index = -5;
  ASSERT_TRUE(update_timeline_fields(f.state->db, d, edit));
  EXPECT_EQ(load_timeline(f.state->db, 1).value().front().id, d);

  ASSERT_TRUE(soft_delete_timeline(f.state->db, d));
  const std::string missing = "时间线条目 '" + std::to_string(d) + "' 不存在";
  // Deleting twice is an error, and an update cannot reach the deleted row.
  EXPECT_EQ(soft_delete_timeline(f.state->db, d).error().text(), missing);
  EXPECT_EQ(update_timeline_fields(f.state->db, d, edit).error().text(), missing);
}

TEST(WorldbuildingStoreTest, CategoryDefaultTermCheckAndUpdate) {
  StateFixture f;
  // An absent category becomes 设定 while an empty string stays empty; an absent description is
  // stored as an empty string.
  const auto a = add_worldbuilding(f.state->db, {1, std::nullopt, " 灵气 ", std::nullopt}).value();
  const auto b = add_worldbuilding(f.state->db, {1, std::string(), "宗门", std::string("大派")}).value();
  auto list = load_worldbuilding(f.state->db, 1).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].category, "设定");
  EXPECT_EQ(list[0].term, " 灵气 ");
  EXPECT_EQ(list[0].description, "");
  EXPECT_EQ(list[1].category, "");
  EXPECT_EQ(list[1].description, "大派");
  EXPECT_EQ(load_worldbuilding(f.state->db, 404).value().size(), 0u);

  for (const char* blank : {"", "  ", "\u3000\t"}) {
    EXPECT_EQ(add_worldbuilding(f.state->db, {1, std::nullopt, blank, std::nullopt}).error().text(),
              "词条名不能为空");
    EXPECT_EQ(
        update_worldbuilding_fields(f.state->db, 9999, {1, std::nullopt, blank, std::nullopt}).error().text(),
        "词条名不能为空");
  }

  // An update without category and description resets both; the work never changes.
  ASSERT_TRUE(update_worldbuilding_fields(f.state->db, b, {2, std::nullopt, "新宗门", std::nullopt}));
  // Still listed under project 1 although the input named project 2, and still second after a.
  auto w = load_worldbuilding(f.state->db, 1).value()[1];
  EXPECT_EQ(w.category, "设定");
  EXPECT_EQ(w.description, "");
  EXPECT_EQ(w.term, "新宗门");
  EXPECT_EQ(w.project_id, 1);

  ASSERT_TRUE(soft_delete_worldbuilding(f.state->db, b));
  const std::string missing = "词条 '" + std::to_string(b) + "' 不存在";
  EXPECT_EQ(soft_delete_worldbuilding(f.state->db, b).error().text(), missing);
  EXPECT_EQ(update_worldbuilding_fields(f.state->db, b, {1, std::nullopt, "x", std::nullopt}).error().text(),
            missing);
  EXPECT_EQ(load_worldbuilding(f.state->db, 1).value().size(), 1u);
}

TEST(TimelineStoreTest, UnreadableRowFailsTheList) {
  StateFixture f;
  const auto id = add_timeline(f.state->db, event("x")).value();
  ASSERT_TRUE(f.state->db.with([&](db::Connection& c) {
    return c.run("UPDATE timeline SET related_chapter_id = 'abc' WHERE id = ?1", id);
  }));
  // One unreadable row fails the whole load; it is neither skipped nor read as no chapter.
  EXPECT_EQ(load_timeline(f.state->db, 1).error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace tz
