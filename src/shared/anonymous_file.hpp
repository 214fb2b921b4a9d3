// Files without a name, for data written once and read back within one operation: nothing is left behind,
// whatever ends the process.
#pragma once

#include <filesystem>
#include <string_view>

#include "shared/error.hpp"

namespace tz::anonymous_file {

// An open, readable and writable file in `dir` that no name points to (or, where the file system cannot make
// one, a file unlinked at once). Io with `what` as the error's context when it cannot be made.
Result<int> create(const std::filesystem::path& dir, std::string_view what);

// Writes all of `data` at the descriptor's position, repeating interrupted writes. Io on failure.
Status write_all(int fd, std::string_view data);

}  // namespace tz::anonymous_file
