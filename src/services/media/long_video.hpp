// Clips longer than one provider generation, chained from 5-second segments and joined by ffmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/media_task_store.hpp"
#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

// Segments for a target length: ceil(max(target, 1) / 5), at most 6 (1 means the ordinary shot video job).
std::uint32_t long_video_segment_count(std::uint32_t target_secs);
// Whether segment `index` starts from the shot's own picture rather than the last frame before it.
bool long_video_reanchors(std::uint32_t index);

// One row from pending to done, failed or cancelled; the work folder video_long_work/{shot}_{stamp} is
// removed at every ending. Targets of 5 s or less go to the shot video job (waiting form, 5 s).
Result<MediaTask> generate_long_shot_video(const std::shared_ptr<AppState>& state, const AppHandlePtr& handle,
                                           const std::filesystem::path& data_dir, std::int64_t shot_id,
                                           std::uint32_t target_secs,
                                           const std::optional<std::string>& model_override,
                                           const std::string& stamp);

}  // namespace tz
