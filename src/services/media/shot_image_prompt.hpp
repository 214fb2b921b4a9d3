// What a storyboard still is drawn from besides the shot's own words: the work's art style, the scene anchor,
// the camera language and the characters' looks in the prompt; a negative prompt against the opposite style;
// and reference pictures (character portraits, the nearest earlier still of the same scene, extras the user
// picks). The shot image job sends all of it; the preview shows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}
struct AppState;
struct StoryboardShot;

// The style of works that have none of their own (an anime webtoon look).
extern const std::string_view kBuiltInArtStyle;

// The work's trimmed art style; the built-in one when the work is missing, unreadable or has none.
std::string project_art_style(db::Database& db, std::int64_t project_id);
// Against photographs for anime-looking styles (a marker word in any ASCII case), against anime otherwise.
std::string negative_prompt_for_style(std::string_view style);
// The style section, then the scene, camera and character sections when they have content, then the picture.
std::string compose_shot_image_prompt(db::Database& db, const StoryboardShot& shot);
// The style's negative prompt, with the shot's own appended after "，" when it has one.
std::string shot_negative_prompt(db::Database& db, const StoryboardShot& shot);

// A picture file as "data:{type};base64,{bytes}", the type by the extension (jpg/jpeg, webp, else png), or
// nothing when it cannot be read.
// A path the user picked: relative to the data folder, or absolute.
std::optional<std::string> image_file_to_data_url(const std::filesystem::path& data_dir,
                                                  std::string_view path);
// A path stored in a record: read only inside the data folder's media folders, since its bytes go to a
// provider (an absolute path elsewhere or one with ".." gives nothing).
std::optional<std::string> stored_image_data_url(const std::filesystem::path& data_dir,
                                                 std::string_view stored);
// The same with the reason when it cannot be read: InvalidInput for a path outside the media folders, Io
// for a file that is missing or unreadable.
Result<std::string> read_stored_image_data_url(const std::filesystem::path& data_dir,
                                               std::string_view stored);

// The portraits of the shot's characters, in name order, at most 3 (a name listed twice counts once).
std::vector<std::string> collect_character_ref_images(db::Database& db, const std::filesystem::path& data_dir,
                                                      std::int64_t project_id,
                                                      std::span<const std::string> names);
// The still of the nearest earlier shot of the chapter with the same scene.
std::optional<std::string> find_scene_ref_image(db::Database& db, const std::filesystem::path& data_dir,
                                                const StoryboardShot& shot);
// Stills of other shots (at most 3; the shot itself and repeats skipped), then picked files (at most 3).
std::vector<std::string> extra_ref_images(db::Database& db, const std::filesystem::path& data_dir,
                                          std::int64_t shot_id, std::span<const std::int64_t> shot_ids,
                                          std::span<const std::string> paths);

struct ShotImagePreview {
  std::string prompt;
  std::string negative_prompt;
  std::vector<std::string> ref_images;
};
void to_json(nlohmann::ordered_json& j, const ShotImagePreview& p);

// What a shot image job would send for the shot (no override, no extras).
Result<ShotImagePreview> preview_shot_image(AppState& state, const AppHandle& handle, std::int64_t shot_id);

}  // namespace tz
