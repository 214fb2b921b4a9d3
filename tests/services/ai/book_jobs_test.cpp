// The whole-book and summary jobs, started through the dispatcher or run directly with a handle that plays
// the writer: the events of a run, what is stored, the edits a writer makes while a job runs, and the one
// closing event of a run that cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "database/chapter_store.hpp"
#include "database/version_store.hpp"
#include "services/ai/book_jobs.hpp"
#include "services/app_state.hpp"
#include "services/providers/circuit.hpp"
#include "services/providers/provider.hpp"
#include "shared/clock.hpp"
#include "shared/worker_pool.hpp"
#include "support/ai_fixture.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// Builds an expected payload for comparison with ==. Json here keeps insertion order and its
// equality compares the keys in that order, so the five fields must stand in the order the job
// writes them. A missing or additional field also makes the comparison fail.
Json progress(const std::string& phase, std::uint64_t current, std::uint64_t total,
              const std::string& title = "", const std::string& error = "") {
  return {{"phase", phase}, {"current", current}, {"total", total}, {"title", title}, {"error", error}};
}

// Adds to the chapter fixture two ways to run a job. The start and book helpers go through the
// dispatcher and the worker pool, and their events are read with ai.events. A handle from writer
// is passed straight to the job function, which then runs on the test's own thread, and its events
// are read with payloads.
struct JobTest : testing::ChapterAiTest {
  // Starts a job through the dispatcher and waits for it to end.
  void start(const std::string& name, const Json& args) {
    // The call only starts the job, so a null result means accepted and says nothing of the
    // outcome. Failures that come later, even a missing provider, show up as events. Waiting for
    // the pool to go idle lets the checks that follow see the finished state.
    auto r = ai.call(name, args);
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    WorkerPool::shared().wait_idle();
  }
  void book(std::int64_t work, bool skip_failed, bool auto_revise = false) {
    start("generate_all_chapters",
          {{"projectId", work}, {"skipFailed", skip_failed}, {"autoRevise", auto_revise}});
  }
  // A handle whose sink runs `on_event(event, payload)` on the job's thread, as the writer would react.
  HeadlessHandle writer(std::function<void(const Json&)> on_event) {
    // Callbacks index "phase" and "current" without looking whether they exist, so the chapter
    // announcements are kept away from them. The callback is copied into the sink, but what it
    // captures by reference must live as long as the handle.
    return HeadlessHandle(ai.fx.data_dir(), [on_event](const std::string& name, const std::string& payload) {
      if (name != "chapter://changed") on_event(Json::parse(payload));
    });
  }
  // The job's progress; the announcements of the chapters it writes are read apart (written_chapters).
  static std::vector<Json> payloads(const HeadlessHandle& h) {
    std::vector<Json> out;
    for (const auto& [name, payload] : h.events())
      if (name != "chapter://changed") out.push_back(Json::parse(payload));
    return out;
  }
  static std::vector<std::int64_t> written_chapters(const HeadlessHandle& h) {
    std::vector<std::int64_t> out;
    for (const auto& [name, payload] : h.events()) {
      if (name != "chapter://changed") continue;
      const auto p = Json::parse(payload);
      // Announcements of a written text and of a stored summary share one event name. The presence
      // of a "summary" key tells them apart, and summarized_chapters uses the opposite test.
      if (!p.contains("summary")) out.push_back(p["chapterId"].template get<std::int64_t>());
    }
    return out;
  }
  // The summaries announced to the pages, by chapter.
  static std::vector<std::pair<std::int64_t, std::string>> summarized_chapters(
      const std::vector<std::pair<std::string, std::string>>& events) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& [name, payload] : events) {
      if (name != "chapter://changed") continue;
      const auto p = Json::parse(payload);
      if (p.contains("summary")) out.emplace_back(p["chapterId"].template get<std::int64_t>(), p["summary"]);
    }
    return out;
  }
};

