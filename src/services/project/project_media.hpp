// The cover image and background music of a work: files copied under the data folder, paths stored relative
// to it, and the cover read back as a data URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr const char* kProjectCoversDir = "project_covers";
inline constexpr const char* kProjectBgmDir = "project_bgm";

// The application data folder from the window shell; its failure becomes a Custom error.
Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& handle);

// Puts a new cover file of the work under project_covers as {id}_{stamp}.{ext}, or, when a cover of the same
// second already has that name, {id}_{stamp}_2.{ext}, _3 and so on: a cover file is never replaced, so
// whatever shows a cover by its stored path sees a new one. `write_new` writes the file and refuses an
// existing name (Io EEXIST). Answers the path relative to the data folder.
Result<std::string> place_new_cover(const std::filesystem::path& data_dir, std::int64_t project_id,
                                    const std::string& stamp, const std::string& ext,
                                    const std::function<Status(const std::filesystem::path&)>& write_new);

// Copies the image to a new cover file (place_new_cover) and stores its path; answers it.
Result<std::string> import_project_cover(AppState& state, const std::filesystem::path& data_dir,
                                         std::int64_t project_id, const std::string& src_path);
// A cover named by a file rather than picked by the user (a novel's front matter): `cover` relative to
// `base_dir` (the novel's folder) or absolute, taken only when it is a readable regular picture (PNG, JPEG,
// WebP or GIF by its first bytes) outside the data folder, then copied and stored like a picked one. Answers
// the stored path; an error (InvalidInput with the reason, or Io) leaves the work without a cover.
Result<std::string> import_named_cover(AppState& state, const std::filesystem::path& data_dir,
                                       std::int64_t project_id, const std::filesystem::path& base_dir,
                                       const std::string& cover);
// "data:{mime};base64,{bytes}" of the stored cover; a stored path outside the data folder's media folders is
// refused (and logged), never read.
Result<std::string> read_project_cover(AppState& state, const std::filesystem::path& data_dir,
                                       std::int64_t project_id);
// Copies an mp3/wav/m4a/aac/flac/ogg file to project_bgm/{id}_{stamp}.{ext} and stores that path; answers it.
Result<std::string> import_project_bgm(AppState& state, const std::filesystem::path& data_dir,
                                       std::int64_t project_id, const std::string& src_path);

}  // namespace tz
