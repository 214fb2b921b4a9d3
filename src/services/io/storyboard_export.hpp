// A chapter's storyboard out of the program: a script (Markdown, plain text or the package's JSON shot array)
// and the comic strip, every finished shot picture stacked into one tall image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "database/storyboard_store.hpp"
#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace io {

// The script text of the shots: "json", "md", or any other format as plain text.
std::string storyboard_script(std::span<const StoryboardShot> shots, const std::string& format);
// Writes the script to `dest` through a temporary name beside it. InvalidInput "本章还没有分镜，无可导出"
// for a chapter without shots.
Status export_storyboard(db::Database& db, std::int64_t chapter_id, const std::string& format,
                         const std::filesystem::path& dest);

// Stacks the pictures one under the other on white, centred, alpha composited source-over; PNG or lossless
// WebP by the extension of `dest`. A PNG strip of any length is written row by row with one decoded picture
// in memory; a WebP strip is held whole and must fit WebP's side limit (16383 pixels), else it is refused
// with that reason.
Status write_comic_strip(std::span<const std::filesystem::path> images, const std::filesystem::path& dest);
Status export_storyboard_zoriv(db::Database& db, const std::filesystem::path& data_dir,
                               std::int64_t chapter_id, const std::filesystem::path& dest);

}  // namespace io
}  // namespace tz