// Five chapters give a total of 3, because a chapter is a target only when its text is blank and
// its outline is not. The ideographic space in 乙 counts as blank, the chapter with text is left
// out, and so is the one whose outline is a single space.
TEST_F(JobTest, BookRunWithOneFailingChapter) {
  ManualClock clock;
  ScopedAppClock scoped(clock);
  ai.add_chat();
  const auto work = ai.add_work("course");
  const auto a = chapter(work, "甲", "", "开篇");
  chapter(work, "有正文", "已经写好", "章纲");
  const auto b = chapter(work, "乙", " \u3000", "转折");
  chapter(work, "无章纲", "", " ");
  const auto c = chapter(work, "丙", "", "收尾");
  // Replies are used up in request order: 0 is the text of 甲, 1 its summary, 2 the refusal of 乙, 3
  // the broken attempt at 丙, 4 its second attempt and 5 its summary. The checks on request bodies
  // below rely on these positions.
  ai.fake.push_all(
      "*", {Reply::chat_text("甲 的正文"), Reply::chat_text("  甲摘要 "), Reply::chat_error(400, "内容违规"),
            // The job tries again even after text has arrived.
            Reply::chat_text("丙的半截").dropped(), Reply::chat_text("丙的正文"), Reply::chat_text("")});
  book(work, true, true);
  // The failure text is taken from the event itself and only checked for the provider's message,
  // so its other wording stays open. Index 3 is the close of 乙, after two events for 甲 and the
  // announcement of 乙.
  const std::string failure = ai.events("ai://book-gen")[3]["error"];
  EXPECT_NE(failure.find("内容违规"), std::string::npos);
  // The field "current" has two meanings. In "writing" it is the chapter's position in the run,
  // counted from 0; in the other phases it is the number of chapters written so far. So 丙 is
  // announced with 2 although only one chapter is done, and then closes with 2 as the second
  // success.
  EXPECT_EQ(
      ai.events("ai://book-gen"),
      (std::vector<Json>{progress("writing", 0, 3, "甲"), progress("done", 1, 3, "甲"),
                         progress("writing", 1, 3, "乙"), progress("chapter_failed", 1, 3, "乙", failure),
                         progress("writing", 2, 3, "丙"), progress("done", 2, 3, "丙"),
                         progress("ended", 2, 3, "", "1 章失败")}));
  EXPECT_EQ(stored(a).content, "甲 的正文");
  // The space is not counted: 甲, 的, 正 and 文 make 4.
  EXPECT_EQ(stored(a).word_count, 4);
  EXPECT_EQ(stored(a).summary, "甲摘要");
  EXPECT_EQ(stored(b).content, " \u3000");
  // Nothing of the broken first attempt is kept; the second attempt supplies the whole text.
  EXPECT_EQ(stored(c).content, "丙的正文");
  EXPECT_EQ(stored(c).summary, "");  // a blank summary answer stores nothing
  EXPECT_TRUE(load_chapter_versions(ai.fx.state->db, a).value().empty());

  ASSERT_EQ(ai.fake.request_count(), 6u);  // a course work gets no revision pass
  // Requests for chapter text are streamed, and the second attempt at 丙 carries the same settings
  // as the first. The two summary requests checked after them are not streamed and set no output
  // limit, unlike those of the summary job, which ask for 200.
  for (std::size_t i : {0u, 2u, 3u, 4u}) {
    EXPECT_EQ(ai.body(i)["stream"], true) << i;
    EXPECT_EQ(ai.body(i)["temperature"], 0.85) << i;
    EXPECT_EQ(ai.body(i)["max_tokens"], 8192) << i;
  }
  for (std::size_t i : {1u, 5u}) {
    EXPECT_EQ(ai.body(i)["stream"], false) << i;
    EXPECT_EQ(ai.body(i)["temperature"], 0.3) << i;
    EXPECT_FALSE(ai.body(i).contains("max_tokens")) << i;
  }
  // The last summary must be made from the text of the second attempt, the one that was stored.
  EXPECT_NE(ai.body(5)["messages"][1]["content"].get<std::string>().find("丙的正文"), std::string::npos);
  EXPECT_FALSE(ai.fx.state->book_gen_running.load());
}

