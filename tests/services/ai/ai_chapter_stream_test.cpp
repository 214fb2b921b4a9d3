// ai_generate_chapter and ai_generate through the dispatcher against the fake provider: the request each
// sends, the events in order, the version kept of the old text, retries and the breaker, the revision pass
// and the workspace cancel key.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "database/chapter_store.hpp"
#include "database/version_store.hpp"
#include "services/ai/chapter_stream.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/context.hpp"
#include "services/app_state.hpp"
#include "services/providers/circuit.hpp"
#include "shared/clock.hpp"
#include "shared/utf8.hpp"
#include "support/ai_fixture.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using testing::stream_event;
using Json = nlohmann::ordered_json;

// Adds a look at the stored versions to the chapter fixture. Tests call it after a command, since
// the events do not say whether the old text was kept.
struct StreamTest : testing::ChapterAiTest {
  std::vector<ChapterVersionMeta> versions(std::int64_t id) {
    return load_chapter_versions(ai.fx.state->db, id).value();
  }
};

// Follows one generation from the command to the provider and back. With auto_revise false one
// queued reply is enough, though a novel would otherwise have its text checked as well. The
// command itself returns null; the text reaches the caller through the events.
TEST_F(StreamTest, ChapterWithTextWithoutRevision) {
  ai.add_chat();
  const auto work = ai.add_work("novel", "冷峻");
  const auto id = chapter(work, "雨夜", "旧的正文", "林夜归镇");
  ai.fake.push("*", Reply::chat_text("新的一章正文"));
  auto r = ai.call(
      "ai_generate_chapter",
      {{"request",
        {{"project_id", work}, {"chapter_id", id}, {"instruction", "多写对白"}, {"auto_revise", false}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, nullptr);
  // The fake cuts this reply into pieces of four characters, so six characters arrive as 4 + 2.
  // The done event then repeats the whole text, not just the last piece.
  EXPECT_EQ(ai.events("ai://chapter-stream"),
            (std::vector<Json>{stream_event("delta", "新的一章"), stream_event("delta", "正文"),
                               stream_event("done", "新的一章正文")}));
  // The old text is kept as a version; the chapter itself is not written.
  auto kept = versions(id);
  // Version and chapter both hold the text from before the call. The new text is in neither, so
  // this command only hands it over.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].source, "ai_chapter");
  EXPECT_EQ(load_chapter_version(ai.fx.state->db, kept[0].id).value()->content, "旧的正文");
  EXPECT_EQ(stored(id).content, "旧的正文");

  ASSERT_EQ(ai.fake.request_count(), 1u);
  const Json body = ai.body(0);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["temperature"], 0.85);
  EXPECT_EQ(body["max_tokens"], 8192);
  // The novel profile's chapter task with this chapter's context, title and instruction, then the style.
  auto context = build_story_context(*ai.fx.state, chapter_context_options(work, id)).value();
  EXPECT_NE(context.find("林夜归镇"), std::string::npos);
  auto expected =
      get_content_profile("novel").chapter_task_messages(context, "雨夜", std::string("多写对白"));
  const std::string system = body["messages"][0]["content"];
  // rfind from position 0 can only match at the start, so a result of 0 means the prompt begins
  // with this text. Equality would fail because the work's style is appended after it.
  EXPECT_EQ(system.rfind(expected[0].content, 0), 0u);
  EXPECT_EQ(system.rfind("你是资深中文网络小说写手。", 0), 0u);
  EXPECT_NE(system.find("【本作品写作风格】冷峻"), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], expected[1].content);
  EXPECT_NE(expected[1].content.find("【写作任务】请写出本章《雨夜》的完整正文。"), std::string::npos);
  EXPECT_NE(expected[1].content.find("多写对白"), std::string::npos);
}

// A version is kept only when the chapter holds more than white space. The content here is a
// space, an ideographic space (U+3000) and a line break, so a trim limited to ASCII would keep it.
TEST_F(StreamTest, SnapshotOnlyOfRealText) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto blank = chapter(work, "空白", " \u3000\n");
  ai.fake.push_all("*", {Reply::chat_text("甲"), Reply::chat_text("乙")});
  Json req = {{"project_id", work}, {"chapter_id", blank}, {"auto_revise", false}};
  ASSERT_TRUE(ai.call("ai_generate_chapter", {{"request", req}}).ok);
  EXPECT_TRUE(versions(blank).empty());
  // A chapter that does not exist is written with an empty title and nothing is kept.
  req["chapter_id"] = 9999;
  ASSERT_TRUE(ai.call("ai_generate_chapter", {{"request", req}}).ok);
  // body(1) is the second call's request. Without a title the sentence drops the 《》 marks instead
  // of showing an empty pair.
  EXPECT_NE(
      ai.body(1)["messages"][1]["content"].get<std::string>().find("【写作任务】请写出本章的完整正文。"),
      std::string::npos);
  EXPECT_TRUE(versions(9999).empty());
}

