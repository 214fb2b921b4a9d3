/*
 * Turns a storyboard shot's picture into a video clip through a provider and follows the task
 * until its file and row are settled. generate_shot_video_task inserts a media task row, submits
 * the request, then either waits in the calling thread or hands a VideoWait to a pool job; both
 * ways run wait_video_task, which polls and calls store_clip. Chapter batches feed shots into that
 * job one by one, and the start-up resume rebuilds a VideoWait from each usable row. Cancel flags
 * held in AppState are shared by these paths. The provider's task id has to reach the row before
 * waiting begins, because the resume relies on it.
 */
#include "services/media/video_tasks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "database/provider_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "services/media/chapter_batch.hpp"
#include "services/media/media_progress.hpp"
#include "services/media/shot_images.hpp"
#include "services/media/shot_language.hpp"
#include "services/providers/crypto.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider.hpp"
#include "shared/log.hpp"
#include "shared/media_clock.hpp"
#include "shared/utf8.hpp"
#include "shared/worker_pool.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::media";
// With the 5 s pause this gives 180 * 5 = 900 s, so 15 minutes of pauses; the time spent in the
// status queries comes on top.
constexpr int kMaxPolls = 180;
constexpr auto kPollPause = std::chrono::seconds(5);
// The advice travels in the "timeout" event, while kTimeoutError is what the caller of the wait
// gets back.
constexpr const char* kTimeoutAdvice = "生成耗时较长，任务仍在云端进行，可稍后在任务中心刷新或重试";
constexpr const char* kTimeoutError = "图生视频轮询超时（任务仍在云端，可稍后续跑/重试）";
constexpr const char* kCancelledText = "已取消";
// Written by resume_media_tasks to video rows that hold no external task id: without one there is
// nothing to poll.
constexpr const char* kNeverSubmitted = "未提交成功，无法续跑";

// `path` is relative to the data folder, the same string the row stores; it is filled for "done"
// only, and `error` for the endings that carry a text.
void emit(AppHandle& h, const VideoWait& w, const char* phase, const std::string& path = {},
          const std::string& error = {}) {
  emit_media_progress(h, w.media_task_id, w.shot_id, kVideoKind, phase, path, error);
}

// Looks at the stored path only, not at the disk, so loading the picture can still fail later and
// callers handle that separately.
bool has_image(const StoryboardShot& s) {
  return s.image_path && !utf8::is_blank(*s.image_path);
}

// An override of blanks counts as no override, and a real one comes back trimmed: "  abc " gives
// "abc".
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (!s || utf8::is_blank(*s)) return std::nullopt;
  return std::string(utf8::trim(*s));
}

