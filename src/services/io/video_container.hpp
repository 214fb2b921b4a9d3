// Whether a file's first bytes are those of a video container: a clip brought in from outside must be one
// before it is stored as a shot's video (a text or a key file named ".mp4" is not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/error.hpp"

namespace tz::user_file {
class File;
}

namespace tz::io {

// The bytes read from the start of a file to tell its container.
inline constexpr std::size_t kVideoHeadBytes = 512;

// ISO media (MP4, MOV, 3GP, M4V), Matroska and WebM, AVI, FLV, ASF/WMV, MPEG program and transport streams.
// `head` is the start of the file (up to kVideoHeadBytes), `file_size` its whole size.
bool is_video_container(std::span<const std::uint8_t> head, std::uint64_t file_size);

// Reads the head of an open file (from its start, leaving its offset alone) and refuses it with InvalidInput
// "不是视频文件：…" when it is no video container.
Status check_video_file(const user_file::File& file);

}  // namespace tz::io
