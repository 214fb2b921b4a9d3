// The AI and media tools against the fake provider: the provider texts, refusals of read-only tokens, the
// stored summary, the outline's stream events, a shot image with its absolute path, counts that saturate,
// and fresh cancel flags for each call.
#include <gtest/gtest.h>

#include <fstream>

#include "database/chapter_store.hpp"
#include "database/storyboard_store.hpp"
#include "fake_provider.hpp"
#include "handle_relay.hpp"
#include "media_fake.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/media_clock.hpp"
#include "services/media/video_tasks.hpp"
#include "services/providers/provider.hpp"
#include "shared/worker_pool.hpp"
#include "support/ai_fixture.hpp"
#include "support/media_tools.hpp"
#include "support/shot_work.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;
using fake::Reply;

class AiMediaToolsTest : public ::testing::Test {
 protected:
  // The app handle lives in a slot shared by the whole process, so each test puts its own there
  // before the first call; otherwise file paths could resolve against another test's data
  // directory.
  void SetUp() override { testkit::use_mcp_app_handle(ai.fx.handle); }
  // The default caller is no token, so it has neither a read-only limit nor a set of allowed
  // works.
  ToolResult run(const std::string& tool, const Json& args, const McpCaller& caller = {}) {
    return dispatch_mcp_tool(ai.fx.state, RpcReq{tool, args}, caller);
  }
  std::int64_t chapter(std::int64_t project, const std::string& content) {
    ChapterInput in;
    in.project_id = project;
    in.title = "第一章";
    in.content = content;
    return add_chapter(ai.fx.state->db, in).value();
  }
  testing::AiFixture ai;
};

TEST_F(AiMediaToolsTest, ProviderTextsAndReadOnlyRefusals) {
  const auto p = ai.add_work();
  const auto c = chapter(p, "正文一段");
  // The chapter exists and no chat provider was added, so the missing provider is the only reason
  // left to refuse.
  auto r = run("ai_summarize_chapter", {{"chapterId", c}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "error");
  EXPECT_EQ(r.error().message, "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用");
  McpCaller ro;
  ro.is_token = true;
  ro.read_only = true;
  // The arguments are empty, yet the refusal names the token and not a missing key: the permission
  // check runs before the arguments are read.
  for (const char* tool : {"ai_review_chapter", "ai_generate_outline", "ai_suggest_topics"}) {
    auto d = run(tool, Json::object(), ro);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, std::string("只读 token 无权调用 AI 工具「") + tool + "」");
  }
  // Media tools are refused with a text of their own, so the two groups cannot share one message.
  for (const char* tool : {"generate_shot_image", "recommend_character_voice", "generate_chapter_film"}) {
    auto d = run(tool, Json::object(), ro);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, "denied");
    EXPECT_EQ(d.error().message, std::string("只读 token 无权调用媒体生成工具「") + tool + "」");
  }
  // Required keys come first, in order.
  EXPECT_EQ(run("ai_review_chapter", {{"chapterId", c}}).error().message, "缺少参数 projectId（整数）");
  // A name of blanks alone counts as empty.
  EXPECT_EQ(run("ai_generate_character", {{"name", "  "}}).error().message, "缺少参数 name（非空字符串）");
}

