#include "services/io/video_container.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "shared/user_file.hpp"

namespace tz::io {

namespace {

bool starts_with(std::span<const std::uint8_t> head, std::size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// The first box of an ISO media file: "ftyp" in every file written in the last twenty years; older QuickTime
// files may open with the movie or its data. The box's size must fit the file (0: to its end, 1: a 64-bit
// size follows), so a text that happens to spell "free" at its fifth byte is not taken.
bool is_iso_media(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() < 8) return false;
  static constexpr std::string_view kFirstBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
  bool known = false;
  for (std::string_view box : kFirstBoxes) known = known || starts_with(head, 4, box);
  if (!known) return false;
  const std::uint32_t size = be32(head, 0);
  if (size == 0 || size == 1) return true;
  return size >= 8 && size <= file_size;
}

// MPEG transport stream: a sync byte every 188 bytes (or 192 with the 4-byte time code of M2TS).
bool is_transport_stream(std::span<const std::uint8_t> head) {
  for (std::size_t packet : {std::size_t{188}, std::size_t{192}}) {
    const std::size_t first = packet == 192 ? 4 : 0;
    std::size_t seen = 0;
    bool ok = true;
    for (std::size_t at = first; at < head.size(); at += packet) {
      if (head[at] != 0x47) {
        ok = false;
        break;
      }
      ++seen;
    }
    if (ok && seen >= 2) return true;
  }
  return false;
}

}  // namespace

bool is_video_container(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() > file_size) head = head.first(static_cast<std::size_t>(file_size));
  if (is_iso_media(head, file_size)) return true;
  if (starts_with(head, 0, "\x1A\x45\xDF\xA3")) return true;                       // Matroska, WebM
  if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "AVI ")) return true;   // AVI
  if (starts_with(head, 0, "FLV\x01")) return true;                                // Flash video
  if (starts_with(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return true;       // ASF, WMV
  if (starts_with(head, 0, std::string_view("\x00\x00\x01\xBA", 4))) return true;  // MPEG program stream
  return is_transport_stream(head);
}

Status check_video_file(const user_file::File& file) {
  std::array<std::uint8_t, kVideoHeadBytes> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(file.fd(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(AppError::from_errno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!is_video_container(std::span(head).first(got), file.size())) {
    return fail(AppError::invalid_input("不是视频文件：只能导入 MP4、MOV、WebM、MKV、AVI 等视频"));
  }
  return {};
}

}  // namespace tz::io
