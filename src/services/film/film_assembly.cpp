/*
 * Joins the finished clips of a chapter's shots, with their voice-overs, into one film and tracks
 * the job as a database row. open_film_task claims the chapter, registers a stop and opens the
 * row; finish_film_task runs assemble_work and closes the row by its outcome.
 * assemble_chapter_film does both on the calling thread, while start_chapter_film opens the row
 * there and gives the rest to the worker pool. The claim must outlive the work, because a job
 * empties the chapter's work folder before it begins rendering.
 */
#include "services/film/film_assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "database/media_task_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/film_join.hpp"
#include "services/film/runner.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"
#include "shared/worker_pool.hpp"

namespace tz::film {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::film";
constexpr const char* kNoClips = "本章没有已出视频的分镜，无法合成成片（请先图生视频）";

std::filesystem::path stored_path(const std::filesystem::path& data_dir, const std::string& stored) {
  const std::filesystem::path p(stored);
  return p.is_absolute() ? p : data_dir / p;
}

// A chapter's work folder belongs to one job at a time.
class ChapterJobs {
 public:
  bool claim(std::int64_t chapter_id) {
    std::lock_guard lock(mutex_);
    return running_.insert(chapter_id).second;
  }
  void release(std::int64_t chapter_id) {
    std::lock_guard lock(mutex_);
    running_.erase(chapter_id);
  }

 private:
  std::mutex mutex_;
  std::set<std::int64_t> running_;
};

// The shot's type; a shot that cannot be read, or is gone, counts as an empty type.
std::string shot_type_of(db::Database& db, std::int64_t shot_id) {
  if (auto shot = load_shot(db, shot_id); shot && *shot) return (*shot)->shot_type;
  return {};
}

ChapterJobs& chapter_jobs() {
  static ChapterJobs jobs;
  return jobs;
}

Result<std::string> assemble_work(db::Database& db, const std::filesystem::path& data_dir, AppHandle& handle,
                                  std::int64_t project_id, std::int64_t chapter_id, const std::string& stamp,
                                  const std::string& transition, double transition_seconds,
                                  const StopCheck& stop) {
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  std::vector<std::int64_t> kept;
  for (const auto& s : *shots)
    if (latest_done_media_path(db, s.id, "video")) kept.push_back(s.id);
  // Before ffmpeg is sought: a chapter without clips never starts a download.
  if (kept.empty()) return fail(AppError::invalid_input(kNoClips));

  auto ffmpeg = ffmpeg::ensure_ffmpeg_binary(db, data_dir, handle);
  if (!ffmpeg) return fail(ffmpeg.error());
  // Finding or downloading ffmpeg takes no stop check and can last long, so a request made
  // meanwhile is honoured here.
  if (stop && stop()) return fail(AppError::cancelled());

  const auto work = data_dir / "film_work" / std::to_string(chapter_id);
  std::error_code ec;
  // The folder is removed at the end only after success, so files of an earlier failed or stopped
  // job may still lie here.
  std::filesystem::remove_all(work, ec);
  std::filesystem::create_directories(work, ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));