TEST_F(AiMediaToolsTest, TheSummaryIsAnsweredAndStored) {
  ai.add_chat();
  const auto p = ai.add_work();
  const auto c = chapter(p, "夜里下了雪，他独自出门。");
  // The blanks around the text are there to be trimmed; both the answer and the stored summary
  // must come without them.
  ai.fake.push("*", Reply::chat_text("  雪夜独行。 "));
  // A provider id sent as text does not make the call fail.
  auto r = run("ai_summarize_chapter", {{"chapterId", c}, {"providerId", "1"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json({{"summary", "雪夜独行。"}}));
  EXPECT_EQ(get_chapter_or_not_found(ai.fx.state->db, c)->summary, "雪夜独行。");
  // A chapter of a work outside a token's set is refused before the provider is asked.
  McpCaller scoped;
  scoped.is_token = true;
  // The set holds only an id other than this work's, which puts the chapter out of the token's
  // reach.
  scoped.project_ids = std::set<std::int64_t>{p + 1};
  EXPECT_EQ(run("ai_summarize_chapter", {{"chapterId", c}}, scoped).error().kind, "denied");
  // The count is still the one request of the first call, so the refused call sent nothing.
  EXPECT_EQ(ai.fake.request_count(), 1u);
}

TEST_F(AiMediaToolsTest, TheOutlineStreamsToTheWindowAndAnswersTheWholeText) {
  ai.add_chat();
  ai.fake.push("*", Reply::chat_text("# 第一卷\n1. 雨夜 | 遇袭\n"));
  // The count is 2^32 + 1, one too large for 32 bits to hold without wrapping to 1. The call must
  // accept it and not fail.
  auto r = run("ai_generate_outline", {{"premise", "雨夜"}, {"chapterCount", 4294967297ull}});
  ASSERT_TRUE(r) << r.error().message;
  // Unlike the summary, the outline is answered untrimmed, with its last line break.
  EXPECT_EQ((*r)["outline"], "# 第一卷\n1. 雨夜 | 遇袭\n");
  auto events = ai.events("ai://outline-stream");
  // At least one delta and the closing event are needed; how many deltas the text is cut into is
  // left open.
  ASSERT_GE(events.size(), 2u);
  std::string joined;
  // The last event is left out because it carries the end mark and no text. Writing i + 1 < size
  // also avoids the wrap that size - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["kind"], "delta");
    joined += events[i]["text"].get<std::string>();
  }
  EXPECT_EQ(joined, "# 第一卷\n1. 雨夜 | 遇袭\n");
  EXPECT_EQ(events.back()["kind"], "done");
  // No storyboard events from any tool.
  EXPECT_TRUE(ai.events("ai://storyboard-progress").empty());
}

// The chat request's system text, as the fake received it last.
std::string last_system_text(const fake::FakeProvider& fake) {
  const auto requests = fake.requests();
  // With no request there is no last one to read. The empty text makes the caller's search fail as
  // an ordinary expectation.
  if (requests.empty()) return "";
  return Json::parse(requests.back().body)["messages"][0]["content"].get<std::string>();
}

TEST_F(AiMediaToolsTest, TopicsAskForASaturatedCountAndAnswerTheIdeas) {
  ai.add_chat();
  const std::string ideas =
      R"([{"title":"雪夜","genre":"都市","audience":"男频","logline":"一句","selling_point":"爽","cheat":"系统",)"
      R"("edge":"新","recommended":true}])";
  struct Case {
    Json count;
    const char* asked;
  };
  // The count is kept within 1 to 8. The first value saturates and is then cut to 8; had it
  // wrapped, it would ask for 1. Zero is raised to 1. Text, negative numbers and fractions count
  // as no count at all and give the default of 4.
  for (const auto& [count, asked] : {Case{4294967297ull, "构思 8 个"}, Case{0, "构思 1 个"},
                                     Case{"3", "构思 4 个"}, Case{-2, "构思 4 个"}, Case{2.5, "构思 4 个"}}) {
    // Each pass makes one request and so needs a reply of its own.
    ai.fake.push("*", Reply::chat_text(ideas));
    auto r = run("ai_suggest_topics", {{"count", count}, {"idea", "雪夜"}});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["title"], "雪夜");
    EXPECT_EQ((*r)[0]["recommended"], true);
    // The answer is the same in every case, so only the prompt shows which count was really asked
    // for.
    EXPECT_NE(last_system_text(ai.fake).find(asked), std::string::npos) << count.dump();
  }
}