// With skipFailed off, the first failure ends the run. A reply of spaces alone counts as empty
// content, "failed" is itself the closing event with no "ended" after it, and 丙 is neither
// announced nor requested: two requests for 甲 and one for 乙 make 3.
TEST_F(JobTest, BookRunStopsAtAFailureWithoutSkipping) {
  ai.add_chat();
  const auto work = ai.add_work("course");
  chapter(work, "甲", "", "一");
  chapter(work, "乙", "", "二");
  const auto c = chapter(work, "丙", "", "三");
  ai.fake.push_all("*", {Reply::chat_text("正文"), Reply::chat_text("摘要"), Reply::chat_text("   ")});
  book(work, false);
  EXPECT_EQ(
      ai.events("ai://book-gen"),
      (std::vector<Json>{progress("writing", 0, 3, "甲"), progress("done", 1, 3, "甲"),
                         progress("writing", 1, 3, "乙"), progress("failed", 1, 3, "乙", "模型返回空内容")}));
  EXPECT_EQ(stored(c).content, "");
  EXPECT_EQ(ai.fake.request_count(), 3u);
}

// A run that cannot start emits one "failed" event with zero counts and no title. Two causes are
// covered: no chat provider although a chapter is waiting, and a provider with no chapter to
// write.
TEST_F(JobTest, BookRunThatCannotStartClosesItsRow) {
  const auto work = ai.add_work();
  chapter(work, "甲", "", "一");
  book(work, true);  // no chat provider
  auto events = ai.events("ai://book-gen");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], progress("failed", 0, 0, "", "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用"));

  ai.add_chat();
  const auto done = ai.add_work();
  chapter(done, "已写", "正文", "章纲");
  book(done, true);
  book(done, false);  // the flag was released: a new start is accepted
  // Events of earlier runs stay in the list, so index 0 is still the run without a provider, and 1
  // and 2 belong to the two later starts.
  events = ai.events("ai://book-gen");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], progress("failed", 0, 0, "", kNothingToWrite));
  EXPECT_EQ(events[2], events[1]);
  EXPECT_EQ(ai.fake.request_count(), 0u);
}

TEST_F(JobTest, TextTypedWhileTheJobRunsIsKept) {
  ai.add_chat();
  const auto work = ai.add_work("course");
  const auto a = chapter(work, "甲", "", "一");
  const auto b = chapter(work, "乙", "", "二");
  const auto c = chapter(work, "丙", "", "三");
  AppState& state = *ai.fx.state;
  // While the first chapter is being written the writer types into it and into the next one.
  auto handle = writer([&](const Json& p) {
    // The callback runs while the job is announcing 甲, so both texts are in the database before
    // the job tries to store its result. For 甲 the request still goes out and the answer arrives
    // too late; 乙 is found filled when its turn comes.
    if (p["phase"] == "writing" && p["current"] == 0) {
      ASSERT_TRUE(save_chapter_content(state.db, a, "作者自己写的"));
      ASSERT_TRUE(save_chapter_content(state.db, b, "作者抢先写了"));
    }
  });
  // No reply is provided for 乙 or for a summary of 甲. If the job asked for either, the later
  // answers would go to the wrong chapter and the checks on 丙 would fail.
  ai.fake.push_all("*",
                   {Reply::chat_text("生成的甲"), Reply::chat_text("生成的丙"), Reply::chat_text("丙摘要")});
  testing::WarnLog log("tessaly_zoriv_lib::services::ai");
  run_book_generation(state, handle, work, true, false);
  // 乙 is skipped without a "writing" event, since its text is noticed before it is announced. 丙 is
  // still announced with position 2, while the number written goes from 0 to 1.
  EXPECT_EQ(payloads(handle),
            (std::vector<Json>{
                progress("writing", 0, 3, "甲"),
                progress("skipped", 0, 3, "甲", "生成期间本章已写入正文，保留现有正文，生成结果已存为版本"),
                progress("skipped", 0, 3, "乙", "本章已有正文"), progress("writing", 2, 3, "丙"),
                progress("done", 1, 3, "丙"), progress("ended", 1, 3, "", "2 章跳过")}));
  EXPECT_EQ(stored(a).content, "作者自己写的");
  auto kept = load_chapter_versions(state.db, a).value();
  // The generated text that could not be stored is kept as a version of 甲, so the paid answer is
  // not lost. 乙 gets no version because nothing was generated for it.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].source, "ai_chapter");
  EXPECT_EQ(load_chapter_version(state.db, kept[0].id).value()->content, "生成的甲");
  EXPECT_EQ(stored(a).summary, "");
  EXPECT_EQ(stored(b).content, "作者抢先写了");
  EXPECT_TRUE(load_chapter_versions(state.db, b).value().empty());
  EXPECT_EQ(stored(c).content, "生成的丙");
  EXPECT_EQ(ai.fake.request_count(), 3u);
  // Only the displaced result of 甲 is logged as a warning, with its chapter id; skipping 乙 logs
  // none.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find(std::to_string(a)), std::string::npos);
}