// Four situations on the same chapter. Their order matters because the breaker outlives each call:
// it is cleared before the third, which adds nothing, so the five failures at the end count from
// zero.
TEST_F(StreamTest, RetriesBeforeTextOnlyAndTheBreaker) {
  ManualClock clock;
  ScopedAppClock scoped(clock);
  ai.add_chat();
  const auto work = ai.add_work();
  const auto id = chapter(work, "一", "");
  const Json req = {{"request", {{"project_id", work}, {"chapter_id", id}, {"auto_revise", false}}}};

  // Both failures come before any text, so the call may start again: 503, wait, 503, wait, text.
  // That makes three requests and two recorded waits.
  ai.fake.push_all("*",
                   {Reply::chat_error(503, "busy"), Reply::chat_error(503, "busy"), Reply::chat_text("好")});
  auto r = ai.call("ai_generate_chapter", req);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(ai.fake.request_count(), 3u);
  EXPECT_EQ(ai.events("ai://chapter-stream").back(), stream_event("done", "好"));
  ASSERT_EQ(clock.sleeps().size(), 2u);

  // A cut after the first piece is not tried again: the writer has already seen that text.
  ai.fake.reset();
  ai.fake.push_all("*", {Reply::chat_text("半截").dropped(), Reply::chat_text("never")});
  r = ai.call("ai_generate_chapter", req);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "PROVIDER_NETWORK");
  EXPECT_EQ(ai.fake.request_count(), 1u);
  auto events = ai.events("ai://chapter-stream");
  // A piece already sent is not taken back: the delta is followed by an error event with the same
  // message that the command returns.
  EXPECT_EQ(events[events.size() - 2], stream_event("delta", "半截"));
  EXPECT_EQ(events.back()["kind"], "error");
  EXPECT_EQ(events.back()["text"], r.value["message"]);

  // A refusal is not retried and not counted.
  ai.fake.reset();
  // Starts the count at zero, so the zero checked after the 400 speaks of this refusal alone.
  circuit_breaker().reset();
  ai.fake.push_all("*", {Reply::chat_error(400, "bad request"), Reply::chat_text("never")});
  r = ai.call("ai_generate_chapter", req);
  EXPECT_EQ(r.value["code"], "PROVIDER_CLIENT_ERROR");
  EXPECT_EQ(ai.fake.request_count(), 1u);
  EXPECT_EQ(circuit_breaker().consecutive_failures(), 0u);

  // Five retryable failures open the breaker: the next call sends nothing.
  ai.fake.reset();
  // A sticky reply answers each request, however many are sent. The first call uses its three
  // attempts, the second adds two, and the breaker opens at 3 + 2 = 5.
  ai.fake.set_sticky("*", Reply::chat_error(503, "down"));
  EXPECT_EQ(ai.call("ai_generate_chapter", req).value["code"], "PROVIDER_SERVER_ERROR");
  // The third attempt of this call is held back, so it ends with the breaker's error and not with
  // the 503 that its first two attempts got.
  r = ai.call("ai_generate_chapter", req);
  EXPECT_EQ(r.value["code"], "INTERNAL");  // opened after the second attempt of this call
  EXPECT_EQ(ai.fake.request_count(), 5u);
  r = ai.call("ai_generate_chapter", req);
  EXPECT_EQ(ai.fake.request_count(), 5u);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_EQ(r.value["message"], circuit_open_error().display());
  EXPECT_EQ(ai.events("ai://chapter-stream").back(), stream_event("error", circuit_open_error().display()));
}