TEST_F(AiMediaToolsTest, BlurbAndStoryboardDraftsNameTheirWorkAndSendNoProgress) {
  ai.add_chat();
  const auto p = ai.add_work();
  const auto c = chapter(p, "夜里下了雪，他独自出门。");
  ai.fake.push("*", Reply::chat_text(R"({"title":"雪夜行","genre":"都市","summary":"他在雪夜出门。"})"));
  auto blurb = run("ai_suggest_blurb", {{"projectId", p}});
  ASSERT_TRUE(blurb) << blurb.error().message;
  // The whole object is compared, so an additional key in the answer would fail here.
  EXPECT_EQ(*blurb, Json({{"title", "雪夜行"}, {"genre", "都市"}, {"summary", "他在雪夜出门。"}}));

  ai.fake.push("*", Reply::chat_text(R"([{"scene":"街口","image_prompt":"【远景】 雪夜街口"}])"));
  auto drafts =
      run("ai_generate_storyboard", {{"projectId", p}, {"chapterId", c}, {"instruction", "少一些"}});
  ASSERT_TRUE(drafts) << drafts.error().message;
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0]["scene"], "街口");
  EXPECT_TRUE(ai.events("ai://storyboard-progress").empty());

  // Required keys in order, the texts of missing works and chapters, and the work scope.
  EXPECT_EQ(run("ai_generate_storyboard", {{"chapterId", c}}).error().message, "缺少参数 projectId（整数）");
  EXPECT_EQ(run("ai_generate_storyboard", {{"projectId", p}}).error().message, "缺少参数 chapterId（整数）");
  EXPECT_EQ(run("ai_suggest_blurb", Json::object()).error().message, "缺少参数 projectId（整数）");
  // This caller has no work limit, so an unknown work is reported as not found and not as denied.
  auto missing = run("ai_suggest_blurb", {{"projectId", p + 100}});
  EXPECT_EQ(missing.error().kind, "notfound");
  EXPECT_EQ(missing.error().message, "未找到: 作品 '" + std::to_string(p + 100) + "' 不存在");
  McpCaller scoped;
  scoped.is_token = true;
  scoped.project_ids = std::set<std::int64_t>{p + 1};
  // The count is taken before the two refused calls and compared after them, to show that neither
  // reached the provider.
  const auto asked = ai.fake.request_count();
  EXPECT_EQ(run("ai_suggest_blurb", {{"projectId", p}}, scoped).error().kind, "denied");
  EXPECT_EQ(run("ai_generate_storyboard", {{"projectId", p}, {"chapterId", c}}, scoped).error().kind,
            "denied");
  EXPECT_EQ(ai.fake.request_count(), asked);
}