// In a novel with autoRevise on, 甲 takes four requests: the text, a check that answers with a list
// of conflicts, a rewrite because that list is not empty, and the summary. The rewritten text is
// what gets stored and summarised.
TEST_F(JobTest, RevisionOfNovelsAndCancel) {
  ai.add_chat();
  const auto work = ai.add_work("novel");
  const auto a = chapter(work, "甲", "", "一");
  const auto b = chapter(work, "乙", "", "二");
  const std::string conflict = R"([{"setting":"发色","issue":"黑发写成金发"}])";
  AppState& state = *ai.fx.state;
  // The writer stops the job once the first chapter is done.
  auto handle = writer([&](const Json& p) {
    // Setting the flag at "done" leaves the finished chapter stored. The job notices it before
    // announcing 乙, so the run closes with "cancelled", one chapter written and no title.
    if (p["phase"] == "done") state.book_gen_cancel.store(true);
  });
  ai.fake.push_all("*", {Reply::chat_text("金发少年"), Reply::chat_text(conflict),
                         Reply::chat_text("黑发少年"), Reply::chat_text("摘要")});
  run_book_generation(state, handle, work, true, true);
  EXPECT_EQ(payloads(handle), (std::vector<Json>{progress("writing", 0, 2, "甲"),
                                                 progress("done", 1, 2, "甲"), progress("cancelled", 1, 2)}));
  EXPECT_EQ(stored(a).content, "黑发少年");
  EXPECT_EQ(stored(a).word_count, 4);
  EXPECT_NE(ai.body(3)["messages"][1]["content"].get<std::string>().find("黑发少年"), std::string::npos);
  EXPECT_EQ(stored(b).content, "");
  EXPECT_EQ(ai.fake.request_count(), 4u);
}

