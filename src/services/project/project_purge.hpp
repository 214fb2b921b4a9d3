// Removing a work and everything attached to it for good.
#pragma once

#include <cstdint>

#include "shared/error.hpp"

namespace tz {

struct AppState;

// Deletes, in one transaction, the work's media tasks, chapter versions, storyboard shots, film tasks,
// chapters, characters, world-building and timeline entries and the work itself (live or in the recycle bin).
// Any failure rolls everything back. Files under the data folder stay. NotFound "工程 '{}' 不存在" when there
// was no such work.
Status hard_delete_project(AppState& state, std::int64_t id);

}  // namespace tz
