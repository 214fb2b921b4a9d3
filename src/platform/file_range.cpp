/*
 * Serves a byte range of an open file in pieces, using pread at a computed absolute offset, so the
 * descriptor's own file position plays no part. read_next is read_at applied at done_, and both
 * share ended_early_, which stays set once a read inside the range yields nothing. The object owns
 * its descriptor: a move takes it over and leaves -1 behind, so one object closes it.
 */
#include "platform/file_range.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "shared/user_file.hpp"

namespace tz::web {

std::optional<FileRangeReader> FileRangeReader::open(const std::filesystem::path& file, std::uint64_t offset,
                                                     std::uint64_t length) {
  // Through the shared opener: a hard link to a file of the program's own is refused before it is opened.
  auto opened = user_file::open(file, std::numeric_limits<std::uint64_t>::max());
  if (!opened) return std::nullopt;
  return FileRangeReader(opened->release(), offset, length);
}

FileRangeReader::FileRangeReader(FileRangeReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      length_(other.length_),
      done_(other.done_),
      ended_early_(other.ended_early_) {}

FileRangeReader& FileRangeReader::operator=(FileRangeReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    length_ = other.length_;
    done_ = other.done_;
    ended_early_ = other.ended_early_;
  }
  return *this;
}

FileRangeReader::~FileRangeReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileRangeReader::read_at(std::uint64_t position, char* buffer, std::size_t capacity) {
  if (fd_ < 0 || position >= length_ || capacity == 0) return 0;
  // Capped by the buffer and by what is left: at position 900 of a 1000-byte range, a 256-byte
  // buffer asks for 100 bytes.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length_ - position));
  const std::uint64_t at = offset_ + position;
  // The range's end lies past what an off_t can name: nothing there can be read.
  if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    ended_early_ = true;
    return 0;
  }
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, want, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  // The position lies inside the range here, so zero means the file ended too soon.
  if (n <= 0) {
    ended_early_ = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::size_t FileRangeReader::read_next(char* buffer, std::size_t capacity) {
  if (ended_early_) return 0;
  const std::size_t n = read_at(done_, buffer, capacity);
  done_ += n;
  return n;
}

}  // namespace tz::web
