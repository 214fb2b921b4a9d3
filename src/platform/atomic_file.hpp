// Writing a whole file under a temporary name in its folder and renaming it into place, so readers (and an
// interrupted write) never see a truncated file under the final name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "shared/error.hpp"

namespace tz::atomic_file {

// The file a write to `path` should replace: a symbolic link is followed (up to 40 links) to its target, so
// a file kept elsewhere through a link is updated there and the link stays a link.
std::filesystem::path link_target(const std::filesystem::path& path);

// What is flushed before write() returns: the file's data always; with FileAndFolder also the folder, so
// the rename itself survives a crash (for files whose loss would strand what depends on them).
enum class Flush { File, FileAndFolder };

// Creates or replaces `dest` with `data`, the new file having `mode` (0600 for files holding secrets). After
// a crash `dest` is the old file or the new one, whole. Io with the system's error; the folder is never
// created, and `dest` is left as it was on failure.
Status write(const std::filesystem::path& dest, std::string_view data, mode_t mode = 0644,
             Flush flush = Flush::File);

// The same with the bytes written by `fill` into the open temporary file (for output too large to hold in
// memory first); a failure of `fill` is answered and leaves `dest` as it was.
Status write_with(const std::filesystem::path& dest, const std::function<Status(int fd)>& fill,
                  mode_t mode = 0644, Flush flush = Flush::File);

// As write(), but an existing name at `dest` (a dangling link too) is never replaced: Io EEXIST, and nothing
// is left behind.
Status write_new(const std::filesystem::path& dest, std::string_view data, mode_t mode = 0644);

}  // namespace tz::atomic_file