// A novel takes up to three requests: the chapter, a check that answers with a list of conflicts,
// and the rewrite. The replies must be queued in that order.
TEST_F(StreamTest, RevisionPassOfNovels) {
  ai.add_chat();
  const auto novel = ai.add_work("novel");
  const auto id = chapter(novel, "一", "");
  const std::string conflict =
      R"([{"setting":"发色","category":"外貌","location":"第一段","issue":"黑发写成金发","suggestion":"改回黑发"}])";
  {
    SCOPED_TRACE("auto_revise absent: revising, then the revised text");
    ai.fake.push_all(
        "*", {Reply::chat_text("金发少年"), Reply::chat_text(conflict), Reply::chat_text("黑发少年")});
    ASSERT_TRUE(
        ai.call("ai_generate_chapter", {{"request", {{"project_id", novel}, {"chapter_id", id}}}}).ok);
    auto events = ai.events("ai://chapter-stream");
    ASSERT_GE(events.size(), 3u);
    // done comes straight after revising: the rewrite is not sent piece by piece, and its text
    // replaces the draft that the deltas already showed.
    EXPECT_EQ(events[events.size() - 2], stream_event("revising", kRevisingText));
    EXPECT_EQ(events.back(), stream_event("done", "黑发少年"));
    EXPECT_EQ(ai.fake.request_count(), 3u);
  }
  {
    SCOPED_TRACE("a revision cut at the output limit keeps the generated text");
    ai.fake.reset();
    // A null auto_revise counts as absent, so the pass runs and all three replies are used. The
    // cut rewrite 黑发 is dropped whole, because part of a chapter must not replace a complete one.
    ai.fake.push_all("*", {Reply::chat_text("金发少年"), Reply::chat_text(conflict),
                           Reply::chat_text("黑发").cut_at_limit()});
    ASSERT_TRUE(ai.call("ai_generate_chapter",
                        {{"request", {{"project_id", novel}, {"chapter_id", id}, {"auto_revise", nullptr}}}})
                    .ok);
    EXPECT_EQ(ai.events("ai://chapter-stream").back(), stream_event("done", "金发少年"));
    EXPECT_EQ(ai.fake.request_count(), 3u);
  }
  // The type must be spelled exactly novel to get the pass: an empty type and Novel with a capital
  // behave like a course. auto_revise is absent here too, so the type alone decides.
  for (const char* type : {"course", "", "Novel"}) {
    SCOPED_TRACE(type);
    const auto other = ai.add_work(type);
    const auto oid = chapter(other, "课", "");
    ai.fake.reset();
    ai.fake.push("*", Reply::chat_text("讲稿"));
    ASSERT_TRUE(
        ai.call("ai_generate_chapter", {{"request", {{"project_id", other}, {"chapter_id", oid}}}}).ok);
    EXPECT_EQ(ai.fake.request_count(), 1u);
    EXPECT_EQ(ai.events("ai://chapter-stream").back(), stream_event("done", "讲稿"));
    EXPECT_EQ(ai.events("ai://chapter-stream")[ai.events("ai://chapter-stream").size() - 2]["kind"], "delta");
  }
}

