// Two small ffmpeg tools of the long shot video: the last frame of a segment as a PNG data URL (the first
// frame of the next segment), and joining segments with the concat demuxer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz::film {

// `path` with its last extension replaced by `ext` ("a/seg_3.mp4" + "last.png" -> "a/seg_3.last.png"; a
// name without extension gets "." + ext appended).
std::filesystem::path with_extension(const std::filesystem::path& path, const std::string& ext);

// One concat-demuxer line per file, "file '{}'", joined by "\n" with no final line break, for the list file
// `list`. Each path is written relative to the list's folder (the demuxer reads it from there), so a line
// break in the folders above never splits a line; invalid UTF-8 is replaced and each "'" written "'\''", the
// demuxer's own escape, so every name reads back as the same file; "\" is literal between quotes and stays.
std::string concat_list(const std::vector<std::filesystem::path>& files, const std::filesystem::path& list);

// The segment's last frame: ffmpeg writes it beside the segment as {name}.last.png, which is read back
// and removed. Answers "data:image/png;base64,...".
Result<std::string> extract_last_frame(const std::string& ffmpeg, const std::filesystem::path& segment);

// Joins `segments` in order into `output` (H.264 yuv420p, AAC) through a list {output name}.concat.txt
// beside the output, removed after success. InvalidInput "没有可拼接的视频段" for an empty list.
Status concat_video_segments(const std::string& ffmpeg, const std::vector<std::filesystem::path>& segments,
                             const std::filesystem::path& output);

}  // namespace tz::film