  const auto n = static_cast<std::int64_t>(kept.size());
  std::vector<FilmShot> film_shots;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto shot_id = kept[static_cast<std::size_t>(i)];
    auto clip = latest_done_media_path(db, shot_id, "video");
    if (!clip) {
      // The shot lost its clip since the chapter was read: reported where its segment would have begun.
      for (std::int64_t k = 0; k <= i; ++k) emit_film_progress(handle, "mux", k, n);
      return fail(AppError::invalid_input(fmt::format("分镜 {} 还没有视频，无法合成成片", shot_id)));
    }
    FilmShot shot;
    shot.video = stored_path(data_dir, *clip);
    if (auto v = latest_done_media_path(db, shot_id, "tts")) shot.voice = stored_path(data_dir, *v);
    film_shots.push_back(std::move(shot));
  }
  // The first shot's step begins with measuring: every voice-over measured and every clip's form read in one
  // ffmpeg run.
  emit_film_progress(handle, "mux", 0, n);
  // Each shot adds its clip and then, if it has one, its voice-over; the loop below walks infos
  // with at in the same order. For a first shot with voice and a second without, the indexes are 0
  // and 1, then 2. Changing one loop without the other would give shots the wrong measurements.
  std::vector<std::filesystem::path> files;
  for (const auto& s : film_shots) {
    files.push_back(s.video);
    if (s.voice) files.push_back(*s.voice);
  }
  const auto infos = probe_media_infos(*ffmpeg, files, stop);
  if (stop && stop()) return fail(AppError::cancelled());
  std::size_t at = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    auto& s = film_shots[static_cast<std::size_t>(i)];
    const auto& clip = infos[at++];
    s.form = clip.form;
    s.time_base = clip.time_base;
    std::string shot_type;
    std::optional<double> voice_seconds;
    if (s.voice) {
      const auto& voice = infos[at++];
      // A voice-over the shared run could not open is measured on its own.
      voice_seconds = voice.opened ? voice.seconds : probe_media_duration(*ffmpeg, *s.voice);
    } else {
      shot_type = shot_type_of(db, kept[static_cast<std::size_t>(i)]);
    }
    s.seconds = segment_seconds(voice_seconds, s.voice.has_value(), shot_type);
  }

  // The path stays relative to the data folder, and this text is what ends up in the row. The
  // caller's stamp alone tells two films of one chapter apart.
  const std::string rel =
      fmt::format("{}/{}/{}/film_{}.mp4", "storyboard_films", project_id, chapter_id, stamp);
  const auto film = data_dir / rel;
  std::filesystem::create_directories(film.parent_path(), ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));
  auto made = render_film(
      *ffmpeg, work, film_shots, transition, transition_seconds, film,
      [&](std::size_t i) {
        // Step 0 was already announced before the measuring, so it is skipped here. With three
        // shots the listener sees mux 0, 1 and 2 of 3, then concat 3 of 3 and finally done,
        // provided the renderer reports each index up to the count.
        const auto k = static_cast<std::int64_t>(i);
        if (k > 0) emit_film_progress(handle, k < n ? "mux" : "concat", k, n);
      },
      stop);
  if (!made) {
    // A stopped film leaves no half-written file among the finished ones.
    if (made.error().is(AppError::Kind::Cancelled)) std::filesystem::remove(film, ec);
    return fail(made.error());
  }
  mix_film_bgm(db, *ffmpeg, data_dir, project_id, film);
  emit_film_progress(handle, "done", n, n);
  std::filesystem::remove_all(work, ec);
  return rel;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FilmProgress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["current"] = p.current;
  j["total"] = p.total;
}

void emit_film_progress(AppHandle& handle, std::string_view phase, std::int64_t current, std::int64_t total) {
  handle.emit(kProgressEvent,
              nlohmann::ordered_json(FilmProgress{std::string(phase), current, total}).dump());
}

// A failed read gives the same answer as no media. The first done task in the loaded order
// decides: tasks in other states before it are passed over, but if its path is blank the answer is
// none, even when a later entry has one.
std::optional<std::string> latest_done_media_path(db::Database& db, std::int64_t shot_id,
                                                  const std::string& kind) {
  auto tasks = load_shot_media_tasks(db, shot_id, kind);
  if (!tasks) return std::nullopt;
  for (const auto& t : *tasks) {
    if (t.status != "done") continue;
    if (t.result_path && !utf8::trim(*t.result_path).empty()) return t.result_path;
    return std::nullopt;
  }
  return std::nullopt;
}

// A type containing 远 or 全, such as 全景, gets 3.5 seconds; everything else, the empty type
// included, gets 2.5.
double default_still_seconds(std::string_view shot_type) {
  return shot_type.find("远") != std::string_view::npos || shot_type.find("全") != std::string_view::npos
             ? 3.5
             : 2.5;
}

// A measured voice gets 0.75 seconds of room and the segment at least 1.6: 4.0 seconds of speech
// make 4.75, while 0.5 make 1.25 and are raised to 1.6. A voice that could not be measured counts
// as 3.25, the same as 2.5 seconds of speech would.
double segment_seconds(std::optional<double> voice_seconds, bool has_voice, std::string_view shot_type) {
  if (!has_voice) return default_still_seconds(shot_type);
  if (!voice_seconds) return 3.25;
  return std::max(*voice_seconds + 0.25 + 0.5, 1.6);
}

