// Progress of one media job (shot picture, voice-over, clip) as the interface sees it: the payload of
// "media://task-progress" and its emitter.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shared/app_handle.hpp"

namespace tz {

inline constexpr const char* kMediaTaskProgressEvent = "media://task-progress";

struct MediaProgress {
  std::int64_t task_id = 0;
  std::int64_t shot_id = 0;
  std::string kind;   // "video", "tts" or "image"
  std::string phase;  // submit, running, done, failed, cancelled, timeout
  // Always texts: empty when there is nothing to say, never null.
  std::string result_path;
  std::string error;
};

// {taskId, shotId, kind, phase, resultPath, error}
void to_json(nlohmann::ordered_json& j, const MediaProgress& p);

// Sends one progress event; answers whether it could be sent. Callers go on whatever the answer: a lost
// event never stops a job.
bool emit_media_progress(AppHandle& handle, std::int64_t task_id, std::int64_t shot_id,
                         const std::string& kind, const std::string& phase, const std::string& result_path,
                         const std::string& error);

}  // namespace tz
