// The statements of the start-up clean-up on task rows whose program stopped before they ended.
#pragma once

#include <cstdint>
#include <string>

#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

// Every running film task failed with `error`. Pending rows are left (a package import keeps a film task
// without its file pending).
Status fail_running_film_tasks(db::Database& db, const std::string& error);

// Every picture and voice-over row still pending or running failed with `error`: unlike clips, whose
// provider may still finish them, nothing of them can be picked up again.
Status fail_unfinished_image_and_tts_tasks(db::Database& db, const std::string& error);

// Whether the work's row exists, soft-deleted or not (an import's commit happened).
Result<bool> project_row_exists(db::Database& db, std::int64_t id);

}  // namespace tz