// Storing a finished clip (folder, download, row). A failure that asking again will not mend (a clip too
// large, a lasting refusal, an address that is not http) fails the row and sets `ended`; any other leaves
// the row running for the next start.
Result<MediaTask> store_clip(AppState& state, AppHandle& handle, const fs::path& data_dir, const VideoWait& w,
                             const std::string& url, const StopCheck& stop, bool& ended) {
  // The tag keeps runs of the same shot apart; two runs with the same tag would write to the same
  // file.
  const std::string rel = fmt::format("storyboard_videos/{}/{}/shot_{}_{}.mp4", w.project_id, w.chapter_id,
                                      w.shot_id, w.file_tag);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  // An existing folder is no error here. A real failure returns with `ended` still false, so the
  // row stays running.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));
  if (auto got = download_video_file(url, target, stop); !got) {
    // The text is copied out before the error is moved into the return value below.
    if (got.error().lasting) {
      const std::string text = got.error().error.display();
      (void)mark_media_task_failed(state.db, w.media_task_id, text);
      emit(handle, w, "failed", "", text);
      ended = true;
    }
    return fail(std::move(got.error().error));
  }
  // The row turns done only after the download has succeeded. A program stopped between the two
  // leaves it running, and the resume then asks the provider again.
  if (auto done = mark_media_task_done(state.db, w.media_task_id, rel); !done) return fail(done.error());
  emit(handle, w, "done", rel);
  // Read back so the caller gets the row as stored. It may have been deleted meanwhile, which
  // gives the not-found error although "done" was already sent.
  auto row = load_media_task(state.db, w.media_task_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(media_task_not_found(w.media_task_id));
  return std::move(**row);
}

// Poll jobs started in this process, so a harness can wait for them before it exits.
struct PollJobs {
  std::mutex mutex;
  std::condition_variable idle;
  // Jobs handed to the pool and not yet ended, queued ones included; read and changed only under
  // `mutex`.
  std::size_t running = 0;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
PollJobs& poll_jobs() {
  static PollJobs jobs;
  return jobs;
}

}  // namespace

// generate_shot_video_task also runs inside a batch, once per shot. The check for a running batch
// keeps such a call from wiping out a cancel the user has just given that batch, which would let
// it carry on.
void begin_fresh_clip_run(AppState& state, std::int64_t shot_id, std::int64_t chapter_id) {
  state.cancel_flags.register_cancel_flag(fmt::format("vid:{}", shot_id));
  const std::string batch_key = chapter_batch_key(BatchKind::Videos, chapter_id);
  if (!chapter_batch_running(state, BatchKind::Videos, chapter_id) &&
      state.cancel_flags.is_cancelled(batch_key))
    state.cancel_flags.register_cancel_flag(batch_key);
}

// ---- clip length ----

double estimate_speech_seconds(std::string_view dialogue, std::string_view narration) {
  std::size_t n = 0;
  for (std::string_view text : {dialogue, narration}) {
    // Counts characters, not bytes, so a Chinese character of three UTF-8 bytes adds 1.
    // Punctuation counts as well; only white space is left out.
    utf8::for_each_char(text, [&](char32_t c) {
      if (!utf8::is_white_space(c)) ++n;
    });
  }
  if (n == 0) return 0;
  // 18 characters give 18 / 4.5 = 4 s. 2 characters would give 0.44 s and are raised to 0.8.
  return std::max(static_cast<double>(n) / 4.5, 0.8);
}

// 7 becomes 8, and 12 becomes 10. The list must stay in ascending order, since the first match
// wins.
std::uint32_t snap_video_seconds(std::uint32_t seconds) {
  for (std::uint32_t s : {4u, 5u, 6u, 8u, 10u}) {
    if (s >= seconds) return s;
  }
  return 10;
}

// 18 characters are 4 s of speech: 4 + 1.2 = 5.2, rounded up to 6, which is a length in the list.
// 45 characters are 10 s: 11.2 becomes 12 and is cut to 10, so long speech can outlast its clip.
std::uint32_t pick_video_seconds(std::string_view /*shot_type*/, double speech_seconds) {
  if (speech_seconds <= 0) return 4;
  const double up = std::ceil(speech_seconds + 1.2);
  const auto max = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  // Converting a double beyond the range of uint32 is undefined behaviour, so huge values are
  // capped before the cast.
  return snap_video_seconds(up >= max ? std::numeric_limits<std::uint32_t>::max()
                                      : static_cast<std::uint32_t>(up));
}

// ---- cancellation ----

bool is_video_cancelled(AppState& state, std::int64_t shot_id, std::int64_t chapter_id) {
  return state.cancel_flags.is_cancelled(fmt::format("vid:{}", shot_id)) ||
         state.cancel_flags.is_cancelled(chapter_batch_key(BatchKind::Videos, chapter_id));
}

// ---- the wait loop ----

Result<MediaTask> wait_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                  const VideoWait& w, bool* reported) {
  // Callers that do not care pass no pointer, so each write goes through this check.
  auto set_reported = [&](bool v) {
    if (reported) *reported = v;
  };
  // One predicate serves the loop, the pause, the query and the download, so a cancel of the shot
  // or of its chapter can interrupt each of them. It captures references and must not outlive this
  // call.
  const StopCheck stop = [&state, &w] { return is_video_cancelled(state, w.shot_id, w.chapter_id); };
  // The result of the row write is dropped on purpose: the event and the cancelled error go out
  // even when the database refuses the write.
  auto cancelled = [&]() -> Result<MediaTask> {
    (void)mark_media_task_cancelled(state.db, w.media_task_id);
    emit(handle, w, "cancelled", "", kCancelledText);
    set_reported(true);
    return fail(AppError::cancelled());
  };
  if (!usable_task_id(w.external_task_id)) {
    // Such an id would ask the provider about another address; it is never polled.
    const std::string text = fmt::format("任务 ID 无效: \"{}\"", utf8::to_valid_lossy(w.external_task_id));
    (void)mark_media_task_failed(state.db, w.media_task_id, text);
    emit(handle, w, "failed", "", text);
    set_reported(true);
    return fail(AppError::custom(text));
  }
  for (int pass = 0; pass < kMaxPolls; ++pass) {
    // Checked before the pause so that a cancel given during submission, or before a pool job got
    // its turn, ends the wait without sleeping.
    if (stop()) return cancelled();
    // A cancel during the pause ends the loop at once, without asking the provider again.
    if (!media_clock().sleep_for(kPollPause, stop)) return cancelled();
    emit(handle, w, "running");
    auto status = query_video(w.family, w.config, w.external_task_id, stop);
    // A failed query says nothing about the clip itself, so the row is left alone and the pass is
    // simply used up. A query broken off by a cancel is not logged; the stop check of the
    // following pass turns it into the cancelled ending.
    if (!status) {
      if (!status.error().is(AppError::Kind::Cancelled))
        log_warn(kLogTarget, fmt::format("图生视频轮询出错（将重试）: {}", status.error().display()));
      continue;
    }
    if (std::holds_alternative<VideoRunning>(*status)) continue;
    // Here the provider itself reports failure, which is final. The row and the event get the
    // explained text, and the returned error adds a prefix to it.
    if (auto* failed = std::get_if<VideoFailed>(&*status)) {
      const std::string x = explain_video_error(failed->message);
      (void)mark_media_task_failed(state.db, w.media_task_id, x);
      emit(handle, w, "failed", "", x);
      set_reported(true);
      return fail(AppError::custom(fmt::format("图生视频失败: {}", x)));
    }
    bool ended = false;
    // Running and failed were handled above, which std::get depends on: it throws when the variant
    // holds another alternative. Storing is tried once per wait; a failure leaves the loop instead
    // of using another pass.
    auto stored = store_clip(state, handle, data_dir, w, std::get<VideoSucceeded>(*status).url, stop, ended);
    if (!stored && stored.error().is(AppError::Kind::Cancelled)) return cancelled();
    // The "done" (or "failed") event went out unless storing failed before it.
    set_reported(stored.has_value() || ended || stored.error().is(AppError::Kind::NotFound));
    return stored;
  }
  // Unlike the other endings this one does not touch the row. It stays running with its external
  // id, which is what lets the next start pick it up.
  emit(handle, w, "timeout", "", kTimeoutAdvice);
  set_reported(true);
  return fail(AppError::custom(kTimeoutError));
}

