// Reading a byte range of a file piece by piece: what every server of media files sends after it has
// answered a Range header (web_serving decides the range; this reads it). Nothing is mapped and nothing is
// held whole in memory, so a long video costs one piece of buffer, and a file that shrinks while it is being
// sent ends the answer early instead of faulting the program.
//
//   auto reader = web::FileRangeReader::open(answer.file, answer.offset, answer.length);
//   char piece[web::FileRangeReader::kPieceSize];
//   while (std::size_t n = reader->read_next(piece, sizeof piece)) send(piece, n);
//   // reader->ended_early(): the file was shorter than the range; the receiver got fewer bytes than
//   announced.
//
// Servers that ask by position (a body provider called with an offset into the answer) use read_at instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tz::web {

class FileRangeReader {
 public:
  // A piece size that keeps a media stream's memory small and its system calls few.
  static constexpr std::size_t kPieceSize = 256 * 1024;

  // Opens `file` for its bytes [offset, offset + length). Nothing when the file cannot be opened. The range
  // is not checked against the file's size here: bytes missing at the end show as an early end.
  static std::optional<FileRangeReader> open(const std::filesystem::path& file, std::uint64_t offset,
                                             std::uint64_t length);

  FileRangeReader(FileRangeReader&& other) noexcept;
  FileRangeReader& operator=(FileRangeReader&& other) noexcept;
  FileRangeReader(const FileRangeReader&) = delete;
  FileRangeReader& operator=(const FileRangeReader&) = delete;
  ~FileRangeReader();

  // Reads the next piece of the range into `buffer` (at most `capacity` bytes) and moves past it. Answers the
  // number of bytes read: 0 once the range is done, or when the file ended (or failed) before it.
  std::size_t read_next(char* buffer, std::size_t capacity);
  // Reads at `position` bytes into the range (not past its end) without moving the reader's own place.
  // Answers the bytes read; 0 at or past the range's end, or when the file ended (or failed) before it.
  std::size_t read_at(std::uint64_t position, char* buffer, std::size_t capacity);

  std::uint64_t length() const { return length_; }
  // Bytes of the range read_next has not delivered yet.
  std::uint64_t remaining() const { return length_ - done_; }
  // True once a read found the file shorter than the range (or could not read it).
  bool ended_early() const { return ended_early_; }

 private:
  FileRangeReader(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}

  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t done_ = 0;
  bool ended_early_ = false;
};

}  // namespace tz::web
