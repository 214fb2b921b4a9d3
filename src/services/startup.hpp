// The data side of start-up: the application data folder, the migrated database, the master key and the one
// AppState built from them. The window side (single-instance listener, tray) lives with the shell.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "database/sqlite.hpp"
#include "services/app_state.hpp"
#include "services/providers/crypto.hpp"
#include "shared/error.hpp"

namespace tz {

inline constexpr const char* kDatabaseFileName = "app.db";
inline constexpr const char* kMasterKeyFileName = "master.key";

// Background work started once the state exists. Neither is awaited; what they do and how they fail is
// theirs.
struct StartupHooks {
  std::function<void(const std::shared_ptr<AppState>&)> start_mcp_host;
  std::function<void(const std::shared_ptr<AppState>&)> resume_media_tasks;
};

// Creates `dir` and its missing parents (new folders 0700) and narrows `dir` itself to 0700.
Status create_data_dir(const std::filesystem::path& dir);

// Opens "app.db" in `dir`, sets WAL and a 5000 ms busy timeout and migrates it. A database this program
// cannot migrate is refused before anything is written to it. The connection is closed on any failure.
Result<std::unique_ptr<db::Connection>> open_app_database(const std::filesystem::path& dir);

// Reads "master.key" from `dir` (exactly 32 bytes) or, when it is absent, creates it from 32 random bytes.
// The new file is written 0600 through a temporary file and a rename, so it is either absent or whole.
Result<MasterKey> load_or_create_master_key(const std::filesystem::path& dir);

// The data steps of start-up in the given folder: folder, database, key, cipher, state, then the hooks.
Result<std::shared_ptr<AppState>> setup_app_state_in(const std::filesystem::path& dir,
                                                     const StartupHooks& hooks = {});

// Same, in the resolved application data folder.
Result<std::shared_ptr<AppState>> setup_app_state(const StartupHooks& hooks = {});

}  // namespace tz
