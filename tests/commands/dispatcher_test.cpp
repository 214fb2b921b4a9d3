/*
 * Checks that the built-in command table equals a tab-separated fixture, and that the dispatcher
 * turns a command name and a JSON payload into a success or a rejection with exact wording. Tests
 * send payloads through StateFixture, or hand dispatch_command a callback and wait on a promise
 * for its answer. To watch or block a command, they put their own body or job into the
 * process-wide CommandRegistry, and guards put the former one back on scope exit. Background work
 * is held by a future that the test releases itself, so the order of events does not depend on
 * timing.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "services/app_state.hpp"
#include "shared/worker_pool.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// Puts a body in place of a command's own for the life of the guard.
class BodySwap {
 public:
  // swap() hands back the body it replaces, and old_ keeps it for the destructor. The name is kept
  // as a bare pointer, so it must outlive the guard; the tests pass string literals.
  BodySwap(const char* name, cmd::Body body) : name_(name) {
    old_ = cmd::CommandRegistry::instance().swap(name, std::move(body));
  }
  // Runs also when a failed ASSERT returns early, so a test's lambda, which may refer to dead
  // locals, does not stay in the shared registry.
  ~BodySwap() { cmd::CommandRegistry::instance().swap(name_, std::move(old_)); }

 private:
  const char* name_;
  cmd::Body old_;
};

// One row of the published command table, as kept in the fixture: number, name, gets, arguments, mode and
// result, tab-separated, with record types in backticks and optional arguments marked by a trailing "?".
struct PublishedCommand {
  std::string number, name, gets, args, mode, result;
};

// A missing file gives no rows rather than an error here; the caller's check of the row count
// reports it.
std::vector<PublishedCommand> published_commands() {
  std::ifstream in(std::string(TZ_FIXTURES_DIR) + "/command_table.tsv");
  std::vector<PublishedCommand> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    // Splits on tabs and keeps empty cells: "a\tb" yields "a" from positions 0 to 1, then start
    // becomes 2 and the loop ends with "b" still to be taken.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    // A row with the wrong number of cells is reported with its text and then left out, so the
    // indexing below stays in range and the final row count comes up short too.
    EXPECT_EQ(cells.size(), 6u) << line;
    if (cells.size() != 6) continue;
    rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
  }
  return rows;
}

// Used for the result column, where the table in code has plain names. The argument column keeps
// its backticks because arg_text writes them itself.
std::string without_backticks(std::string s) {
  std::erase(s, '`');
  return s;
}

// The table's own spelling of a command's gets, arguments and result, so a row compares as one text.
std::string gets_text(unsigned gets) {
  // Compares whole values rather than testing bits, so an unforeseen combination falls to the last
  // line and shows its number, such as "?8".
  if (gets == (cmd::kHandle | cmd::kState)) return "handle, state";
  if (gets == cmd::kHandle) return "handle";
  if (gets == cmd::kState) return "state";
  return gets == cmd::kNone ? "-" : "?" + std::to_string(gets);
}

std::string kind_text(const cmd::ArgSpec& a) {
  using K = cmd::ArgKind;
  // record may be null for plain kinds. A record kind that lacks its type name then reads "(no
  // type)" in the compared text instead of building a string from a null pointer.
  const std::string record = a.record ? "`" + std::string(a.record) + "`" : "(no type)";
  switch (a.kind) {
    case K::Int:
      return "int";
    case K::OptInt:
      return "int?";
    case K::U32:
      return "u32";
    case K::OptU32:
      return "u32?";
    case K::Num:
      return "num";
    case K::OptNum:
      return "num?";
    case K::Bool:
      return "bool";
    case K::OptBool:
      return "bool?";
    case K::Text:
    case K::Path:
      return "text";
    case K::OptText:
    case K::OptPath:
      return "text?";
    case K::Texts:
    case K::Paths:
      return "texts";
    case K::OptTexts:
    case K::OptPaths:
      return "texts?";
    case K::Ints:
      return "ints";
    case K::OptInts:
      return "ints?";
    // An enumeration is written like a record type; the reader takes it as a string naming one value.
    case K::Enum:
      return record;
    case K::Record:
      return record;
    case K::OptRecord:
      return record + "?";
    case K::RecordList:
      return "list of " + record;
  }
  // Reached by a kind that has no case above.
  return "(unknown kind)";
}

std::string arg_text(const cmd::ArgSpec& a) {
  return "`" + std::string(a.key) + "` " + kind_text(a);
}

// An Int argument `a` followed by an OptText argument `b` gives "`a` int, `b` text?"; an empty
// list gives the table's dash.
std::string args_text(const std::vector<cmd::ArgSpec>& args) {
  if (args.empty()) return "-";
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : ", ") + arg_text(a);
  return out;
}

TEST(CommandTableTest, MatchesThePublishedTableRowForRow) {
  const auto published = published_commands();
  // Stops the test here, because the loop below indexes both tables with the same i.
  ASSERT_EQ(published.size(), 166u) << "fixture missing or cut short";
  const auto& table = cmd::command_table();
  ASSERT_EQ(table.size(), published.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& want = published[i];
    const auto& have = table[i];
    // Adds the row to the failure messages of this pass, since the comparisons alone would not
    // tell which command differs.
    SCOPED_TRACE("row " + want.number + " " + want.name);
    EXPECT_EQ(std::to_string(have.number), want.number);
    EXPECT_EQ(have.name, want.name);
    EXPECT_EQ(gets_text(have.gets), want.gets);
    EXPECT_EQ(args_text(have.args), want.args);
    EXPECT_EQ(cmd::mode_name(have.mode), want.mode);
    EXPECT_EQ(have.result, without_backticks(want.result));
    EXPECT_EQ(cmd::find_command(want.name), static_cast<int>(i));
  }
}

// Near misses in spelling, case, surrounding spaces and separator, plus the empty name, must be
// left unhandled: names are neither trimmed nor normalised.
TEST(DispatcherTest, OnlyExactNamesAreCommands) {
  StateFixture f;
  for (const char* name :
       {"list_projectz", "List_Projects", " list_projects", "list_projects ", "list-projects", ""}) {
    EXPECT_FALSE(f.call(name).handled) << name;
  }
  EXPECT_EQ(Dispatcher::not_found_text("list_projectz"), "Command list_projectz not found");
  // Numbers start at 1 and find_command returns a zero-based position, so number 1 must be found
  // at 0.
  for (const auto& spec : cmd::command_table()) {
    EXPECT_EQ(cmd::find_command(spec.name), spec.number - 1);
  }
}

TEST(DispatcherTest, ArgumentsAreReadByKeyBeforeTheBodyRuns) {
  StateFixture f;
  std::atomic<int> ran{0};
  BodySwap swap("list_chapters", [&](cmd::CommandContext& c) -> cmd::CommandResult {
    // Counted before the argument is read, so a rejection raised from inside the body would still
    // raise the count and fail the check after the loop.
    ++ran;
    return cmd::Json(c.i64("projectId"));
  });
  struct Case {
    std::string payload;
    std::string rejection;  // empty: the body answers the id
  };
  // 1e3 is a whole number but is written as a floating point, so it is refused like 1.5.
  // 9223372036854775808 is 2^63, one more than an i64 holds, and is called an invalid value rather
  // than an invalid type. Keys the command does not know are ignored.
  const Case cases[] = {
      {"{}",
       "invalid args `projectId` for command `list_chapters`: command list_chapters missing required key "
       "projectId"},
      {R"({"projectId":"5"})",
       "invalid args `projectId` for command `list_chapters`: invalid type: string \"5\", expected i64"},
      {R"({"projectId":1.5})",
       "invalid args `projectId` for command `list_chapters`: invalid type: floating point `1.5`, expected "
       "i64"},
      {R"({"projectId":1e3})",
       "invalid args `projectId` for command `list_chapters`: invalid type: floating point `1000.0`, "
       "expected i64"},
      {R"({"projectId":null})",
       "invalid args `projectId` for command `list_chapters`: invalid type: null, expected i64"},
      {R"({"projectId":9223372036854775808})",
       "invalid args `projectId` for command `list_chapters`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {R"({"projectId":true})",
       "invalid args `projectId` for command `list_chapters`: invalid type: boolean `true`, expected i64"},
      {R"({"projectId":-1})", ""},
      {R"({"projectId":7,"unused":[1,2]})", ""},
  };
  for (const auto& c : cases) {
    // The payload goes in as text so that spellings such as 1e3 reach the parser as written.
    auto r = f.call_raw("list_chapters", c.payload);
    if (c.rejection.empty()) {
      EXPECT_TRUE(r.ok) << c.payload;
    } else {
      EXPECT_FALSE(r.ok) << c.payload;
      EXPECT_EQ(r.value, ordered_json(c.rejection)) << c.payload;
    }
  }
  // Of the nine payloads, the two without a rejection text, -1 and 7, reach the body.
  EXPECT_EQ(ran.load(), 2);

  // A key repeated in the argument object takes its last value, as for any JSON object.
  EXPECT_EQ(f.call_raw("list_chapters", R"({"projectId":1,"projectId":2})").value, 2);
}

TEST(DispatcherTest, ArgumentsThatCannotBeParsedAreRefusedWithTheParsersDescription) {
  StateFixture f;
  struct Case {
    std::string payload;
    std::string rejection;
  };
  // Columns count from 1. In the first payload the escape fills columns 9 to 14, and column 15 is
  // the closing quote where the second half of the pair would have to begin. In the other, column
  // 20 is the last digit of 1e400. That fault lies in `n`, yet the rejection names `key`, the
  // argument the command was to read.
  const Case cases[] = {
      // A text cut inside a surrogate pair by the page.
      {R"({"key":"\ud800"})",
       "invalid args `key` for command `get_config`: lone leading surrogate in hex escape at line 1 column "
       "15"},
      {R"({"key":"a","n":1e400})",
       "invalid args `key` for command `get_config`: number out of range at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto r = f.call_raw("get_config", c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.value, ordered_json(c.rejection)) << c.payload;
  }
}

TEST(DispatcherTest, AFieldGivenTwiceInsideAStructuredArgumentIsRefused) {
  StateFixture f;
  auto work = f.call("create_project", {{"input", {{"title", "作品"}}}});
  ASSERT_TRUE(work.ok) << work.value.dump();
  // The dump of an integer is its digits, ready to be spliced into the payload text below.
  const std::string id = work.value.dump();
  // Written as text because a JSON object built in code holds a key once. Inside a structured
  // argument the repeated key is an error, whereas at the top level the last value wins.
  auto twice =
      f.call_raw("create_chapter", R"({"input":{"project_id":)" + id + R"(,"title":"甲","title":"乙"}})");
  ASSERT_FALSE(twice.ok);
  EXPECT_EQ(twice.value.get<std::string>(),
            "invalid args `input` for command `create_chapter`: duplicate field `title`");
  // Shows that the refusal came before a chapter was stored under either title.
  auto chapters = f.call("list_chapters", {{"projectId", work.value}});
  ASSERT_TRUE(chapters.ok);
  EXPECT_TRUE(chapters.value.empty()) << chapters.value.dump();
}

TEST(DispatcherTest, OptionalArgumentGivenAsNullIsNotGiven) {
  StateFixture f;
  // Gains one entry for each run of the body; four calls and three entries mean that the number
  // was refused before the body ran.
  std::vector<std::optional<std::string>> seen;
  BodySwap swap("list_projects", [&](cmd::CommandContext& c) -> cmd::CommandResult {
    seen.push_back(c.opt_text("search"));
    return cmd::Json::array();
  });
  EXPECT_TRUE(f.call_raw("list_projects", R"({"search":null})").ok);
  EXPECT_TRUE(f.call_raw("list_projects", "{}").ok);
  EXPECT_TRUE(f.call_raw("list_projects", R"({"search":"龙"})").ok);
  auto bad = f.call_raw("list_projects", R"({"search":3})");
  EXPECT_EQ(bad.value,
            ordered_json("invalid args `search` for command `list_projects`: invalid type: integer `3`, "
                         "expected a string"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], std::nullopt);
  EXPECT_EQ(seen[2], std::optional<std::string>("龙"));
}

TEST(DispatcherTest, BytesPayloadAndUnpluggedBodies) {
  StateFixture f;
  // A promise cannot be copied, so the callback shares it through a pointer and stays copyable
  // itself.
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  // The third field marks the payload as bytes. The command then has no keyed arguments to read,
  // and the rejection names the first one it wanted.
  CommandCall c{"get_config", "", true,
                [done](bool ok, std::string j) {
                  done->set_value({ok, j});
                },
                f.handle};
  // True says that the name was recognised, not that the command succeeded; the outcome comes
  // through the callback.
  ASSERT_TRUE(f.dispatcher.dispatch_command(std::move(c)));
  auto [ok, json] = done->get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      ordered_json::parse(json),
      ordered_json("invalid args `key` for command `get_config`: command get_config expected a value for key "
                   "key but the IPC call used a bytes payload"));

  // A command whose body is not plugged answers a clear INTERNAL error naming it.
  BodySwap swap("material_list", nullptr);
  auto r = f.call("material_list");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_NE(r.value["message"].get<std::string>().find("material_list"), std::string::npos);
}

TEST(DispatcherTest, StateNotRegisteredIsAGuardText) {
  // A bare dispatcher without the fixture's registered state. The handle is supplied, so the
  // missing state is what stops the command.
  Dispatcher d;
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto handle = std::make_shared<HeadlessHandle>(std::filesystem::path("/nonexistent"));
  ASSERT_TRUE(d.dispatch_command({"get_all_config", "{}", false,
                                  [done](bool ok, std::string j) {
                                    done->set_value({ok, j});
                                  },
                                  handle}));
  auto [ok, json] = done->get_future().get();
  EXPECT_FALSE(ok);
  auto text = ordered_json::parse(json);
  // The answer is a plain string like an argument rejection, not an object with code and message.
  // The checks below look for two words and leave the rest of the wording open.
  ASSERT_TRUE(text.is_string());
  EXPECT_NE(text.get<std::string>().find("state"), std::string::npos);
  EXPECT_NE(text.get<std::string>().find("get_all_config"), std::string::npos);
}

TEST(DispatcherTest, TaskCommandAnswersAfterLaterSyncCalls) {
  StateFixture f;
  std::promise<void> release;
  // The shared future is captured by value, so the body can be copied and each copy can wait on
  // it.
  auto released = release.get_future().share();
  BodySwap swap("ai_summarize_chapter", [released](cmd::CommandContext& c) -> cmd::CommandResult {
    released.wait();
    return cmd::Json("summary of " + std::to_string(c.i64("chapterId")));
  });

  std::vector<std::string> order;
  std::mutex m;
  std::promise<void> task_done;
  CommandCall task{"ai_summarize_chapter", R"({"chapterId":3})", false,
                   [&](bool ok, std::string json) {
                     std::lock_guard lock(m);
                     order.push_back(std::string(ok ? "task:" : "task-failed:") + json);
                     task_done.set_value();
                   },
                   f.handle};
  ASSERT_TRUE(f.dispatcher.dispatch_command(std::move(task)));  // returns at once
  auto sync = f.call("greet", {{"name", "甲"}});
  EXPECT_TRUE(sync.ok);
  {
    std::lock_guard lock(m);
    order.push_back("sync");
  }
  // Released after "sync" has been recorded; an earlier release would let the task finish first
  // and make the order a matter of chance.
  release.set_value();
  task_done.get_future().wait();
  // Read without the lock: waiting on task_done already puts this after the task's own entry.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "sync");
  // The callback gets JSON text, so the string keeps its quotes.
  EXPECT_EQ(order[1], "task:\"summary of 3\"");

  // An argument error of a task command is the same string rejection, reported from the task.
  auto bad = f.call("ai_summarize_chapter", {{"chapterId", "x"}});
  EXPECT_EQ(bad.value,
            ordered_json("invalid args `chapterId` for command `ai_summarize_chapter`: invalid type: "
                         "string \"x\", expected i64"));
}

TEST(DispatcherTest, JobStartersGuardTheirRunningFlags) {
  StateFixture f;
  auto& registry = cmd::CommandRegistry::instance();
  // The real jobs go back in place for the tests that follow.
  struct Restore {
    cmd::CommandRegistry& r;
    // Copies the current jobs when restore is created. Members are initialised in declaration
    // order, so r has to stay above the two fields that read it.
    cmd::CommandRegistry::BookJob book = r.book_job;
    cmd::CommandRegistry::SummaryJob summary = r.summary_job;
    ~Restore() {
      r.book_job = book;
      r.summary_job = summary;
    }
  } restore{registry};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<bool> cancelled_seen{false};
  // Stays blocked until release, which keeps the running flag set while the next calls are tried.
  // It refers to locals of this test, so the pool must be idle before they go out of scope.
  registry.book_job = [&, released](AppHandlePtr, std::shared_ptr<AppState> st, std::int64_t, bool, bool) {
    ++started;
    released.wait();
    cancelled_seen = st->book_gen_cancel.load();
  };
  registry.summary_job = [&](AppHandlePtr, std::shared_ptr<AppState>, std::int64_t) { ++started; };

  // A cancel with no job running leaves the flag set, but the next start clears it.
  EXPECT_TRUE(f.call("cancel_generate_all_chapters").ok);
  EXPECT_TRUE(f.state->book_gen_cancel.load());

  ordered_json args = {{"projectId", 999}, {"skipFailed", false}, {"autoRevise", true}};
  // Returns null while the job is still blocked, so the starter does not wait for the work itself.
  auto first = f.call("generate_all_chapters", args);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, nullptr);
  // Had the earlier cancel survived the start, the new job would see itself as cancelled at once.
  EXPECT_FALSE(f.state->book_gen_cancel.load());
  auto second = f.call("generate_all_chapters", args);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value,
            ordered_json::parse(R"({"code":"INVALID_INPUT","message":"参数无效: 已有全本生成在进行中"})"));

  // The summary job has its own flag.
  EXPECT_TRUE(f.call("summarize_all_chapters", {{"projectId", 1}}).ok);

  // Argument errors touch no flag.
  auto bad = f.call("generate_all_chapters", {{"projectId", 1}});
  EXPECT_TRUE(bad.value.is_string());

  release.set_value();
  // The flags are read after the pool has drained, because a job may still be running when
  // release.set_value returns.
  WorkerPool::shared().wait_idle();
  EXPECT_FALSE(f.state->book_gen_running.load());
  EXPECT_FALSE(f.state->summary_gen_running.load());
  EXPECT_FALSE(cancelled_seen.load());
  EXPECT_TRUE(f.call("generate_all_chapters", args).ok);  // a new start succeeds after the job ended
  WorkerPool::shared().wait_idle();
  // Two book runs and one summary run; the refused second start and the call with missing
  // arguments add nothing.
  EXPECT_EQ(started.load(), 3);

  // A job that cannot be started resets its flag.
  registry.book_job = nullptr;
  registry.summary_job = nullptr;
  auto unavailable = f.call("generate_all_chapters", args);
  EXPECT_EQ(unavailable.value["code"], "INTERNAL");
  // A flag left set here would make later starts answer that a generation is already in progress.
  EXPECT_FALSE(f.state->book_gen_running.load());
}

TEST(DispatcherTest, CancelCommandsRequestTheirKeys) {
  StateFixture f;
  // These two keys have a flag registered beforehand, as a running task would have, and the test
  // reads those flags directly. The id goes into the key unchanged, minus sign included.
  auto img = f.state->cancel_flags.register_cancel_flag("img:5");
  auto batch = f.state->cancel_flags.register_cancel_flag("img-batch:-2");
  EXPECT_TRUE(f.call("cancel_shot_image", {{"shotId", 5}}).ok);
  EXPECT_TRUE(f.call("cancel_chapter_images", {{"chapterId", -2}}).ok);
  // No flag is registered for this key or the next two, yet is_cancelled must report the request
  // afterwards.
  EXPECT_TRUE(f.call("cancel_shot_video", {{"shotId", 42}}).ok);
  EXPECT_TRUE(f.call("cancel_chapter_videos", {{"chapterId", 7}}).ok);
  EXPECT_TRUE(f.call("cancel_workspace_ai").ok);
  EXPECT_TRUE(f.call("cancel_summarize_all_chapters").ok);
  EXPECT_TRUE(img->load());
  EXPECT_TRUE(batch->load());
  EXPECT_TRUE(f.state->cancel_flags.is_cancelled("vid:42"));
  EXPECT_TRUE(f.state->cancel_flags.is_cancelled("vid-batch:7"));
  EXPECT_TRUE(f.state->cancel_flags.is_cancelled("ai:workspace"));
  // The summary job is cancelled through a flag of its own in the state, not through a key.
  EXPECT_TRUE(f.state->summary_gen_cancel.load());
}

TEST(DispatcherTest, PoisonedDatabaseLockAnswersInternal) {
  StateFixture f;
  // The exception passes through with() to the caller and also leaves the lock poisoned, so the
  // next command gets an error although it did nothing wrong itself. The exception's own text does
  // not appear in that answer.
  EXPECT_THROW(f.state->db.with([](db::Connection&) -> Status { throw std::runtime_error("task died"); }),
               std::runtime_error);
  auto r = f.call("get_all_config");
  EXPECT_EQ(r.value, ordered_json::parse(
                         R"({"code":"INTERNAL","message":"poisoned lock: another task failed inside"})"));
}

}  // namespace
}  // namespace tz