TEST_F(AiMediaToolsTest, VoiceOversOfAShotAndAChapter) {
  // The provider is set up with the model "M", so a request naming another model shows that the
  // call's own choice took its place.
  ApiProviderInput in{"配音", ai.fake.url("/v1/audio/speech/"), "M", "tts", true, true, "sk-voice-key-0001",
                      {}};
  ASSERT_TRUE(create_provider(*ai.fx.state, in));
  testing::ShotWork w(ai.fx.state->db, ai.fx.data_dir());
  StoryboardShotInput narrated;
  narrated.narration = "夜色渐深";
  const auto s = w.shot(narrated);
  // This shot is spoken by a character for whom no voice was set up, which is what the chapter
  // call below objects to.
  StoryboardShotInput spoken;
  spoken.dialogue = "你是谁";
  spoken.speaker = "阿九";
  spoken.characters = {"阿九"};
  w.shot(spoken);

  auto r = run("generate_shot_audio", {{"shotId", s}, {"model", "glm-tts"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["kind"], "tts");
  EXPECT_EQ((*r)["status"], "done");
  ASSERT_TRUE(r->contains("result_absolute_path")) << r->dump();
  const fs::path file = (*r)["result_absolute_path"].get<std::string>();
  // The absolute path must be the stored relative one joined to the data directory.
  EXPECT_EQ(file, ai.fx.data_dir() / (*r)["result_path"].get<std::string>());
  std::ifstream in_file(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>()),
            ai.fake.media().audio().bytes);
  // The model passed with the call replaces the provider's configured one for this request.
  EXPECT_EQ(Json::parse(ai.fake.requests().back().body)["model"], "glm-tts");

  // A speaker without a voice refuses the chapter unless the caller allows it ("true" as text does not).
  const auto asked = ai.fake.request_count();
  for (const Json& allow : {Json(false), Json("true")}) {
    auto refused = run("generate_chapter_audios", {{"chapterId", w.chapter}, {"allowUnconfigured", allow}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("阿九"), std::string::npos) << refused.error().message;
  }
  // The voices are checked for the whole chapter before the first request, so even the narrated
  // shot, which needs no speaker, was not sent.
  EXPECT_EQ(ai.fake.request_count(), asked);
  auto done = run("generate_chapter_audios", {{"chapterId", w.chapter}, {"allowUnconfigured", true}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done,
            Json({{"ok", true}, {"note", "已提交本章逐镜配音任务，用 list_chapter_media_tasks 轮询"}}));
  // The answer comes as the job starts; the job runs on and the listing shows its rows.
  WorkerPool::shared().wait_idle();
  // One request for each of the two shots: the narrated one is voiced again although it already
  // has a finished recording.
  EXPECT_EQ(ai.fake.request_count(), asked + 2);
  auto listed = run("list_chapter_media_tasks", {{"chapterId", w.chapter}});
  ASSERT_TRUE(listed) << listed.error().message;
  std::size_t done_tts = 0;
  // The comparison yields 0 or 1, so the sum counts the finished voice rows. One comes from the
  // single call and two from the chapter job, 1 + 2 = 3, so the earlier recording keeps its row.
  for (const Json& t : *listed) done_tts += t["kind"] == "tts" && t["status"] == "done";
  EXPECT_EQ(done_tts, 3u) << listed->dump();
  // A chapter without any lines to voice is refused at once instead of being answered with the
  // note.
  EXPECT_EQ(run("generate_chapter_audios", {{"chapterId", 999}, {"allowUnconfigured", true}}).error().message,
            "参数无效: 本章没有可配音的分镜（需先有对白/旁白）");
  McpCaller ro;
  ro.is_token = true;
  ro.read_only = true;
  for (const char* tool : {"generate_shot_audio", "generate_chapter_audios", "generate_shot_video"}) {
    EXPECT_EQ(run(tool, Json::object(), ro).error().message,
              std::string("只读 token 无权调用媒体生成工具「") + tool + "」");
  }
}

TEST(ToolCountTest, CountsAboveThirtyTwoBitsSaturate) {
  // The values sit on both sides of the limit: 4294967295 is the largest 32-bit count, and "huge"
  // is the largest unsigned 64-bit number.
  const Json args =
      Json::parse(R"({"big":4294967297,"max":4294967295,"small":8,"neg":-1,"huge":18446744073709551615})");
  // Cutting off the upper bits would turn this into 1, a believable but wrong count; it has to
  // stop at the maximum.
  EXPECT_EQ(opt_count(args, "big"), 4294967295u);
  EXPECT_EQ(opt_count(args, "huge"), 4294967295u);
  EXPECT_EQ(opt_count(args, "max"), 4294967295u);
  EXPECT_EQ(opt_count(args, "small"), 8u);
  // A negative number gives no value rather than zero, so a caller can tell it from a count of 0.
  EXPECT_EQ(opt_count(args, "neg"), std::nullopt);
}

TEST_F(AiMediaToolsTest, AShotImageAnswersTheShotWithItsFile) {
  ApiProviderInput in{"图", ai.fake.url("/v1"), "img-model", "image", true, true, "sk-shot-key-0001", {}};
  ASSERT_TRUE(create_provider(*ai.fx.state, in));
  const auto p = ai.add_work();
  const auto c = chapter(p, "正文");
  StoryboardShotInput si;
  si.project_id = p;
  si.chapter_id = c;
  si.image_prompt = "灯塔";
  const auto s = insert_shot(ai.fx.state->db, si).value();
  // A cancel asked of an earlier run of this shot does not stop this one.
  ai.fx.state->cancel_flags.request_cancel("img:" + std::to_string(s));
  auto r = run("generate_shot_image", {{"shotId", s}});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->contains("image_absolute_path")) << r->dump();
  const fs::path file = (*r)["image_absolute_path"].get<std::string>();
  // The root is taken from the handle that SetUp placed in the slot.
  EXPECT_EQ(file, mcp_app_data_dir().value() / (*r)["image_path"].get<std::string>());
  std::ifstream in_file(file, std::ios::binary);
  // Without the inner parentheses this line would declare a function instead of a string.
  const std::string bytes((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
  // No reply was queued, so the fake answered with its built-in picture, and the stored file must
  // equal it byte for byte.
  EXPECT_EQ(bytes, fake::builtin_png());
}

// Shot clips over MCP: the state the host owns goes to the poll job, and cancels left by earlier runs stop
// neither a shot clip nor a chapter batch.
class VideoToolsTest : public ::testing::Test {
 protected:
  // The clock and the handle are in place before any tool runs, because poll jobs go on in the
  // background after a call has been answered.
  void SetUp() override {
    set_media_clock(&clock_);
    testkit::use_mcp_app_handle(f_.handle);
    ApiProviderInput in{"视频", fake_.url("/ark/api/v3"), "vm", "video", true,
                        true,   "sk-video-test-0001",     {}};
    ASSERT_TRUE(create_provider(*f_.state, in));
  }
  // The poll jobs may still use the clock, the state and the fake, so they must end before these
  // members are destroyed. Only then is the clock's pointer cleared, so that it does not dangle in
  // the next test.
  void TearDown() override {
    wait_for_video_poll_jobs();
    set_media_clock(nullptr);
  }
  ToolResult run(const std::string& tool, const Json& args) {
    return dispatch_mcp_tool(f_.state, RpcReq{tool, args}, McpCaller{});
  }
  // Writes the file first and then records its relative path for the shot. The folder must be
  // created because a file stream does not do so. The content is plain filler, not a real picture.
  std::int64_t imaged_shot() {
    const auto id = w_.shot();
    const std::string rel = "storyboard_images/s" + std::to_string(id) + ".png";
    fs::create_directories(w_.at(rel).parent_path());
    std::ofstream(w_.at(rel), std::ios::binary) << std::string(2048, 'p');
    w_.image(id, rel);
    return id;
  }
  // Takes the first row of the listing. A failed or empty listing is returned as null JSON, which
  // no status can equal, since a function with a return value cannot use the ASSERT macros.
  Json newest_video(std::int64_t shot) {
    auto listed = run("list_media_tasks_for_shot", {{"shotId", shot}, {"kind", "video"}});
    EXPECT_TRUE(listed) << listed.error().message;
    return listed && !listed->empty() ? (*listed)[0] : Json();
  }

  // Members are destroyed in reverse order, so the clock, declared first, outlives the rest.
  ManualClock clock_;
  testing::StateFixture f_;
  // Built from the state's database and directory, so it has to be declared after f_.
  testing::ShotWork w_{f_.state->db, f_.data_dir()};
  fake::FakeProvider fake_;
};

TEST_F(VideoToolsTest, AShotClipRunsToDoneAfterAnEarlierCancel) {
  // Checked first, because with a wrong handle the file checks below would look in another
  // directory.
  ASSERT_EQ(mcp_app_data_dir().value(), f_.data_dir()) << "the slot holds another test's handle";
  const auto shot = imaged_shot();
  f_.state->cancel_flags.request_cancel("vid:" + std::to_string(shot));
  auto r = run("generate_shot_video", {{"shotId", shot}});
  ASSERT_TRUE(r) << r.error().message;
  // The answer comes before the clip exists, so the row is still running and carries no file path.
  EXPECT_EQ((*r)["status"], "running");
  EXPECT_FALSE(r->contains("result_absolute_path"));
  // After this wait the job has written its last status, so the listing can be read without a
  // race.
  wait_for_video_poll_jobs();
  const Json task = newest_video(shot);
  EXPECT_EQ(task["status"], "done") << task.dump();
  ASSERT_TRUE(task.contains("result_absolute_path")) << task.dump();
  EXPECT_TRUE(fs::is_regular_file(task["result_absolute_path"].get<std::string>()));
}

TEST_F(VideoToolsTest, AChapterBatchAnswersItsNoteAtOnceAndTheListingShowsTheClips) {
  const std::string note =
      "已提交本章逐镜图生视频任务，用 list_chapter_media_tasks 轮询 status / result_absolute_path";
  // Without a drawn shot the batch is refused.
  w_.shot();
  // The chapter has one shot so far, and it has no image. It stays in the chapter during the batch
  // below and does not stop the two drawn ones.
  auto refused = run("generate_chapter_videos", {{"chapterId", w_.chapter}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "参数无效: 本章没有已出图的分镜，无法生成视频（请先出图）");

  const auto a = imaged_shot();
  const auto b = imaged_shot();
  // A batch has a flag of its own, keyed by the chapter and separate from the flags of single
  // shots.
  f_.state->cancel_flags.request_cancel("vid-batch:" + std::to_string(w_.chapter));
  // The text "true" for linkNext does not make the call fail.
  auto r = run("generate_chapter_videos", {{"chapterId", w_.chapter}, {"linkNext", "true"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json({{"ok", true}, {"note", note}}));
  // The order matters: the batch starts the clips' poll jobs, so waiting for those first could
  // find none and return too early.
  WorkerPool::shared().wait_idle();
  wait_for_video_poll_jobs();
  for (auto shot : {a, b}) EXPECT_EQ(newest_video(shot)["status"], "done") << shot;
  // The flag was cleared, not merely ignored, so it cannot stop a later batch of this chapter
  // either.
  EXPECT_FALSE(f_.state->cancel_flags.is_cancelled("vid-batch:" + std::to_string(w_.chapter)));
}

// The film over MCP: the running row at once, the film (or the reason it failed) later in the listing.
TEST(FilmToolTest, TheFilmAnswersItsRunningRowAtOnceAndTheListingShowsItDone) {
  testing::StateFixture f;
  // This test uses no fixture, so it has to place its handle in the shared slot itself.
  testkit::use_mcp_app_handle(f.handle);
  testing::ShotWork w(f.state->db, f.data_dir());
  const auto shot = w.shot();
  // The clip is made on disk before the row that names it, so the film job finds a real video to
  // join.
  testing::make_mp4(w.at("storyboard_videos/a.mp4"), "1080x1920", "1");
  w.done(shot, "video", "storyboard_videos/a.mp4");
  auto run = [&](const std::string& tool, const Json& args) {
    return dispatch_mcp_tool(f.state, RpcReq{tool, args}, McpCaller{});
  };
  const Json args = {{"projectId", w.project}, {"chapterId", w.chapter}};
  auto r = run("generate_chapter_film", args);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["status"], "running");
  EXPECT_FALSE(r->contains("result_absolute_path"));
  // The film is made in the worker pool, so this wait alone is enough; no poll job is involved.
  WorkerPool::shared().wait_idle();
  auto listed = run("list_film_tasks", {{"chapterId", w.chapter}});
  ASSERT_TRUE(listed && listed->size() == 1u);
  const Json& row = (*listed)[0];
  // The row answered at the start is the one that ends as done; the job adds no second row.
  EXPECT_EQ(row["id"], (*r)["id"]);
  EXPECT_EQ(row["status"], "done") << row.dump();
  ASSERT_TRUE(row.contains("result_absolute_path")) << row.dump();
  EXPECT_TRUE(fs::is_regular_file(row["result_absolute_path"].get<std::string>()));

  // A chapter without clips: the row is answered running and ends failed with the reason.
  testing::ShotWork empty(f.state->db, f.data_dir());
  empty.shot();
  // The call itself succeeds. Unlike the clip batch, which refuses a chapter without images at
  // once, the film reports its failure only in the row.
  auto none = run("generate_chapter_film", {{"projectId", empty.project}, {"chapterId", empty.chapter}});
  ASSERT_TRUE(none) << none.error().message;
  WorkerPool::shared().wait_idle();
  auto failed = run("list_film_tasks", {{"chapterId", empty.chapter}});
  ASSERT_TRUE(failed && failed->size() == 1u);
  EXPECT_EQ((*failed)[0]["status"], "failed");
  // The row stores the same text that a direct refusal would show, so whoever polls the listing
  // learns the reason.
  EXPECT_EQ((*failed)[0]["error"], "参数无效: 本章没有已出视频的分镜，无法合成成片（请先图生视频）");
}

}  // namespace
}  // namespace tz::mcp