// The summary job picks chapters that have text and no summary, whatever their outline. Of five
// chapters, the one holding a space and the one already summarised drop out, which leaves 3. There
// is no skip option here: a failed chapter is reported and the run goes on.
TEST_F(JobTest, SummaryRun) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto a = chapter(work, "甲", "甲的正文", "");
  chapter(work, "空", " ", "");
  const auto b = chapter(work, "乙", "乙的正文", "");
  const auto c = chapter(work, "丙", "丙的正文", "");
  ASSERT_TRUE(store_chapter_summary(ai.fx.state->db, chapter(work, "有摘要", "正文", ""), "旧摘要"));
  // A blank answer counts as a failure in this job, whereas the book run accepts it silently and
  // just stores no summary. Surrounding spaces are trimmed from a usable one. The refusal is not
  // retried, so three chapters make three requests.
  ai.fake.push_all("*",
                   {Reply::chat_text(" 甲摘要 "), Reply::chat_error(400, "拒绝"), Reply::chat_text(" \n ")});
  start("summarize_all_chapters", {{"projectId", work}});
  auto events = ai.events("ai://summary-gen");
  // The size is asserted first because the next line indexes the fourth event.
  ASSERT_EQ(events.size(), 7u);
  const std::string failure = events[3]["error"];
  EXPECT_NE(failure.find("拒绝"), std::string::npos);
  EXPECT_EQ(events,
            (std::vector<Json>{
                progress("writing", 0, 3, "甲"), progress("done", 1, 3, "甲"),
                progress("writing", 1, 3, "乙"), progress("chapter_failed", 1, 3, "乙", failure),
                progress("writing", 2, 3, "丙"), progress("chapter_failed", 1, 3, "丙", "模型返回空摘要"),
                progress("ended", 1, 3, "", "2 章失败")}));
  EXPECT_EQ(stored(a).summary, "甲摘要");
  EXPECT_EQ(stored(b).summary, "");
  EXPECT_EQ(stored(c).summary, "");
  // The pages learn of the one summary stored, with its text.
  EXPECT_EQ(summarized_chapters(ai.fx.handle->events()),
            (std::vector<std::pair<std::int64_t, std::string>>{{a, "甲摘要"}}));
  ASSERT_EQ(ai.fake.request_count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ai.body(i)["temperature"], 0.3);
    EXPECT_EQ(ai.body(i)["max_tokens"], 200);
    EXPECT_EQ(ai.body(i)["stream"], false);
  }
  EXPECT_FALSE(ai.fx.state->summary_gen_running.load());
}

// Here a run that cannot start closes with "ended" and a reason, where the book run uses "failed".
// After the two refused starts, 甲 still has no summary, so together with 乙 it gives the cancelled
// run a total of 2.
TEST_F(JobTest, SummaryRunThatCannotStartOrIsCancelled) {
  const auto work = ai.add_work();
  const auto a = chapter(work, "甲", "正文", "");
  start("summarize_all_chapters", {{"projectId", work}});
  EXPECT_EQ(ai.events("ai://summary-gen"),
            (std::vector<Json>{
                progress("ended", 0, 0, "", "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用")}));

  ai.add_chat();
  start("summarize_all_chapters", {{"projectId", ai.add_work()}});
  EXPECT_EQ(ai.events("ai://summary-gen").back(), progress("ended", 0, 0, "", kNothingToSummarize));

  chapter(work, "乙", "正文", "");
  AppState& state = *ai.fx.state;
  auto handle = writer([&](const Json& p) {
    if (p["phase"] == "done") state.summary_gen_cancel.store(true);
  });
  // The second reply must stay unused: the stop set at "done" of 甲 is seen before 乙 is announced
  // or requested.
  ai.fake.push_all("*", {Reply::chat_text("摘要"), Reply::chat_text("never")});
  run_summary_fill(state, handle, work);
  EXPECT_EQ(payloads(handle), (std::vector<Json>{progress("writing", 0, 2, "甲"),
                                                 progress("done", 1, 2, "甲"), progress("cancelled", 1, 2)}));
  EXPECT_EQ(stored(a).summary, "摘要");
  EXPECT_EQ(ai.fake.request_count(), 1u);
}

