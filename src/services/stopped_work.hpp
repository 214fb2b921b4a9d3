// What a program stopped in the middle of its work (killed, crashed, the machine off) leaves in its data
// folder, cleared at the next start before any job runs: package imports committed but not moved into place,
// work folders of films and long clips, temporary files of joins and copies, and task rows that stay
// running or pending for good.
#pragma once

#include <filesystem>
#include <string_view>

namespace tz {
namespace db {
class Database;
}

// The error text of a task row whose program stopped before it ended.
inline constexpr std::string_view kStoppedTaskText = "程序中断";

// Runs only when no other process works on the folder (RunLock::alone): another one's work in progress
// looks just the same. Video rows are left to the resume, which polls the provider again.
void clear_stopped_work(db::Database& db, const std::filesystem::path& data_dir);

}  // namespace tz