namespace {
// The family given here replaces whatever `wait` carried, so callers of the named forms need not
// fill that field.
Result<MediaTask> wait_family(VideoFamily family, AppState& state, AppHandle& handle,
                              const fs::path& data_dir, VideoWait wait) {
  wait.family = family;
  return wait_video_task(state, handle, data_dir, wait);
}
}  // namespace

// Takes the wait by value, like its siblings below, because wait_family changes the family in its
// own copy.
Result<MediaTask> wait_content_task_video(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                          VideoWait wait) {
  return wait_family(VideoFamily::ContentTasks, state, handle, data_dir, std::move(wait));
}
Result<MediaTask> wait_newapi_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                         VideoWait wait) {
  return wait_family(VideoFamily::NewApi, state, handle, data_dir, std::move(wait));
}
Result<MediaTask> wait_siliconflow_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                              VideoWait wait) {
  return wait_family(VideoFamily::SiliconFlow, state, handle, data_dir, std::move(wait));
}
Result<MediaTask> wait_zhipu_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                        VideoWait wait) {
  return wait_family(VideoFamily::Zhipu, state, handle, data_dir, std::move(wait));
}
Result<MediaTask> wait_dashscope_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                            VideoWait wait) {
  return wait_family(VideoFamily::DashScope, state, handle, data_dir, std::move(wait));
}
Result<MediaTask> wait_minimax_video_task(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                          VideoWait wait) {
  return wait_family(VideoFamily::MiniMax, state, handle, data_dir, std::move(wait));
}