// A chapter the provider ends at its output limit is not saved as a chapter, in either wire style: the job
// reports it failed with the reason and leaves the chapter as it was.
TEST_F(JobTest, BookRunDoesNotSaveACutChapter) {
  for (bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    ai.fake.reset();
    // The provider added in the first round still exists in the second, so the new one has to be
    // made the default for its wire style to be the one tested. Resetting the fake also starts the
    // request count afresh for each round.
    ASSERT_TRUE(set_default_provider(*ai.fx.state, ai.add_chat(anthropic)));
    const auto work = ai.add_work("course");
    const auto a = chapter(work, "甲", "", "一");
    const auto b = chapter(work, "乙", "", "二");
    ai.fake.push_all("*", {Reply::chat_text("写到一半").cut_at_limit(), Reply::chat_text("乙的正文"),
                           Reply::chat_text("乙摘要")});
    auto handle = writer([](const Json&) {});
    run_book_generation(*ai.fx.state, handle, work, true, false);
    const std::string cut = "本章超出模型输出上限被截断";
    EXPECT_EQ(payloads(handle),
              (std::vector<Json>{progress("writing", 0, 2, "甲"), progress("chapter_failed", 0, 2, "甲", cut),
                                 progress("writing", 1, 2, "乙"), progress("done", 1, 2, "乙"),
                                 progress("ended", 1, 2, "", "1 章失败")}));
    EXPECT_EQ(stored(a).content, "");
    EXPECT_EQ(stored(a).summary, "");
    EXPECT_TRUE(load_chapter_versions(ai.fx.state->db, a).value().empty());
    EXPECT_EQ(stored(b).content, "乙的正文");
    // Only the chapter written is announced to the pages, and then its summary.
    EXPECT_EQ(written_chapters(handle), std::vector<std::int64_t>{b});
    EXPECT_EQ(summarized_chapters(handle.events()),
              (std::vector<std::pair<std::int64_t, std::string>>{{b, "乙摘要"}}));
    EXPECT_EQ(ai.fake.request_count(), 3u);  // the cut chapter is neither retried nor summarised

    // The second run is on the same work. 甲 is still blank after the cut and 乙 now has text, so
    // the total falls to 1. With skipping off, the same cut ends the run with "failed" instead of
    // "chapter_failed".
    ai.fake.reset();
    ai.fake.push("*", Reply::chat_text("又写到一半").cut_at_limit());
    auto strict = writer([](const Json&) {});
    run_book_generation(*ai.fx.state, strict, work, false, false);
    EXPECT_EQ(payloads(strict),
              (std::vector<Json>{progress("writing", 0, 1, "甲"), progress("failed", 0, 1, "甲", cut)}));
    EXPECT_EQ(stored(a).content, "");
  }
}

