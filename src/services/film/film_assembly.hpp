// A chapter's storyboard as one vertical film: one segment per shot that has a finished clip (cut or held
// to its voice-over's length, the voice-over as sound), joined with transitions, the work's music under it.
// Each job is a film task row and reports on "film://progress".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "database/film_task_store.hpp"
#include "shared/app_handle.hpp"
#include "shared/cancel.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
namespace db {
class Database;
}

namespace film {

inline constexpr const char* kProgressEvent = "film://progress";

// The payload of "film://progress".
struct FilmProgress {
  std::string phase;
  std::int64_t current = 0;
  std::int64_t total = 0;
};
// {phase, current, total}
void to_json(nlohmann::ordered_json& j, const FilmProgress& p);

// "film://progress" with {phase, current, total}.
void emit_film_progress(AppHandle& handle, std::string_view phase, std::int64_t current, std::int64_t total);

// The result_path of the shot's newest done task of that kind ("video" or "tts"), when it is not blank.
std::optional<std::string> latest_done_media_path(db::Database& db, std::int64_t shot_id,
                                                  const std::string& kind);

// 3.5 s for wide shots (the type holds "远" or "全"), else 2.5 s.
double default_still_seconds(std::string_view shot_type);

// The segment's length: voice-over length + 0.25 s lead-in + 0.5 s tail, at least 1.6 s (3.25 s when the
// voice-over cannot be measured); without voice-over the shot type's still length.
double segment_seconds(std::optional<double> voice_seconds, bool has_voice, std::string_view shot_type);

// The key of a chapter's film on the cancel registry: "film:" and the chapter id.
std::string film_cancel_key(std::int64_t chapter_id);

// The whole job: a film task row, the work, the row marked done (answered) or failed (the error answered).
// With `cancels`, the job registers its chapter's key once it owns the chapter; a cancel request under that
// key ends the ffmpeg run under way, marks the row cancelled and answers Cancelled.
Result<FilmTask> assemble_chapter_film(db::Database& db, const std::filesystem::path& data_dir,
                                       AppHandle& handle, std::int64_t project_id, std::int64_t chapter_id,
                                       const std::string& stamp, const std::string& transition,
                                       double transition_seconds, CancelRegistry* cancels = nullptr);

// The same job in the background: the chapter claimed and its row running before this answers that row;
// the work goes on on the worker pool, which holds the state and the handle until the row is done or
// failed. A chapter whose film is being made is refused at once.
Result<FilmTask> start_chapter_film(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                                    const std::filesystem::path& data_dir, std::int64_t project_id,
                                    std::int64_t chapter_id, const std::string& stamp,
                                    const std::string& transition, double transition_seconds);

}  // namespace film
}  // namespace tz
