/*
 * Turns one progress report into a JSON object with a fixed key order and hands it to the app
 * handle, answering false instead of throwing when that fails.
 */
#include "services/media/media_progress.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "shared/json_out.hpp"

namespace tz {

void to_json(nlohmann::ordered_json& j, const MediaProgress& p) {
  j = nlohmann::ordered_json::object();
  j["taskId"] = p.task_id;
  j["shotId"] = p.shot_id;
  j["kind"] = p.kind;
  j["phase"] = p.phase;
  j["resultPath"] = p.result_path;
  j["error"] = p.error;
}

bool emit_media_progress(AppHandle& handle, std::int64_t task_id, std::int64_t shot_id,
                         const std::string& kind, const std::string& phase, const std::string& result_path,
                         const std::string& error) {
  try {
    // The braces fill the struct in member order, and the assignment runs to_json above. Both stay
    // inside the try.
    nlohmann::ordered_json j = MediaProgress{task_id, shot_id, kind, phase, result_path, error};
    handle.emit(kMediaTaskProgressEvent, json::dump(j));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tz
