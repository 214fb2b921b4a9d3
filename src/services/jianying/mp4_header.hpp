// Reading only the header of an MP4 file: the movie's duration and timescale and, per track, its handler
// type, its header size and the size of its AVC sample entry. Box sizes are checked against their parent and
// the file; nesting, boxes per level (10,000) and tracks (64) are bounded, so a cut or hostile file gives
// nothing, soon, instead of a read past its end or a long walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tz::jianying {

struct Mp4Track {
  std::string handler;           // "vide", "soun", ...
  std::uint32_t tkhd_width = 0;  // integer parts of the 16.16 values
  std::uint32_t tkhd_height = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> avc_size;  // of the first avc1 sample entry
};

struct Mp4Header {
  std::uint64_t duration = 0;
  std::uint32_t timescale = 0;
  std::vector<Mp4Track> tracks;
};

// Reads the header of an open file of `size` bytes; nothing when it is not an MP4 header we can read.
std::optional<Mp4Header> read_mp4_header(int fd, std::uint64_t size);
std::optional<Mp4Header> read_mp4_header_file(const std::filesystem::path& path);

// The movie's length in microseconds, counted in whole milliseconds (duration x 1000 / timescale).
std::optional<std::int64_t> mp4_length_us(const Mp4Header& h);
// The first video track with a size: its AVC sample entry's size, else its header's.
std::optional<std::pair<std::uint32_t, std::uint32_t>> mp4_video_size(const Mp4Header& h);

}  // namespace tz::jianying
