// Single media files in and out of the application data folder: a clip the user made elsewhere becomes a
// shot's finished video, a chapter's newest film or any stored media file is copied to where the user chose.
// The desktop commands and the MCP tools share these; the MCP side adds its own checks on the destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "database/media_task_store.hpp"
#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace io {

inline constexpr std::string_view kIllegalExportPathText = "非法的导出路径";

// The lower-cased extension of a file name without its dot; `fallback` when there is none (or it is not
// UTF-8).
std::string lowered_extension(const std::filesystem::path& name, std::string_view fallback);

// The file a stored relative path names, for copying out: only files of the media folders leave, checked on
// the canonical path, so the key, the database, the endpoint file and the logs never do (a link inside a
// media folder that leads out of it neither). InvalidInput "非法的导出路径" for an empty path, any "..", an
// absolute path or a file outside the media folders; NotFound "文件不存在或已被删除" when it is no regular
// file. Answers the canonical path.
Result<std::filesystem::path> media_export_source(const std::filesystem::path& data_dir,
                                                  std::string_view rel_path);
// media_export_source, then a copy to `dest` replacing a file there (through a temporary name beside it, so
// a failed copy never leaves a truncated file under the user's name).
Status export_media_file(const std::filesystem::path& data_dir, std::string_view rel_path,
                         const std::filesystem::path& dest);

// The chapter's newest done film: InvalidInput "本章还没有成片，无法导出" without one (or when its path is
// blank), NotFound "成片文件不存在（可能已被清理），请重新生成" when its file is gone. Answers the file.
Result<std::filesystem::path> chapter_film_source(db::Database& db, const std::filesystem::path& data_dir,
                                                  std::int64_t chapter_id);
Status export_chapter_film(db::Database& db, const std::filesystem::path& data_dir, std::int64_t chapter_id,
                           const std::filesystem::path& dest);

// What an import checks of the bytes it takes: the user's own pick is taken as it is; a clip an outside
// client names must be a video container (check_video_file).
enum class ClipBytes { AsGiven, VideoOnly };

// Copies a clip to storyboard_videos/P/C/shot_S_{stamp}_import.{ext} and records it as the shot's newest
// done video task (no provider), which it answers.
Result<MediaTask> import_shot_video(db::Database& db, const std::filesystem::path& data_dir,
                                    std::int64_t shot_id, const std::string& src_path,
                                    const std::string& stamp, ClipBytes check = ClipBytes::AsGiven);
// Pairs the files with the chapter's shots in order (file i gets the stamp "{stamp}_{i}"); a file that fails
// and files beyond the last shot are warnings. Answers the number imported.
Result<std::uint64_t> import_chapter_videos(db::Database& db, const std::filesystem::path& data_dir,
                                            std::int64_t chapter_id, std::span<const std::string> src_paths,
                                            const std::string& stamp);

}  // namespace io
}  // namespace tz
