/*
 * Makes one long clip by generating several short segments in turn and joining them with ffmpeg.
 * The segments run strictly one after another, because a segment may start from the last frame of
 * the one before it. A single task row stands for the whole chain, and intermediate files stay in
 * a work folder of their own. Shot, provider, ffmpeg and picture are checked before that row is
 * inserted, so a refusal there leaves no row behind. Targets that need one segment are handed to
 * the ordinary shot video job instead.
 */
#include "services/media/long_video.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/runner.hpp"
#include "services/film/segment_tools.hpp"
#include "services/media/media_progress.hpp"
#include "services/media/shot_images.hpp"
#include "services/media/shot_language.hpp"
#include "services/media/video_tasks.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/video_provider.hpp"
#include "shared/log.hpp"
#include "shared/media_clock.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::media";
constexpr std::uint32_t kSegmentSecs = 5;
constexpr std::uint32_t kMaxSegments = 6;
// Counted per segment: 180 polls with a 5 s pause before each give 900 s, or 15 minutes of
// waiting, plus the time the queries take.
constexpr int kMaxPolls = 180;
constexpr auto kPollPause = std::chrono::seconds(5);

// The error_code form of remove_all reports a file system error instead of throwing it, and the
// result is dropped: a folder that can't be deleted doesn't change the job's outcome. A missing
// folder is not an error.
void remove_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// The division is done in double so that ceil sees the fraction: 12 s gives 2.4 and so 3 segments,
// 0 s is raised to 1 and gives 1, and 26 s or more gives 6. The cap is applied before the cast
// back to an integer.
std::uint32_t long_video_segment_count(std::uint32_t target_secs) {
  const double n = std::ceil(static_cast<double>(std::max<std::uint32_t>(target_secs, 1)) / kSegmentSecs);
  return static_cast<std::uint32_t>(std::min<double>(n, kMaxSegments));
}

// With at most six segments this is true for 0 and 3, so no more than two segments in a row
// continue from a last frame. Index 0 must stay true, as nothing comes before it.
bool long_video_reanchors(std::uint32_t index) {
  return index % 3 == 0;
}