// Runs on a pool thread with nobody to return an error to, so each ending has to show up as an
// event. Without a data folder no clip could be stored, and the row fails before any polling.
void run_video_poll_job(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                        const VideoWait& wait) {
  auto dir = handle->data_dir();
  if (!dir) {
    const std::string text = dir.error().display();
    (void)mark_media_task_failed(state->db, wait.media_task_id, text);
    emit(*handle, wait, "failed", "", text);
    return;
  }
  // Tells apart endings the loop has already announced from a silent storing failure; without it
  // the page would get a second event for the same ending.
  bool reported = false;
  auto r = wait_video_task(*state, *handle, *dir, wait, &reported);
  if (!r && !reported && !r.error().is(AppError::Kind::NotFound)) {
    // Nobody awaits this job: a clip that could not be stored would otherwise vanish without a word. The
    // row stays running, so the next start tries again.
    const std::string text = r.error().display();
    log_warn(kLogTarget, fmt::format("分镜 {} 视频已生成但保存失败（任务保持进行中，下次启动续跑）: {}",
                                     wait.shot_id, text));
    emit(*handle, wait, "timeout", "", text);
  }
}

void start_video_poll_job(std::shared_ptr<AppState> state, AppHandlePtr handle, VideoWait wait) {
  {
    std::lock_guard lock(poll_jobs().mutex);
    // Counted before the job is handed over, so a wait_for_video_poll_jobs called right after this
    // function cannot see zero while the job is still queued.
    ++poll_jobs().running;
  }
  WorkerPool::shared().spawn([state = std::move(state), handle = std::move(handle), wait = std::move(wait)] {
    run_video_poll_job(state, handle, wait);
    std::lock_guard lock(poll_jobs().mutex);
    // Taken down after the job's last event and row write, under the same mutex the waiter uses,
    // so the wake-up cannot slip between its test and its sleep.
    if (--poll_jobs().running == 0) poll_jobs().idle.notify_all();
  });
}

void wait_for_video_poll_jobs() {
  std::unique_lock lock(poll_jobs().mutex);
  // The predicate is tested first, so with no jobs this returns at once, and it is tested again
  // after each wake-up.
  poll_jobs().idle.wait(lock, [] { return poll_jobs().running == 0; });
}

// ---- the shot video job ----