namespace {

// Holds a chapter's claim until the job that took it ends, on whichever thread that is.
struct ChapterClaim {
  std::int64_t chapter_id;
  explicit ChapterClaim(std::int64_t id) : chapter_id(id) {}
  // A copy would release the chapter a second time, possibly while a new job holds it, so the
  // claim is passed on by shared pointer.
  ChapterClaim(const ChapterClaim&) = delete;
  ChapterClaim& operator=(const ChapterClaim&) = delete;
  ~ChapterClaim() { chapter_jobs().release(chapter_id); }
};

// A chapter claimed for one job and its open row.
struct OpenFilm {
  std::shared_ptr<ChapterClaim> claim;
  std::int64_t id = 0;
  StopCheck stop;
};

// Claims the chapter, registers its stop (a request made before the claim belongs to no job) and opens its
// row: inserted, then running.
Result<OpenFilm> open_film_task(db::Database& db, std::int64_t project_id, std::int64_t chapter_id,
                                CancelRegistry* cancels) {
  // Two jobs on one chapter would empty each other's work folder (and, within a second, write one film).
  if (!chapter_jobs().claim(chapter_id))
    return fail(AppError::invalid_input("本章成片正在合成中，请等当前任务完成后再试"));
  OpenFilm open;
  // From here on a return that does not hand out open releases the chapter, because the claim is
  // destroyed with it.
  open.claim = std::make_shared<ChapterClaim>(chapter_id);
  // Without a registry stop stays empty, which is why assemble_work tests it before calling it.
  if (cancels) {
    CancelFlag flag = cancels->register_cancel_flag(film_cancel_key(chapter_id));
    open.stop = [flag] { return flag->load(); };
  }
  auto id = insert_film_task(db, project_id, chapter_id);
  if (!id) return fail(id.error());
  if (auto r = mark_film_task_running(db, *id); !r) return fail(r.error());
  open.id = *id;
  return open;
}

// The work of an open row, the row marked done (answered), cancelled or failed (the error answered).
Result<FilmTask> finish_film_task(db::Database& db, const std::filesystem::path& data_dir, AppHandle& handle,
                                  std::int64_t id, std::int64_t project_id, std::int64_t chapter_id,
                                  const std::string& stamp, const std::string& transition,
                                  double transition_seconds, const StopCheck& stop) {
  auto work = assemble_work(db, data_dir, handle, project_id, chapter_id, stamp, transition,
                            transition_seconds, stop);
  if (!work) {
    // The outcome of marking the row is ignored here so that the caller gets the error of the work
    // itself.
    if (work.error().is(AppError::Kind::Cancelled))
      (void)mark_film_task_cancelled(db, id);
    else
      (void)mark_film_task_failed(db, id, work.error().display());
    return fail(work.error());
  }
  if (auto d = mark_film_task_done(db, id, *work); !d) return fail(d.error());
  return load_film_task(db, id);
}

}  // namespace

// Chapter 12 gives film:12. Whoever asks for a stop has to use the same key under which the job
// registered.
std::string film_cancel_key(std::int64_t chapter_id) {
  return fmt::format("film:{}", chapter_id);
}

Result<FilmTask> assemble_chapter_film(db::Database& db, const std::filesystem::path& data_dir,
                                       AppHandle& handle, std::int64_t project_id, std::int64_t chapter_id,
                                       const std::string& stamp, const std::string& transition,
                                       double transition_seconds, CancelRegistry* cancels) {
  auto opened = open_film_task(db, project_id, chapter_id, cancels);
  if (!opened) return fail(opened.error());
  // opened stays alive until this returns, and with it the claim on the chapter.
  return finish_film_task(db, data_dir, handle, opened->id, project_id, chapter_id, stamp, transition,
                          transition_seconds, opened->stop);
}

Result<FilmTask> start_chapter_film(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                                    const std::filesystem::path& data_dir, std::int64_t project_id,
                                    std::int64_t chapter_id, const std::string& stamp,
                                    const std::string& transition, double transition_seconds) {
  if (!state || !handle) return fail(AppError::custom("成片任务缺少应用状态"));
  auto opened = open_film_task(state->db, project_id, chapter_id, &state->cancel_flags);
  if (!opened) return fail(opened.error());
  // The claim moves on into the job below, which frees the chapter when the job object is
  // destroyed; if the row cannot be read, the claim ends with this function.
  auto claim = std::move(opened->claim);
  const std::int64_t id = opened->id;
  const StopCheck stop = opened->stop;
  auto row = load_film_task(state->db, id);
  if (!row) return fail(row.error());
  // The lambda copies everything it uses, state and handle pointers included, because the caller's
  // references may be gone when it runs.
  WorkerPool::shared().spawn([=, claim = std::move(claim)] {
    auto done = finish_film_task(state->db, data_dir, *handle, id, project_id, chapter_id, stamp, transition,
                                 transition_seconds, stop);
    if (!done) {
      log_warn(kLogTarget, fmt::format("章节 {} 成片失败: {}", chapter_id, done.error().display()));
    }
  });
  return row;
}

}  // namespace tz::film