// Stop while the provider has sent its head and then nothing: the job ends as cancelled at once, keeps
// nothing of the chapter and counts nothing against the breaker.
TEST_F(JobTest, BookRunStopWhileTheProviderIsSilent) {
  circuit_breaker().reset();
  // One failure is recorded beforehand so that the final count shows both kinds of change: 2 would
  // mean the stop was counted as a failure, and 0 that it cleared the count.
  circuit_breaker().record_failure();
  ai.add_chat();
  const auto work = ai.add_work("course");
  const auto a = chapter(work, "甲", "", "一");
  ai.fake.push_all("*", {Reply::chat_text("不会到来").gap(120000), Reply::chat_text("never")});
  AppState& state = *ai.fx.state;
  // The stop has to come from another thread, because the job blocks this one and emits no event
  // while the provider is silent. The presser waits for the request to arrive so that the stop
  // hits a call under way. The wait is bounded at 6000 rounds of 5 ms, about 30 seconds, after
  // which it sets the flag anyway.
  std::thread presser([&] {
    for (int i = 0; i < 6000 && ai.fake.request_count() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.book_gen_cancel.store(true);
  });
  auto handle = writer([](const Json&) {});
  run_book_generation(state, handle, work, true, false);
  presser.join();
  EXPECT_EQ(payloads(handle),
            (std::vector<Json>{progress("writing", 0, 1, "甲"), progress("cancelled", 0, 1)}));
  EXPECT_EQ(stored(a).content, "");
  // A stopped call is not tried again, so the second reply stays unused.
  EXPECT_EQ(ai.fake.request_count(), 1u);
  EXPECT_EQ(circuit_breaker().consecutive_failures(), 1u);
  // The breaker is reached through a global function, so its count is cleared to keep it from
  // leaking into other tests.
  circuit_breaker().reset();
  state.book_gen_cancel.store(false);
}

// Every chapter that was announced gets exactly one closing event before the next one starts, and the end's
// counts add up to the total, while the writer types into one chapter and deletes others: one while it is
// being written, one before its turn.
TEST_F(JobTest, EveryAnnouncedChapterClosesAndTheCountsAddUp) {
  ai.add_chat();
  const auto work = ai.add_work("course");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(chapter(work, "第" + std::to_string(i + 1) + "章", "", "章纲"));
  AppState& state = *ai.fx.state;
  auto handle = writer([&](const Json& p) {
    if (p["phase"] != "writing") return;
    // In "writing" events "current" is the position, so it matches the index in ids even after a
    // chapter has been skipped. At 3 the writer fills the chapter being written and deletes the
    // one at index 10, well before its turn; at 5 the chapter being written deletes itself from
    // the run.
    if (p["current"] == 3) {
      ASSERT_TRUE(save_chapter_content(state.db, ids[3], "作者自己写的"));
      ASSERT_TRUE(soft_delete_chapter(state.db, ids[10]));
    }
    if (p["current"] == 5) ASSERT_TRUE(soft_delete_chapter(state.db, ids[5]));
  });
  // One standing answer serves texts and summaries alike, so this test does not depend on the
  // number or order of requests.
  ai.fake.set_sticky("*", Reply::chat_text("正文"));
  run_book_generation(state, handle, work, true, false);
  const auto events = payloads(handle);
  ASSERT_FALSE(events.empty());
  std::optional<std::string> open;  // the title of the chapter announced and not yet closed
  std::map<std::string, int> closings;
  for (const Json& e : events) {
    const std::string phase = e["phase"];
    if (phase == "writing") {
      EXPECT_FALSE(open) << "announced again before " << *open << " closed";
      open = e["title"].get<std::string>();
    } else if (phase == "done" || phase == "skipped" || phase == "chapter_failed") {
      ++closings[phase];
      // A chapter skipped before its turn closes without having been announced, so a closing event
      // with nothing open is accepted. If one is open, the titles must match.
      if (open) EXPECT_EQ(e["title"], *open);
      open.reset();
    }
  }
  EXPECT_FALSE(open);
  // Indexes 3, 5 and 10 are skipped, and 20 less 3 leaves 17.
  EXPECT_EQ(closings["done"], 17);
  EXPECT_EQ(closings["skipped"], 3);
  EXPECT_EQ(events.back(), progress("ended", 17, 20, "", "3 章跳过"));
  // The deleted chapter at index 10 is the eleventh. Ten came before it and two of those were
  // skipped, hence 8 written at that point.
  EXPECT_EQ(std::count(events.begin(), events.end(), progress("skipped", 8, 20, "第11章", "本章已被删除")),
            1);
  EXPECT_EQ(stored(ids[3]).content, "作者自己写的");
}

// The summary job: a chapter deleted while its summary is asked for closes as skipped.
TEST_F(JobTest, SummaryRunWithAChapterDeletedMeanwhile) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto a = chapter(work, "甲", "甲的正文", "");
  const auto b = chapter(work, "乙", "乙的正文", "");
  AppState& state = *ai.fx.state;
  auto handle = writer([&](const Json& p) {
    // The chapter disappears after its announcement and before its summary can be stored. The
    // answer is still fetched and then dropped, and the number done stays at 0.
    if (p["phase"] == "writing" && p["current"] == 0) ASSERT_TRUE(soft_delete_chapter(state.db, a));
  });
  ai.fake.push_all("*", {Reply::chat_text("甲摘要"), Reply::chat_text("乙摘要")});
  run_summary_fill(state, handle, work);
  EXPECT_EQ(payloads(handle),
            (std::vector<Json>{progress("writing", 0, 2, "甲"),
                               progress("skipped", 0, 2, "甲", "生成期间本章已被删除，结果未保存"),
                               progress("writing", 1, 2, "乙"), progress("done", 1, 2, "乙"),
                               progress("ended", 1, 2, "", "1 章跳过")}));
  // This also shows that 甲 used up the first reply; had it not been requested, 乙 would have
  // received 甲摘要.
  EXPECT_EQ(stored(b).summary, "乙摘要");
}

}  // namespace
}  // namespace tz