// Calls the stream function directly, because the stop is timed by an event and the handle made
// here can run code on each one.
TEST_F(StreamTest, StopDuringTheRevisionEndsItWithTheTextBeforeIt) {
  ai.add_chat();
  const auto novel = ai.add_work("novel");
  const auto id = chapter(novel, "一", "");
  AppState& state = *ai.fx.state;
  // The check answers only after a long silence; the writer presses stop once the revision has begun.
  Reply slow_check = Reply::openai_chat(
      R"([{"setting":"发色","category":"外貌","location":"第一段","issue":"黑发写成金发","suggestion":"改回黑发"}])");
  slow_check.head_delay_ms = 30000;
  ai.fake.push_all("*", {Reply::chat_text("金发少年"), slow_check, Reply::chat_text("黑发少年")});
  std::thread stopper;
  HeadlessHandle handle(ai.fx.data_dir(), [&](const std::string&, const std::string& payload) {
    // The callback runs inside the stream's own call, so sleeping here would hold back the check
    // itself. A second thread waits 200 ms instead, which gives the check time to go out before
    // the stop.
    if (Json::parse(payload)["kind"] == "revising")
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.cancel_flags.request_cancel("ai:workspace");
      });
  });
  ChapterGenRequest req;
  req.project_id = novel;
  req.chapter_id = id;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(generate_chapter_stream(state, handle, req));
  const auto took = std::chrono::steady_clock::now() - started;
  if (stopper.joinable()) stopper.join();
  // Far from the check's 30 s: the request in flight was abandoned.
  EXPECT_LT(took, std::chrono::seconds(10));
  // A stop is not an error: the draft was already complete, so the stream ends with done and that
  // draft.
  EXPECT_EQ(Json::parse(handle.events().back().second), stream_event("done", "金发少年"));
  EXPECT_EQ(ai.fake.request_count(), 2u);  // the chapter and the check; no revision asked for
}

// The failures differ in code, but each comes before a request is sent, so neither the handle nor
// the fake has anything to show. The first two rely on no chat provider being added.
TEST_F(StreamTest, FailuresBeforeTheRequestSendNoEvent) {
  const auto work = ai.add_work();
  const auto id = chapter(work, "一", "");
  auto r = ai.call("ai_generate_chapter", {{"request", {{"project_id", work}, {"chapter_id", id}}}});
  EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
  r = ai.call("ai_generate", {{"request", {{"action", "续写"}, {"content", "x"}}}});
  EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
  r = ai.call("ai_generate_chapter",
              {{"request", {{"project_id", work}, {"chapter_id", id}, {"provider_id", 77}}}});
  EXPECT_EQ(r.value["code"], "NOT_FOUND");
  EXPECT_TRUE(ai.fx.handle->events().empty());
  EXPECT_EQ(ai.fake.request_count(), 0u);
  // A request that cannot be read never reaches the body.
  auto bad = ai.call("ai_generate_chapter", {{"request", {{"project_id", work}}}});
  // A request that cannot be parsed answers with a bare string, not an object with a code. There
  // is still no provider, yet the missing field is what gets reported, so parsing comes first.
  ASSERT_TRUE(bad.value.is_string());
  EXPECT_NE(bad.value.get<std::string>().find("missing field `chapter_id`"), std::string::npos);
  bad = ai.call("ai_generate", {{"request", {{"action", "续写"}, {"content", 5}}}});
  ASSERT_TRUE(bad.value.is_string());
}

// The chapter and workspace streams listen to the same cancel key. One handle serves all three
// runs, and the starting value of deltas decides in which of them the stop is pressed.
TEST_F(StreamTest, CancelStopsBothStreamsWithTheTextSoFar) {
  ai.add_chat();
  const auto work = ai.add_work("novel");
  const auto id = chapter(work, "一", "");
  AppState& state = *ai.fx.state;
  // The writer presses stop as soon as the second piece is on screen.
  int deltas = 0;
  HeadlessHandle handle(ai.fx.data_dir(), [&](const std::string&, const std::string& payload) {
    // The stop is requested during delivery of the second piece, so the cut falls at a known
    // place: 一 and 二 are out, 三 and 四 are not.
    if (Json::parse(payload)["kind"] == "delta" && ++deltas == 2)
      state.cancel_flags.request_cancel("ai:workspace");
  });
  ai.fake.push("*", Reply::chat_pieces({"一", "二", "三", "四"}));
  ChapterGenRequest chapter_req;
  chapter_req.project_id = work;
  chapter_req.chapter_id = id;
  ASSERT_TRUE(generate_chapter_stream(state, handle, chapter_req));
  auto events = handle.events();
  ASSERT_EQ(events.size(), 3u);  // two deltas and done: no revision after a stop
  EXPECT_EQ(Json::parse(events.back().second), stream_event("done", "一二"));
  EXPECT_EQ(ai.fake.request_count(), 1u);

  // The next start registers the key fresh, so the earlier stop does not reach it.
  deltas = -100;
  // From -100 two pieces bring the counter only to -98, so nothing is stopped in this run. Both
  // pieces arrive although the key was cancelled in the run before.
  ai.fake.push("*", Reply::chat_pieces({"甲", "乙"}));
  GenerateRequest ws;
  ws.action = "续写";
  ws.content = "正文";
  ASSERT_TRUE(generate_workspace_stream(state, handle, ws));
  EXPECT_EQ(Json::parse(handle.events().back().second), stream_event("done", "甲乙"));
  deltas = 0;
  ai.fake.push("*", Reply::chat_pieces({"甲", "乙", "丙"}));
  ASSERT_TRUE(generate_workspace_stream(state, handle, ws));
  EXPECT_EQ(Json::parse(handle.events().back().second), stream_event("done", "甲乙"));
  EXPECT_EQ(handle.events().back().first, "ai://stream");
}

