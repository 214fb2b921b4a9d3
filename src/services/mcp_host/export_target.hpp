// Export destinations named by outside clients. Unlike the desktop's save dialog, no client was asked
// whether a file may be replaced, so an export never replaces one; and a client names a path of a machine
// it does not see, so the path must be absolute (never the host's working folder) and may not lead into the
// hidden files and folders of the home folder, where shells, keys and programs keep their settings.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz::mcp {

// The home folder as the environment names it and as the account database does (they may differ), each
// also as it is once its links are followed.
std::vector<std::filesystem::path> home_folders();

// The refusal of a destination for the rules above; nothing when it may be written.
Status check_client_dest(const std::string& dest);

// check_client_dest, then an export that keeps any file at `dest` (export_file.hpp): `write` gets a free
// temporary path beside `dest`, moved into place only if the name is still free.
Status export_without_replacing(const std::string& dest,
                                const std::function<Status(const std::string& temp)>& write);

}  // namespace tz::mcp
