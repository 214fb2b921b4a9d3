// Export destinations named by outside clients. Unlike the desktop's save dialog, no client was asked
// whether a file may be replaced, so an export never replaces one: the file is written under a temporary
// name in the destination's folder and moved into place only if the name is still free.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shared/error.hpp"

namespace tz::mcp {

// The files of the data folder no export may write, whatever exists there now.
bool is_protected_data_file(const std::filesystem::path& dest, const std::filesystem::path& data_dir);

// Refuses a protected or taken `dest` (a dangling link takes the name too), then runs `write` with a free
// temporary path beside `dest` and moves its file to `dest` without replacing anything. On any failure no
// file is left at the temporary name and `dest` is as it was.
Status export_without_replacing(const std::string& dest, const std::filesystem::path& data_dir,
                                const std::function<Status(const std::string& temp)>& write);

}  // namespace tz::mcp
