// Appending after a row that sits at the top of the 64-bit range: every command that picks the next position
// answers a readable refusal and writes nothing, and one step below the top still appends.
#include <gtest/gtest.h>

#include <limits>

#include "database/db.hpp"
#include "services/app_state.hpp"
#include "services/io/novel_import.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();

// Pairs an append command with the setup it needs. place_args is a function because each test
// chooses its own position, while append_args is fixed and carries no order_index, so the command
// has to work out the next position itself.
struct AppendCase {
  const char* name;
  const char* table;
  // The command that places a row at a given position, and the one that appends after it.
  const char* place;
  ordered_json (*place_args)(std::int64_t position);
  const char* append;
  ordered_json append_args;
};

ordered_json chapter_at(std::int64_t position) {
  return {{"input", {{"project_id", 1}, {"title", "章"}, {"order_index", position}}}};
}
ordered_json timeline_at(std::int64_t position) {
  return {{"input", {{"project_id", 1}, {"time_label", ""}, {"event", "事"}, {"order_index", position}}}};
}
// shot_no is given so that it is not derived from the position, which at kTop has no successor.
ordered_json shot_at(std::int64_t position) {
  return {{"input", {{"project_id", 1}, {"chapter_id", 1}, {"order_index", position}, {"shot_no", 1}}}};
}

// The outline case places with one command and appends with another; in the other cases the same
// command does both, with and without an explicit order_index.
const AppendCase kAppendCases[] = {
    {"Chapter",
     "chapter",
     "create_chapter",
     chapter_at,
     "create_chapter",
     {{"input", {{"project_id", 1}, {"title", "新章"}}}}},
    {"OutlineChapters",
     "chapter",
     "create_chapter",
     chapter_at,
     "create_chapters_from_outline",
     {{"projectId", 1}, {"outline", "第一章 起"}}},
    {"TimelineEvent",
     "timeline",
     "create_timeline",
     timeline_at,
     "create_timeline",
     {{"input", {{"project_id", 1}, {"time_label", ""}, {"event", "新事"}}}}},
    {"StoryboardShot",
     "storyboard_shot",
     "create_storyboard_shot",
     shot_at,
     "create_storyboard_shot",
     // A shot number of its own, or the default (position plus one) would pass the top first.
     {{"input", {{"project_id", 1}, {"chapter_id", 1}, {"shot_no", 2}}}}},
};

// Counts live rows only. -1 stands for a failed or empty query and cannot be mistaken for a real
// count.
std::int64_t count_rows(StateFixture& f, const std::string& table) {
  auto n = f.state->db.with([&](db::Connection& conn) {
    return conn.query_i64("SELECT COUNT(*) FROM " + table + " WHERE deleted_at IS NULL");
  });
  return n && *n ? **n : -1;
}

// MAX over an empty table is NULL and gives nullopt, as does a failed query. Unlike count_rows,
// this includes rows with deleted_at set.
std::optional<std::int64_t> top_position(StateFixture& f, const std::string& table) {
  auto n = f.state->db.with(
      [&](db::Connection& conn) { return conn.query_i64("SELECT MAX(order_index) FROM " + table); });
  return n ? *n : std::nullopt;
}

// Names the case in test listings.
void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

class AppendAtTheTop : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendAtTheTop, IsRefusedClearlyAndWritesNothing) {
  const AppendCase& c = GetParam();
  StateFixture f;
  ASSERT_TRUE(f.call(c.place, c.place_args(kTop)).ok);
  // Counted once the row at the top is in place, so the refused command must leave exactly this
  // number.
  const std::int64_t before = count_rows(f, c.table);
  auto r = f.call(c.append, c.append_args);
  ASSERT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["code"], "INVALID_INPUT") << r.value.dump();
  EXPECT_TRUE(
      r.value["message"].get<std::string>().starts_with("参数无效: 排序位置已到上限（现有最大位置 "
                                                        "9223372036854775807），无法在末尾再追加"))
      << r.value.dump();
  EXPECT_EQ(count_rows(f, c.table), before);
}

TEST_P(AppendAtTheTop, OneStepBelowTheTopStillAppends) {
  const AppendCase& c = GetParam();
  StateFixture f;
  ASSERT_TRUE(f.call(c.place, c.place_args(kTop - 1)).ok);
  auto r = f.call(c.append, c.append_args);
  ASSERT_TRUE(r.ok) << r.value.dump();
  // (kTop - 1) + 1 is kTop, so the last position is still usable and the refusal does not start
  // one step early.
  EXPECT_EQ(top_position(f, c.table), kTop);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Commands, AppendAtTheTop, ::testing::ValuesIn(kAppendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This plain test is registered under AppendAtTheTop, while the parameterised ones run as
// Commands/AppendAtTheTop, so the shared name does not mix fixture classes in one suite.
TEST(AppendAtTheTop, ImportedChaptersNeedRoomForAllOrNone) {
  StateFixture f;
  // With the last chapter at kTop - 2, two imports take exactly kTop - 1 and kTop. The second
  // import finds no room and adds nothing, leaving 1 + 2 = 3 chapters.
  ASSERT_TRUE(f.call("create_chapter", chapter_at(kTop - 2)).ok);
  const std::vector<io::ChapterPiece> two = {{"一", "甲"}, {"二", "乙"}};
  auto fits = io::store_imported_chapters(*f.state, 1, two);
  ASSERT_TRUE(fits) << fits.error().display();
  EXPECT_EQ(top_position(f, "chapter"), kTop);
  auto refused = io::store_imported_chapters(*f.state, 1, two);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(AppError::Kind::InvalidInput)) << refused.error().display();
  EXPECT_EQ(count_rows(f, "chapter"), 3);
}

}  // namespace
}  // namespace tz
