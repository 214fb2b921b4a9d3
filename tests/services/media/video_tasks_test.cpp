// Shot clips inside the program: clip lengths, segment counts and anchors, and
// the wait loop and batch rules that the command-line checks cannot reach cheaply (flags set before a loop
// starts, the batch flag seen before the first shot, the chapter flag stopping a single clip), against the
// in-process fake with a manual clock.
#include "services/media/video_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "database/media_task_store.hpp"
#include "fake_provider.hpp"
#include "services/app_state.hpp"
#include "services/media/long_video.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider.hpp"
#include "shared/media_clock.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

TEST(ClipLength, WorkedValues) {
  // Non-white-space characters of the lines -> seconds.
  for (auto [chars, seconds] :
       {std::pair{0, 4u}, {1, 4u}, {9, 4u}, {13, 5u}, {18, 6u}, {22, 8u}, {27, 8u}, {31, 10u}, {50, 10u}}) {
    const std::string line(static_cast<std::size_t>(chars), 'a');
    EXPECT_EQ(pick_video_seconds("近景", estimate_speech_seconds(line, " \n")), seconds) << chars;
  }
  EXPECT_EQ(estimate_speech_seconds("你 好", "　旁白"), 4 / 4.5);  // ideographic space is white space
  for (auto [asked, snapped] : {std::pair{7u, 8u}, {3u, 4u}, {12u, 10u}, {5u, 5u}, {0u, 4u}})
    EXPECT_EQ(snap_video_seconds(asked), snapped) << asked;
}

TEST(LongVideo, SegmentsAndAnchors) {
  for (auto [target, n] :
       {std::pair{0u, 1u}, {1u, 1u}, {5u, 1u}, {6u, 2u}, {12u, 3u}, {30u, 6u}, {31u, 6u}, {300u, 6u}})
    EXPECT_EQ(long_video_segment_count(target), n) << target;
  EXPECT_TRUE(long_video_reanchors(0));
  EXPECT_FALSE(long_video_reanchors(1));
  EXPECT_FALSE(long_video_reanchors(2));
  EXPECT_TRUE(long_video_reanchors(3));
}

class VideoWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    set_media_clock(&clock_);
    ApiProviderInput in{"视频", fake_.url("/ark/api/v3"), "vm", "video", true,
                        true,   "sk-video-test-0001",     {}};
    ASSERT_TRUE(create_provider(*f_.state, in));
  }
  void TearDown() override { set_media_clock(nullptr); }

  std::int64_t imaged_shot() {
    const auto id = w_.shot();
    const std::string rel = "storyboard_images/s" + std::to_string(id) + ".png";
    fs::create_directories(w_.at(rel).parent_path());
    std::ofstream(w_.at(rel), std::ios::binary) << std::string(2048, 'p');
    w_.image(id, rel);
    return id;
  }
  // The waiting form of the shot video job with a prompt of the test's.
  Result<MediaTask> run_job(std::int64_t shot, const std::string& prompt) {
    ShotVideoJob job;
    job.file_tag = "tag";
    job.shot_id = shot;
    job.prompt_override = prompt;
    return generate_shot_video_task(f_.state, f_.handle, f_.data_dir(), job);
  }
  std::size_t queries() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.method == "GET" ? 1 : 0;
    return n;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : f_.handle->events())
      if (event == "media://task-progress") out.push_back(nlohmann::json::parse(payload)["phase"]);
    return out;
  }

  ManualClock clock_;
  testing::StateFixture f_;
  testing::ShotWork w_{f_.state->db, f_.data_dir()};
  fake::FakeProvider fake_;
};

TEST_F(VideoWaits, AFlagSetBeforeTheLoopEndsItWithoutPauseQueryOrRunning) {
  const auto shot = imaged_shot();
  const auto task = insert_media_task(f_.state->db, shot, "video", std::nullopt).value();
  ASSERT_TRUE(mark_media_task_submitted(f_.state->db, task, "t-1"));
  VideoWait wait;
  wait.config = {fake_.url("/ark/api/v3"), "vm", "k", build_http_client()};
  wait.external_task_id = "t-1";
  wait.file_tag = "x";
  wait.media_task_id = task;
  wait.shot_id = shot;
  wait.chapter_id = w_.chapter;
  // The chapter's flag stops a single clip too.
  f_.state->cancel_flags.request_cancel("vid-batch:" + std::to_string(w_.chapter));
  auto r = wait_video_task(*f_.state, *f_.handle, f_.data_dir(), wait);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::Cancelled));
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(queries(), 0u);
  EXPECT_EQ(phases(), std::vector<std::string>{"cancelled"});
  auto row = load_media_task(f_.state->db, task).value();
  EXPECT_EQ(row->status, "cancelled");
  EXPECT_EQ(row->error, "已取消");
}

TEST_F(VideoWaits, WaitingJobPollsEveryFiveSecondsThenStoresTheClip) {
  const auto shot = imaged_shot();
  auto r = run_job(shot, "fake:polls=3");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, "done");
  EXPECT_EQ(r->result_path, "storyboard_videos/" + std::to_string(w_.project) + "/" +
                                std::to_string(w_.chapter) + "/shot_" + std::to_string(shot) + "_tag.mp4");
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(5)));
  EXPECT_EQ(phases(),
            (std::vector<std::string>{"submit", "running", "running", "running", "running", "done"}));
}