TEST_F(StreamTest, WorkspaceActionPrompts) {
  ai.add_chat();
  const auto work = ai.add_work("novel", "诙谐");
  const auto id = chapter(work, "一", "", "主角卡在山洞里");
  {
    SCOPED_TRACE("unblock with a work and the caller's context");
    ai.fake.push("*", Reply::chat_text("方向一"));
    auto r = ai.call("ai_generate", {{"request",
                                      {{"action", "卡文"},
                                       {"content", "  他停下了。\n"},
                                       {"project_id", work},
                                       {"chapter_id", id},
                                       {"context", " 洞里有蝙蝠 "}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    const Json body = ai.body(0);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["temperature"], 0.8);
    EXPECT_FALSE(body.contains("max_tokens"));
    const std::string system = body["messages"][0]["content"];
    EXPECT_EQ(system.rfind("你是中文网络小说写作教练。作者在此处卡文了", 0), 0u);
    EXPECT_NE(system.find("【本作品写作风格】诙谐"), std::string::npos);
    auto story = build_story_context(*ai.fx.state, chapter_context_options(work, id)).value();
    // The caller's context is trimmed and follows the story under its own heading, while the
    // content keeps its leading spaces and line break as sent.
    EXPECT_EQ(body["messages"][1]["content"],
              "【设定参考】\n" + std::string(utf8::trim(story + "\n\n【补充设定】\n洞里有蝙蝠")) +
                  "\n\n【正文】\n  他停下了。\n");
    EXPECT_EQ(ai.events("ai://stream"),
              (std::vector<Json>{stream_event("delta", "方向一"), stream_event("done", "方向一")}));
    EXPECT_TRUE(ai.events("ai://chapter-stream").empty());
  }
  {
    SCOPED_TRACE("no work and a blank context: no reference block");
    ai.fake.reset();
    ai.fake.push("*", Reply::chat_text("x"));
    ASSERT_TRUE(
        ai.call("ai_generate", {{"request", {{"action", "润色"}, {"content", "原文"}, {"context", " "}}}})
            .ok);
    // A context of one space counts as none, and without a work there is nothing else to refer to,
    // so the heading 【设定参考】 goes too.
    EXPECT_EQ(ai.body(0)["messages"][1]["content"], "【正文】\n原文");
  }
  {
    SCOPED_TRACE("a work that does not exist: the caller's context alone, the novel texts");
    ai.fake.reset();
    ai.fake.push("*", Reply::chat_text("x"));
    ASSERT_TRUE(
        ai.call("ai_generate",
                {{"request",
                  {{"action", "扩写"}, {"content", "原文"}, {"project_id", 4242}, {"context", "补充"}}}})
            .ok);
    // An unknown work id is no error here. With no story before it, the caller's context stands
    // directly under the main heading, without 【补充设定】.
    EXPECT_EQ(ai.body(0)["messages"][1]["content"], "【设定参考】\n补充\n\n【正文】\n原文");
  }
  {
    SCOPED_TRACE("a 503 is not retried");
    ai.fake.reset();
    ai.fake.push_all("*", {Reply::chat_error(503, "busy"), Reply::chat_text("never")});
    auto r = ai.call("ai_generate", {{"request", {{"action", "续写"}, {"content", "原文"}}}});
    EXPECT_EQ(r.value["code"], "PROVIDER_SERVER_ERROR");
    EXPECT_EQ(ai.fake.request_count(), 1u);
    EXPECT_EQ(ai.events("ai://stream").back()["kind"], "error");
    EXPECT_EQ(circuit_breaker().consecutive_failures(), 0u);  // outside the breaker
  }
}

// A chapter the provider ends at its output limit, in both wire styles: the text is handed over as it is
// with the notice that it was cut, and no revision pass is asked for.
TEST_F(StreamTest, ChapterCutAtTheOutputLimitSaysSo) {
  for (bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    ai.fake.reset();
    const auto provider = ai.add_chat(anthropic);
    // A novel without auto_revise would normally go on to the check, so the single request below
    // shows that the cut alone stops the pass.
    const auto work = ai.add_work("novel");
    const auto id = chapter(work, "长夜", "", "一夜之间");
    ai.fake.push("*", Reply::chat_text("天色将明，他还在").cut_at_limit());
    auto r = ai.call("ai_generate_chapter",
                     {{"request", {{"provider_id", provider}, {"project_id", work}, {"chapter_id", id}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    auto events = ai.events("ai://chapter-stream");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events.back(),
        (Json{{"kind", "done"}, {"text", "天色将明，他还在"}, {"notice", "本章超出模型输出上限被截断"}}));
    for (const Json& e : events) EXPECT_NE(e["kind"], "revising");
    ASSERT_EQ(ai.fake.request_count(), 1u);
    EXPECT_EQ(ai.fake.requests()[0].path, anthropic ? "/v1/messages" : "/v1/chat/completions");
    EXPECT_EQ(stored(id).content, "");
  }
  // An answer that ends normally carries no notice.
  ai.fake.reset();
  // A course needs just this one reply; for a novel the check would ask for a second.
  const auto work = ai.add_work("course");
  const auto id = chapter(work, "短", "");
  ai.fake.push("*", Reply::chat_text("完整的一章"));
  ASSERT_TRUE(ai.call("ai_generate_chapter", {{"request", {{"project_id", work}, {"chapter_id", id}}}}).ok);
  EXPECT_EQ(ai.events("ai://chapter-stream").back(), stream_event("done", "完整的一章"));
}

// Stop while the provider has sent its head and then nothing: the command ends as stopped (done with the
// empty text so far, no error, no revision) and the breaker counts nothing.
TEST_F(StreamTest, StopWhileTheProviderIsSilent) {
  for (bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    ai.fake.reset();
    circuit_breaker().reset();
    // One failure is recorded beforehand, so the final count of 1 rules out two mistakes: counting
    // the stop as a failure would give 2, and clearing the count as after a success would give 0.
    circuit_breaker().record_failure();
    const auto provider = ai.add_chat(anthropic);
    const auto work = ai.add_work("novel");
    const auto id = chapter(work, "静", "");
    ai.fake.push("*", Reply::chat_text("不会到来").gap(120000));
    AppState& state = *ai.fx.state;
    // Events pile up over both rounds, as fake.reset() does not remove them, so new ones are
    // counted from here.
    const std::size_t before = ai.events("ai://chapter-stream").size();
    // The call below blocks this thread, so the stop comes from another. It polls for a request
    // for at most 6000 * 5 ms = 30 s, because a stop made too early would be lost when the stream
    // registers its key fresh.
    std::thread writer([&] {
      // The writer presses stop once the request is out.
      for (int i = 0; i < 6000 && ai.fake.request_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      state.cancel_flags.request_cancel("ai:workspace");
    });
    auto r = ai.call("ai_generate_chapter",
                     {{"request", {{"provider_id", provider}, {"project_id", work}, {"chapter_id", id}}}});
    writer.join();
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    auto events = ai.events("ai://chapter-stream");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back(), stream_event("done", ""));
    EXPECT_EQ(ai.fake.request_count(), 1u);
    EXPECT_EQ(circuit_breaker().consecutive_failures(), 1u);
  }
  // The breaker is shared beyond this fixture, so the recorded failure must not be left for later
  // tests.
  circuit_breaker().reset();
}

}  // namespace
}  // namespace tz
