// A work's cover drawn by the image provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/providers/image_provider.hpp"
#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;
struct Project;

// The built-in cover prompt of a work: its trimmed genre, title and summary, each only when not blank.
std::string build_cover_prompt(const Project& project);

// Draws a cover from `prompt` (when not blank) or the built-in one, stores it as
// project_covers/{projectId}_{stamp}.{ext} and points the work's cover_path at it; answers that path. A
// failed provider call writes no file and leaves cover_path as it was.
Result<std::string> generate_project_cover(AppState& state, const AppHandle& handle, std::int64_t project_id,
                                           const std::optional<std::string>& prompt,
                                           const ImageCallControl& control = {});

}  // namespace tz
