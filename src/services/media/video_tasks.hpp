// Clips of storyboard shots through the video providers: the shot video job (submit, then wait or poll in
// the background), the wait loop shared by every family, storing the finished clip, chapter batches and the
// start-up resume of tasks a stopped program left running. Each job is a video media task row with its
// "media://task-progress" events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/media_task_store.hpp"
#include "services/providers/video_provider.hpp"
#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr const char* kVideoKind = "video";

// ---- clip length ----

// Seconds of speech in the shot's lines: non-white-space characters / 4.5, at least 0.8; 0 without any.
double estimate_speech_seconds(std::string_view dialogue, std::string_view narration);
// The speech plus 1.2 s, rounded up and snapped; 4 for a silent shot.
std::uint32_t pick_video_seconds(std::string_view shot_type, double speech_seconds);
// The smallest of 4, 5, 6, 8 and 10 that is at least `seconds`; 10 beyond.
std::uint32_t snap_video_seconds(std::uint32_t seconds);

// ---- cancellation ----

// "vid:{shot}" or "vid-batch:{chapter}" is set.
bool is_video_cancelled(AppState& state, std::int64_t shot_id, std::int64_t chapter_id);
// A new clip of the shot starts with nothing an earlier cancel left set: the shot's flag is registered fresh,
// and so is the chapter's when no batch of the chapter is running (a set flag then belongs to a batch that
// has ended, or to a cancel of a chapter that had none).
void begin_fresh_clip_run(AppState& state, std::int64_t shot_id, std::int64_t chapter_id);

// ---- waiting for a submitted task ----

struct VideoWait {
  VideoFamily family = VideoFamily::ContentTasks;
  VideoProviderConfig config;
  std::string external_task_id;
  std::string file_tag;  // the clip is storyboard_videos/{project}/{chapter}/shot_{shot}_{tag}.mp4
  std::int64_t media_task_id = 0;
  std::int64_t shot_id = 0;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
};

// At most 180 passes: cancel check, 5 s pause (the media clock; a cancel wakes it), "running", one status
// query. Ends done (clip stored), failed, cancelled, or after the last pass with "timeout" and the row left
// running. `reported` (may be null) is set when the loop sent the ending's event itself.
Result<MediaTask> wait_video_task(AppState& state, AppHandle& handle, const std::filesystem::path& data_dir,
                                  const VideoWait& wait, bool* reported = nullptr);

// The loop above for one family each (the resume and callers that know the family by name).
Result<MediaTask> wait_content_task_video(AppState& state, AppHandle& handle,
                                          const std::filesystem::path& data_dir, VideoWait wait);
Result<MediaTask> wait_newapi_video_task(AppState& state, AppHandle& handle,
                                         const std::filesystem::path& data_dir, VideoWait wait);
Result<MediaTask> wait_siliconflow_video_task(AppState& state, AppHandle& handle,
                                              const std::filesystem::path& data_dir, VideoWait wait);
Result<MediaTask> wait_zhipu_video_task(AppState& state, AppHandle& handle,
                                        const std::filesystem::path& data_dir, VideoWait wait);
Result<MediaTask> wait_dashscope_video_task(AppState& state, AppHandle& handle,
                                            const std::filesystem::path& data_dir, VideoWait wait);
Result<MediaTask> wait_minimax_video_task(AppState& state, AppHandle& handle,
                                          const std::filesystem::path& data_dir, VideoWait wait);

// The body of a background poll job: resolves the data folder through the handle, then waits.
void run_video_poll_job(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                        const VideoWait& wait);
// Starts the wait on the worker pool and returns at once. The job holds the state and the handle until it
// ends. A clip it could not store leaves the row running (the resume tries again) and is reported as
// "timeout" with the reason.
void start_video_poll_job(std::shared_ptr<AppState> state, AppHandlePtr handle, VideoWait wait);
// Waits until every poll job started in this process has ended (the developer harness).
void wait_for_video_poll_jobs();

// ---- the shot video job ----

struct ShotVideoJob {
  std::string file_tag;
  std::int64_t shot_id = 0;
  std::optional<std::string> prompt_override;
  std::optional<std::uint32_t> duration_override;
  std::optional<std::string> model_override;
  std::optional<std::int64_t> last_frame_shot_id;
  bool background = false;  // answer once the provider took the task; a poll job follows it
};

// The job every video entry point shares. `state` must be owned (a background poll job keeps it).
Result<MediaTask> generate_shot_video_task(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                                           const std::filesystem::path& data_dir, const ShotVideoJob& job);

struct ShotVideoPreview {
  std::string prompt;
  std::uint32_t duration = 0;
  bool has_first_frame = false;
  bool supports_last_frame = false;
  std::optional<std::int64_t> next_shot_id;
  bool next_shot_has_image = false;
};
void to_json(nlohmann::ordered_json& j, const ShotVideoPreview& p);
Result<ShotVideoPreview> preview_shot_video(AppState& state, std::int64_t shot_id);

// ---- chapters and the resume ----

// The shots a chapter batch makes clips for: the chapter's done, imaged shots in order, and with `link_next`
// the live shot after each one whose picture ends its clip. InvalidInput when no shot has a picture.
struct ChapterVideoPlan {
  std::int64_t chapter_id = 0;
  std::vector<std::int64_t> shots;
  std::map<std::int64_t, std::int64_t> next_shot;
};
Result<ChapterVideoPlan> plan_chapter_video_batch(db::Database& db, std::int64_t chapter_id, bool link_next);
// Makes the plan's clips one after another (waiting form, file tags "{stamp}_{i}"), skipping shots whose
// newest video task is still pending or running. Registers no cancel flag; stops before a shot when
// "vid-batch:{chapter}" is set.
Status run_chapter_video_plan(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                              const std::filesystem::path& data_dir, const std::string& stamp,
                              const ChapterVideoPlan& plan, const std::optional<std::string>& model_override);
// Clips for the chapter's done, imaged shots one after another (waiting form, file tags "{stamp}_{i}"),
// skipping shots whose newest video task is still pending or running; with `link_next` each clip ends on
// the next live shot's picture. Registers no cancel flag; stops before a shot when "vid-batch:{chapter}" is
// set. Callers hold the chapter's clip batch (begin_chapter_batch) while it runs.
Status run_chapter_video_batch(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                               const std::filesystem::path& data_dir, const std::string& stamp,
                               std::int64_t chapter_id, const std::optional<std::string>& model_override,
                               bool link_next);

// Unfinished rows oldest first: video rows never submitted fail, submitted ones are waited for again (file
// tag "resume{id}"); everything else is left for the next start.
void resume_media_tasks(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle);
// The start-up hook's form: the resume runs once on the worker pool and nobody waits for it.
std::function<void(const std::shared_ptr<AppState>&)> resume_media_tasks_hook(AppHandlePtr handle);

}  // namespace tz
