// Stills of storyboard shots: one shot, or every drawable shot of a chapter, each drawn by the image
// provider, recorded as an image media task with its progress events, written under storyboard_images and
// checked before the shot points at it. Also the chapter check that fails shots whose file went missing and
// the readers of shot images and picked pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/storyboard_store.hpp"
#include "services/providers/image_provider.hpp"
#include "shared/app_handle.hpp"
#include "shared/cancel.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr const char* kImageProgressEvent = "storyboard://image-progress";

struct ImageProgress {
  std::int64_t shot_id = 0;
  std::int64_t index = 0;  // 1-based position in the batch
  std::int64_t total = 0;
  std::string phase;  // "start" or "done"
  bool ok = true;
  std::string error;  // "" unless a "done" failed
};
void to_json(nlohmann::ordered_json& j, const ImageProgress& p);
bool emit_image_progress(AppHandle& handle, const ImageProgress& p);

// A shot the image provider draws: it has an image prompt, and its visual kind is not footage (实拍,
// 产品实拍, 使用场景, 录屏, 课件).
bool is_ai_drawable_shot(const StoryboardShot& shot);

struct ShotImageRequest {
  std::int64_t shot_id = 0;
  std::optional<std::string> prompt_override;
  std::vector<std::int64_t> extra_ref_shot_ids;
  std::vector<std::string> extra_ref_image_paths;
  std::optional<std::string> model_override;
  std::string stamp;  // file name stamp
};

// Draws one shot. `cancel` (may be null) abandons the provider call in flight when set; the row then ends
// cancelled and the shot is untouched. Answers the shot as stored afterwards.
Result<StoryboardShot> generate_shot_image_file(AppState& state, AppHandle& handle,
                                                const std::filesystem::path& data_dir,
                                                const ShotImageRequest& request, const CancelFlag& cancel);
// The chapter's drawable shots, in order; InvalidInput when there is none.
Result<std::vector<std::int64_t>> plan_chapter_shot_images(db::Database& db, std::int64_t chapter_id);
// Draws the planned shots one after another (stamps "{base}_{position}"), reporting each on
// "storyboard://image-progress"; a failed shot does not stop the batch, the flag does.
void run_chapter_shot_images(AppState& state, AppHandle& handle, const std::filesystem::path& data_dir,
                             const std::vector<std::int64_t>& batch,
                             const std::optional<std::string>& model_override, const std::string& base_stamp,
                             const CancelFlag& cancel);
// Both of the above as the chapter's one picture batch (refused while another runs; stopped by
// "img-batch:{chapter}"): draws the chapter's drawable shots one after another (stamps "{base}_{position}"),
// reporting each on "storyboard://image-progress"; a failed shot does not stop the batch, the flag does.
// Answers the chapter's live shots afterwards.
Result<std::vector<StoryboardShot>> generate_chapter_shot_images(
    AppState& state, AppHandle& handle, const std::filesystem::path& data_dir, std::int64_t chapter_id,
    const std::optional<std::string>& model_override, const std::string& base_stamp);

// Fails the chapter's done shots whose file is missing, not a regular file or under 1 KiB (and their done
// image rows); answers how many.
Result<std::uint64_t> reconcile_chapter_images(AppState& state, const std::filesystem::path& data_dir,
                                               std::int64_t chapter_id);

// The shot's stored picture as a data URL.
Result<std::string> load_shot_image_data_url(db::Database& db, const std::filesystem::path& data_dir,
                                             std::int64_t shot_id);
// A picture the user picked, as a data URL (at most 20 MB).
Result<std::string> read_image_file_as_data_url(const std::string& path);

}  // namespace tz