TEST_F(VideoWaits, BatchStopsBeforeItsFirstShotOnAFlagLeftSetAndRefusesAChapterWithoutPictures) {
  imaged_shot();
  f_.state->cancel_flags.request_cancel("vid-batch:" + std::to_string(w_.chapter));
  ASSERT_TRUE(
      run_chapter_video_batch(f_.state, f_.handle, f_.data_dir(), "s", w_.chapter, std::nullopt, false));
  EXPECT_EQ(fake_.request_count(), 0u);
  // Pictures without the done status do not count.
  testing::ShotWork other(f_.state->db, f_.data_dir());
  other.image(other.shot(), "storyboard_images/p.png", "pending");
  auto r =
      run_chapter_video_batch(f_.state, f_.handle, f_.data_dir(), "s", other.chapter, std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "参数无效: 本章没有已出图的分镜，无法生成视频（请先出图）");
}

TEST_F(VideoWaits, ARefusedSubmitStoresTheAdviceAndAnswersTheProviderText) {
  const auto shot = imaged_shot();
  auto r = run_job(shot, "inputimagesensitive fake:status=400");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("图生视频提交 HTTP 400: fake refusal:"));
  auto rows = load_shot_media_tasks(f_.state->db, shot, "video").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_TRUE(rows[0].error->starts_with("首帧图被视频供应商判为「真人/敏感内容」"));
  EXPECT_EQ(phases(), (std::vector<std::string>{"submit", "failed"}));
}

}  // namespace
}  // namespace tz

namespace tz {
namespace {

TEST_F(VideoWaits, CancelsLeftByEarlierRunsDoNotStopANewClip) {
  const auto shot = imaged_shot();
  // A shot cancel from before, and a chapter cancel asked while no batch of the chapter ran.
  f_.state->cancel_flags.request_cancel("vid:" + std::to_string(shot));
  f_.state->cancel_flags.request_cancel("vid-batch:" + std::to_string(w_.chapter));
  auto r = run_job(shot, "新的一次");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, "done");
  EXPECT_FALSE(is_video_cancelled(*f_.state, shot, w_.chapter));
}

// A clip that can never be fetched (too large, refused for good, not an http address) fails its row instead
// of leaving it running for every later start; one that may come later stays running.
TEST_F(VideoWaits, ALastingDownloadFailureFailsTheRowAndATransientOneKeepsItRunning) {
  fake_.push("GET /clips/gone.mp4", fake::Reply::text(403, "denied"));
  fake_.push("GET /clips/busy.mp4", fake::Reply::text(503, "busy"));
  struct Case {
    std::string prompt;
    const char* status;
    const char* error;
    const char* last_phase;
  };
  const std::vector<Case> cases = {
      {"fake:result=" + fake_.url("/clips/gone.mp4"), "failed", "下载视频 HTTP 403", "failed"},
      {"fake:result=file:///etc/passwd", "failed", "下载视频失败: ", "failed"},
      {"fake:taskid=..", "failed", "任务 ID 无效: \"..\"", "failed"},
      {"fake:result=" + fake_.url("/clips/busy.mp4"), "running", "", "running"},
  };
  for (const auto& c : cases) {
    const auto shot = imaged_shot();
    auto r = run_job(shot, c.prompt);
    ASSERT_FALSE(r) << c.prompt;
    auto rows = load_shot_media_tasks(f_.state->db, shot, "video").value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.status) << c.prompt << ": " << r.error().display();
    if (*c.error) {
      EXPECT_TRUE(rows[0].error && rows[0].error->starts_with(c.error)) << rows[0].error.value_or("");
    }
    EXPECT_EQ(phases().back(), c.last_phase) << c.prompt;
  }
}

// A cancel while the clip trickles in ends the download at once and the task reads "cancelled".
TEST_F(VideoWaits, ACancelEndsATricklingDownload) {
  std::vector<fake::Chunk> trickle;
  for (int i = 0; i < 600; ++i) trickle.push_back({"x", 200});
  fake::Reply slow = fake::Reply::text(200, "");
  slow.chunks = trickle;
  fake_.push("GET /clips/slow.mp4", slow);
  const auto shot = imaged_shot();
  std::thread canceller([&] {
    // Once the download has started.
    for (int i = 0; i < 600; ++i) {
      bool started = false;
      for (const auto& req : fake_.requests()) started = started || req.path == "/clips/slow.mp4";
      if (started) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f_.state->cancel_flags.request_cancel("vid:" + std::to_string(shot));
  });
  auto r = run_job(shot, "fake:result=" + fake_.url("/clips/slow.mp4"));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::Cancelled)) << r.error().display();
  auto rows = load_shot_media_tasks(f_.state->db, shot, "video").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "cancelled");
  EXPECT_EQ(phases().back(), "cancelled");
  // No part of the clip is left, under its name or a temporary one.
  const auto folder = f_.data_dir() / "storyboard_videos";
  std::size_t files = 0;
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder)) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace tz
