// Files the user names (novels, pictures, clips, packages, export destinations). A name with a NUL byte is
// refused, since the system would stop at that byte and use another file; a file is opened without blocking
// and read only when it is a regular file, up to a size the caller gives, so a device, a pipe or a socket
// answers a clear error at once instead of hanging the call or filling memory. The program's own files and
// the system's virtual folders are refused before any descriptor that could read them is opened
// (own_files.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace tz::user_file {

// The text of a name refused for its NUL byte (the wording the novel reader has always answered).
inline constexpr std::string_view kNulByteText = "file name contained an unexpected NUL byte";

// Size caps of the callers.
inline constexpr std::uint64_t kMiB = 1024ull * 1024ull;
// A novel or chapter text, read whole and decoded in memory.
inline constexpr std::uint64_t kNovelMaxBytes = 512 * kMiB;
// A picture that is later read whole (covers and reference images answer as data URLs).
inline constexpr std::uint64_t kPictureMaxBytes = 256 * kMiB;
// Music, clips and packages, which are only ever streamed.
inline constexpr std::uint64_t kMediaMaxBytes = 64 * 1024 * kMiB;

// Io (EINVAL) with kNulByteText when the path holds a NUL byte.
Status check_path(std::string_view path);

// Whether the path names a regular file (symbolic links followed). False for a name with a NUL byte.
bool is_regular_file(const std::filesystem::path& path);

// An open regular file; the descriptor is closed with the object.
class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  // The size fstat gave when the file was opened.
  std::uint64_t size() const { return size_; }
  std::uint64_t cap() const { return cap_; }
  // Hands the descriptor over to the caller.
  int release();

  // The rest of the file, refusing more than the cap (a file can grow after it was opened).
  Result<std::string> read_all();
  // Copies the rest of the file to `target` (mode 0644) through a temporary file in the target's folder,
  // which must exist, renamed over it at the end: on failure an earlier file of that name stays as it was.
  Status copy_to(const std::filesystem::path& target);
  // The same, but an existing name at `target` (a dangling link too) is never replaced: Io EEXIST, and
  // nothing is left behind.
  Status copy_to_new(const std::filesystem::path& target);

 private:
  Status copy_out(const std::filesystem::path& target, bool replace);
  friend Result<File> open(const std::filesystem::path& path, std::uint64_t max_bytes);
  File(int fd, std::uint64_t size, std::uint64_t cap) : fd_(fd), size_(size), cap_(cap) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t cap_ = 0;
};

// Opens a user-named file for reading. Failures are Io: a NUL byte (kNulByteText), the system's error (a
// missing file, no permission, "Is a directory" for a folder), anything else that is not a regular file (a
// device, a pipe, a socket), or a file larger than `max_bytes`; and InvalidInput for a file of the program's
// own or of /proc, /sys or /dev.
Result<File> open(const std::filesystem::path& path, std::uint64_t max_bytes);
// open() and File::read_all().
Result<std::string> read_all(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes all `n` bytes to a descriptor, going on after interrupted or partial writes; false (errno set) on
// failure.
bool write_all(int fd, const char* p, std::size_t n);
// The same for pieces written one after another in one gathered write, so a long text framed by short ones
// goes out without being copied into one buffer first.
bool write_all(int fd, std::initializer_list<std::string_view> pieces);
// Renames the finished temporary file `tmp` to `target`, over an existing file or, without `replace`,
// refusing an existing name (errno EEXIST; a hard link stands in where the file system has no no-replace
// rename). The temporary name is gone afterwards either way. Answers 0, or -1 with errno set.
int move_into_place(const std::string& tmp, const std::filesystem::path& target, bool replace);

// "512 MiB", "1.5 GiB", "300 KiB", "12 字节": a size for the user's eyes.
std::string human_size(std::uint64_t bytes);

}  // namespace tz::user_file