Result<MediaTask> generate_shot_video_task(const std::shared_ptr<AppState>& state_ptr,
                                           const AppHandlePtr& handle, const fs::path& data_dir,
                                           const ShotVideoJob& job) {
  // A background poll job keeps the state alive; without an owner there is nothing for it to hold.
  if (!state_ptr || !handle) return fail(AppError::custom("视频任务缺少应用状态"));
  AppState& state = *state_ptr;
  auto loaded = load_shot(state.db, job.shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(job.shot_id));
  const StoryboardShot shot = std::move(**loaded);
  if (!has_image(shot)) return fail(AppError::invalid_input("请先给该分镜出图，再生成视频（图作首帧）"));
  // Comes before the slow steps below, so a cancel given while the picture loads or the provider
  // answers stays set and stops the wait.
  begin_fresh_clip_run(state, shot.id, shot.chapter_id);
  auto provider = resolve_provider_for_kind(state, kVideoKind);
  if (!provider) return fail(provider.error());
  // Provider and picture are settled before the row is inserted: a failure up to here returns an
  // error and leaves neither a row nor an event behind.
  auto first_frame = load_shot_image_data_url(state.db, data_dir, shot.id);
  if (!first_frame) return fail(first_frame.error());
  auto inserted = insert_media_task(state.db, shot.id, kVideoKind, provider->provider.id);
  if (!inserted) return fail(inserted.error());
  const std::int64_t task_id = *inserted;

  VideoGenRequest request = default_video_request();
  // A blank override falls back to the prompt built from the shot.
  request.prompt = non_blank(job.prompt_override).value_or(build_video_prompt(shot));
  request.duration =
      job.duration_override
          ? snap_video_seconds(*job.duration_override)
          : pick_video_seconds(shot.shot_type, estimate_speech_seconds(shot.dialogue, shot.narration));
  const ApiProvider& p = provider->provider;
  // The last frame is an extra. If the provider does not support it or the picture cannot be
  // loaded, the clip is still made from the first frame alone.
  if (job.last_frame_shot_id) {
    const std::int64_t l = *job.last_frame_shot_id;
    if (supports_first_last_frame(p.endpoint, p.extra)) {
      auto last = load_shot_image_data_url(state.db, data_dir, l);
      if (last) {
        request.last_frame = std::move(*last);
        log_info(kLogTarget, fmt::format("分镜 {} 启用首尾帧衔接（尾帧取自镜 {}）", shot.id, l));
      } else {
        log_warn(kLogTarget, fmt::format("分镜 {} 取尾帧（镜 {}）失败，退回纯首帧: {}", shot.id, l,
                                         last.error().display()));
      }
    } else {
      log_info(kLogTarget, fmt::format("当前视频供应商不支持首尾帧，忽略尾帧镜 {}（分镜 {}）", l, shot.id));
    }
  }
  request.first_frame = std::move(*first_frame);

  VideoWait wait;
  wait.family = choose_video_family(p.endpoint, p.extra);
  // Only the key is moved out of `provider`; `p` refers to its other member and stays usable.
  wait.config = {p.endpoint, non_blank(job.model_override).value_or(p.model), std::move(provider->api_key),
                 build_http_client()};
  wait.file_tag = job.file_tag;
  wait.media_task_id = task_id;
  wait.shot_id = shot.id;
  wait.project_id = shot.project_id;
  wait.chapter_id = shot.chapter_id;

  emit(*handle, wait, "submit");
  // Submission is given no stop check, so a cancel that arrives during it takes effect in the
  // first pass of the wait.
  auto submitted = submit_video(wait.family, wait.config, request);
  request = VideoGenRequest{};  // the frames can be megabytes; the wait does not need them
  if (!submitted) {
    // The row and the event carry the explained text, while the caller receives the provider's
    // error unchanged. It is read here before being moved away below.
    const std::string x = explain_video_error(submitted.error().display());
    (void)mark_media_task_failed(state.db, task_id, x);
    emit(*handle, wait, "failed", "", x);
    return fail(std::move(submitted.error()));
  }
  // The id is saved before any waiting, and it is moved into `wait` only afterwards because this
  // call still reads it.
  if (auto marked = mark_media_task_submitted(state.db, task_id, *submitted); !marked)
    return fail(marked.error());
  wait.external_task_id = std::move(*submitted);

  if (!job.background) return wait_video_task(state, *handle, data_dir, wait);
  // Sent before the job starts so that it comes ahead of the job's own events. The row is read
  // after the start and may already show what the job has done.
  emit(*handle, wait, "running");
  start_video_poll_job(state_ptr, handle, wait);
  auto row = load_media_task(state.db, task_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(media_task_not_found(task_id));
  return std::move(**row);
}

void to_json(nlohmann::ordered_json& j, const ShotVideoPreview& p) {
  j = nlohmann::ordered_json::object();
  j["prompt"] = p.prompt;
  j["duration"] = p.duration;
  j["has_first_frame"] = p.has_first_frame;
  j["supports_last_frame"] = p.supports_last_frame;
  j["next_shot_id"] =
      p.next_shot_id ? nlohmann::ordered_json(*p.next_shot_id) : nlohmann::ordered_json(nullptr);
  j["next_shot_has_image"] = p.next_shot_has_image;
}

// Only reads: no row is inserted and no cancel flag touched. The prompt and length are worked out
// as in the real job without overrides, so the page shows what would be sent.
Result<ShotVideoPreview> preview_shot_video(AppState& state, std::int64_t shot_id) {
  auto loaded = load_shot(state.db, shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(shot_id));
  const StoryboardShot& shot = **loaded;
  ShotVideoPreview out;
  out.prompt = build_video_prompt(shot);
  out.duration = pick_video_seconds(shot.shot_type, estimate_speech_seconds(shot.dialogue, shot.narration));
  out.has_first_frame = has_image(shot);
  // A missing provider or a failed lookup is not an error for a preview; the last-frame support
  // just stays false.
  if (auto id = resolve_provider_id_for_kind(state.db, kVideoKind); id && *id) {
    if (auto row = load_provider_row(state.db, **id); row && *row)
      out.supports_last_frame = supports_first_last_frame((*row)->endpoint, (*row)->extra);
  }
  if (auto shots = load_chapter_shots(state.db, shot.chapter_id)) {
    // Writing i + 1 < size() instead of i < size() - 1 matters for an empty list, where the
    // unsigned subtraction would wrap. The last shot has no next one.
    for (std::size_t i = 0; i + 1 < shots->size(); ++i) {
      if ((*shots)[i].id != shot_id) continue;
      out.next_shot_id = (*shots)[i + 1].id;
      out.next_shot_has_image = has_image((*shots)[i + 1]);
      break;
    }
  }
  return out;
}

// ---- chapters ----

Result<ChapterVideoPlan> plan_chapter_video_batch(db::Database& db, std::int64_t chapter_id, bool link_next) {
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  ChapterVideoPlan plan;
  plan.chapter_id = chapter_id;
  for (std::size_t i = 0; i < shots->size(); ++i) {
    const StoryboardShot& s = (*shots)[i];
    if (s.status == "done" && has_image(s)) plan.shots.push_back(s.id);
    // Recorded for shots outside the plan too, which does no harm since only planned shots are
    // looked up. With A done and imaged, B imaged but not done and C without a picture, the plan
    // is [A] with A -> B.
    if (link_next && i + 1 < shots->size() && has_image((*shots)[i + 1]))
      plan.next_shot[s.id] = (*shots)[i + 1].id;
  }
  if (plan.shots.empty())
    return fail(AppError::invalid_input("本章没有已出图的分镜，无法生成视频（请先出图）"));
  return plan;
}

// Returns success even if clips failed or the batch was cancelled; single failures appear in the
// log, the rows and the events.
Status run_chapter_video_plan(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                              const fs::path& data_dir, const std::string& stamp,
                              const ChapterVideoPlan& plan,
                              const std::optional<std::string>& model_override) {
  if (!state || !handle) return fail(AppError::custom("视频任务缺少应用状态"));
  const std::string batch_key = chapter_batch_key(BatchKind::Videos, plan.chapter_id);
  for (std::size_t i = 0; i < plan.shots.size(); ++i) {
    if (state->cancel_flags.is_cancelled(batch_key)) break;
    const std::int64_t s = plan.shots[i];
    // Guards against paying for a second clip while one is under way. If the rows cannot be read,
    // the shot is made rather than skipped.
    if (auto rows = load_shot_media_tasks(state->db, s, kVideoKind); rows && !rows->empty()) {
      const std::string& newest = rows->front().status;
      if (newest == "pending" || newest == "running") {
        log_info(kLogTarget, fmt::format("分镜 {} 已有进行中视频任务，批量跳过", s));
        continue;
      }
    }
    ShotVideoJob job;
    // Uses the position in the plan, so skipped shots leave gaps: with the second of three
    // skipped, the tags end in _0 and _2.
    job.file_tag = fmt::format("{}_{}", stamp, i);
    job.shot_id = s;
    job.model_override = model_override;
    if (auto it = plan.next_shot.find(s); it != plan.next_shot.end()) job.last_frame_shot_id = it->second;
    // The job is in waiting form, so the next shot is submitted only once this one has ended.
    // Cancelling a single shot ends its clip and the batch goes on.
    auto made = generate_shot_video_task(state, handle, data_dir, job);
    if (!made)
      log_warn(kLogTarget, fmt::format("分镜 {} 图生视频失败（继续后续）: {}", s, made.error().display()));
  }
  return {};
}

Status run_chapter_video_batch(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                               const fs::path& data_dir, const std::string& stamp, std::int64_t chapter_id,
                               const std::optional<std::string>& model_override, bool link_next) {
  if (!state || !handle) return fail(AppError::custom("视频任务缺少应用状态"));
  auto plan = plan_chapter_video_batch(state->db, chapter_id, link_next);
  if (!plan) return fail(plan.error());
  return run_chapter_video_plan(state, handle, data_dir, stamp, *plan, model_override);
}

// Runs in two sweeps over disjoint rows: those without an external id are failed, then the others
// are waited for one after another. One slow task can therefore hold up those behind it for the
// full length of a wait.
void resume_media_tasks(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle) {
  auto rows = load_unfinished_media_tasks(state->db);
  if (!rows) {
    log_warn(kLogTarget, fmt::format("断点续跑：读取未完成任务失败: {}", rows.error().display()));
    return;
  }
  // Rows that never reached a provider only need their failure written: all of them in a few commits rather
  // than one sync each, before the long waits of the others begin.
  std::vector<std::int64_t> never;
  for (const MediaTask& t : *rows) {
    if (t.kind == kVideoKind && !t.external_task_id) never.push_back(t.id);
  }
  (void)db::write_in_batches(state->db, never.size(), 500, [&](std::size_t i) -> Status {
    (void)mark_media_task_failed(state->db, never[i], kNeverSubmitted);
    return {};
  });
  for (const MediaTask& t : *rows) {
    // A row whose provider, key, shot or data folder cannot be had right now is passed over
    // unchanged, so a later start can try it again.
    if (t.kind != kVideoKind || !t.external_task_id || !t.provider_id) continue;
    auto provider = load_provider_row(state->db, *t.provider_id);
    if (!provider || !*provider) continue;
    auto key = decrypt_api_key(*state, *t.provider_id);
    if (!key || !*key) continue;
    auto shot = load_shot(state->db, t.shot_id);
    if (!shot || !*shot) continue;
    auto dir = handle->data_dir();
    if (!dir) continue;
    const ApiProvider& p = **provider;
    VideoWait wait;
    wait.family = choose_video_family(p.endpoint, p.extra);
    wait.config = {p.endpoint, p.model, std::move(**key), build_http_client()};
    wait.external_task_id = *t.external_task_id;
    wait.file_tag = fmt::format("resume{}", t.id);
    wait.media_task_id = t.id;
    wait.shot_id = t.shot_id;
    // Project and chapter come from the shot as it is now; they decide the clip's folder and which
    // chapter cancel is listened to.
    wait.project_id = (*shot)->project_id;
    wait.chapter_id = (*shot)->chapter_id;
    (void)wait_video_task(*state, *handle, *dir, wait);
  }
}

std::function<void(const std::shared_ptr<AppState>&)> resume_media_tasks_hook(AppHandlePtr handle) {
  // Both shared pointers are copied into the pool task, so the state and the handle live until the
  // resume has ended.
  return [handle](const std::shared_ptr<AppState>& state) {
    WorkerPool::shared().spawn([handle, state] { resume_media_tasks(state, handle); });
  };
}

}  // namespace tz
