// Clips made from the shot's still alone (a slow push-in), without any provider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/media_task_store.hpp"
#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

// The 18 ffmpeg arguments of a still clip of `seconds` (already clamped) from `image` into `output`.
std::vector<std::string> still_video_args(const std::filesystem::path& image, double seconds,
                                          const std::filesystem::path& output);
// 1080x1920, 30 fps, 2 to 15 s; the row is inserted done once ffmpeg has written the file.
Result<MediaTask> generate_shot_still_video(AppState& state, AppHandle& handle,
                                            const std::filesystem::path& data_dir, std::int64_t shot_id,
                                            double duration, const std::string& stamp);

}  // namespace tz