Result<MediaTask> generate_long_shot_video(const std::shared_ptr<AppState>& state_ptr,
                                           const AppHandlePtr& handle, const fs::path& data_dir,
                                           std::int64_t shot_id, std::uint32_t target_secs,
                                           const std::optional<std::string>& model_override,
                                           const std::string& stamp) {
  if (!state_ptr || !handle) return fail(AppError::custom("视频任务缺少应用状态"));
  AppState& state = *state_ptr;
  auto loaded = load_shot(state.db, shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(shot_id));
  const StoryboardShot shot = std::move(**loaded);
  // Tested before the run is begun, so a shot without a picture is turned away with nothing
  // started.
  if (!shot.image_path || utf8::is_blank(*shot.image_path))
    return fail(AppError::invalid_input("请先给该分镜出图，再生成视频（图作首帧）"));
  begin_fresh_clip_run(state, shot_id, shot.chapter_id);

  const std::uint32_t n = long_video_segment_count(target_secs);
  // Reached for targets from 0 to 5 s. The duration is set to 5 s even when the target is shorter.
  if (n < 2) {
    ShotVideoJob job;
    job.file_tag = stamp;
    job.shot_id = shot_id;
    job.duration_override = kSegmentSecs;
    job.model_override = model_override;
    return generate_shot_video_task(state_ptr, handle, data_dir, job);
  }
  log_info(kLogTarget, fmt::format("分镜 {} 尾帧续写：目标 {}s → {} 段（单段 {}s）", shot_id, target_secs, n,
                                   kSegmentSecs));

  auto provider = resolve_provider_for_kind(state, kVideoKind);
  if (!provider) return fail(provider.error());
  // ffmpeg is obtained before the first segment is requested: without it the finished segments
  // could not be joined.
  auto ffmpeg_path = ffmpeg::ensure_ffmpeg_binary(state.db, data_dir, *handle);
  if (!ffmpeg_path) return fail(ffmpeg_path.error());
  auto shot_image = load_shot_image_data_url(state.db, data_dir, shot_id);
  if (!shot_image) return fail(shot_image.error());
  const std::string prompt = build_video_prompt(shot);
  // The segment count comes from kSegmentSecs but the request carries the snapped value. If the
  // constant is changed to a length that snapping alters, the joined clip no longer matches the
  // target.
  const std::uint32_t segment_secs = snap_video_seconds(kSegmentSecs);
  const ApiProvider& p = provider->provider;
  std::string model = p.model;
  if (model_override && !utf8::is_blank(*model_override)) model = std::string(utf8::trim(*model_override));

  // From here on a row exists, so later exits have to settle it as done, failed or cancelled.
  auto inserted = insert_media_task(state.db, shot_id, kVideoKind, p.id);
  if (!inserted) return fail(inserted.error());
  const std::int64_t task_id = *inserted;
  auto emit = [&](const char* phase, const std::string& path, const std::string& error) {
    emit_media_progress(*handle, task_id, shot_id, kVideoKind, phase, path, error);
  };
  const VideoFamily family = choose_video_family(p.endpoint, p.extra);
  const VideoProviderConfig config{p.endpoint, model, provider->api_key, build_http_client()};

  const fs::path work = data_dir / "video_long_work" / fmt::format("{}_{}", shot_id, stamp);
  // Clears leftovers of a run with the same shot and stamp before the folder is made anew.
  remove_folder(work);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) {
    AppError err = AppError::io(ec.message(), ec.value());
    (void)mark_media_task_failed(state.db, task_id, err.display());
    return fail(std::move(err));
  }

  // Asks again at each call, and is handed to the pause, the query and the download so that a
  // cancel is noticed inside those waits too.
  const StopCheck stop = [&] { return is_video_cancelled(state, shot_id, shot.chapter_id); };
  // Every failure after the work folder exists ends here.
  auto failure = [&](AppError err) -> Result<MediaTask> {
    if (err.is(AppError::Kind::Cancelled)) {
      (void)mark_media_task_cancelled(state.db, task_id);
    } else {
      // The text is built once for both the row and the event, and before err is moved into the
      // result.
      const std::string text = err.display();
      (void)mark_media_task_failed(state.db, task_id, text);
      emit("failed", "", text);
    }
    remove_folder(work);
    return fail(std::move(err));
  };

  std::vector<fs::path> segments;
  // Empty until a segment has yielded its last frame, and emptied again when extraction fails.
  std::optional<std::string> last_frame;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Tested before each submission, so a cancel between two segments doesn't start another
    // generation.
    if (stop()) {
      (void)mark_media_task_cancelled(state.db, task_id);
      emit("cancelled", "", "已取消");
      remove_folder(work);
      return fail(AppError::cancelled());
    }
    // The condition reads as (reanchors or no last frame). For six segments, 0 and 3 use the
    // shot's picture and 1, 2, 4 and 5 the previous frame, if there is one. The reference must be
    // used before last_frame is replaced further down.
    const std::string& first = long_video_reanchors(i) || !last_frame ? *shot_image : *last_frame;
    emit("running", "", fmt::format("续写第 {}/{} 段", i + 1, n));
    VideoGenRequest request = default_video_request();
    request.prompt = prompt;
    request.first_frame = first;
    request.duration = segment_secs;
    auto submitted = submit_video(family, config, request);
    // Drops the request with its picture text, which would otherwise sit in memory through minutes
    // of polling.
    request = VideoGenRequest{};
    if (!submitted) return failure(std::move(submitted.error()));

    std::optional<std::string> url;
    // A failed query also goes through ++pass, so errors use up the same 180 tries and can't keep
    // the loop running for ever.
    for (int pass = 0; !url; ++pass) {
      if (pass == kMaxPolls) return failure(AppError::custom("续写段轮询超时（任务仍在云端）"));
      if (stop()) return failure(AppError::cancelled());
      // A cancel during the pause ends the run at once, without another query.
      if (!media_clock().sleep_for(kPollPause, stop)) return failure(AppError::cancelled());
      auto status = query_video(family, config, *submitted, stop);
      if (!status) {
        if (!status.error().is(AppError::Kind::Cancelled))
          log_warn(kLogTarget, fmt::format("续写段轮询出错（将重试）: {}", status.error().display()));
        // After a cancelled query this leads back to the stop test at the top, which ends the run;
        // other errors are tried again after the next pause.
        continue;
      }
      // This is the provider's final verdict on the job, unlike the query error above, so it is
      // not retried. An answer that is neither failed nor succeeded leaves url empty and the loop
      // goes on.
      if (auto* failed = std::get_if<VideoFailed>(&*status))
        return failure(
            AppError::custom(fmt::format("图生视频失败: {}", explain_video_error(failed->message))));
      if (auto* done = std::get_if<VideoSucceeded>(&*status)) url = done->url;
    }
    const fs::path segment = work / fmt::format("seg_{:02}.mp4", i);
    if (auto got = download_video_file(*url, segment, stop); !got)
      return failure(std::move(got.error().error));
    // The last segment has no successor, so no frame is taken from it.
    if (i + 1 < n) {
      auto frame = film::extract_last_frame(*ffmpeg_path, segment);
      if (frame) {
        last_frame = std::move(*frame);
      } else {
        log_warn(kLogTarget,
                 fmt::format("抽取尾帧失败，下一段回退分镜图重锚定: {}", frame.error().display()));
        // Without the reset the next segment would start from an older frame: if extraction fails
        // after segment 1, segment 2 would pick up where segment 0 ended.
        last_frame.reset();
      }
    }
    segments.push_back(segment);
  }

  // The row stores this relative path, while ffmpeg writes to it under data_dir. It lies outside
  // the work folder, so the clean-up doesn't touch the finished clip.
  const std::string rel =
      fmt::format("storyboard_videos/{}/{}/shot_{}_{}.mp4", shot.project_id, shot.chapter_id, shot_id, stamp);
  if (auto joined = film::concat_video_segments(*ffmpeg_path, segments, data_dir / rel); !joined)
    return failure(std::move(joined.error()));
  // Marked done only after the join has succeeded, and announced only after the row is stored, so
  // a listener that reads the row on "done" finds the path there.
  if (auto done = mark_media_task_done(state.db, task_id, rel); !done) {
    remove_folder(work);
    return fail(done.error());
  }
  emit("done", rel, "");
  remove_folder(work);
  auto row = load_media_task(state.db, task_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(media_task_not_found(task_id));
  return std::move(**row);
}

}  // namespace tz
