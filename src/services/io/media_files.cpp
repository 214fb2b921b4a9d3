/*
 * Moves single media files across the edge of the data folder, with the database deciding which
 * file or shot is meant. Exports first resolve a stored path or a chapter's film to a regular
 * file, then share one copy helper that checks the destination before opening the source. Imports
 * run the other way: the clip is opened and optionally checked, a free name is reserved, the bytes
 * are copied, and the task row is written last. The batch import repeats the single import per
 * shot and turns its failures into log warnings.
 */
#include "services/io/media_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "database/film_task_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/io/video_container.hpp"
#include "shared/ascii.hpp"
#include "shared/data_paths.hpp"
#include "shared/export_file.hpp"
#include "shared/log.hpp"
#include "shared/own_files.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMediaLogTarget = "tessaly_zoriv_lib::services::media";
constexpr const char* kNoFilmText = "本章还没有成片，无法导出";
constexpr const char* kFilmGoneText = "成片文件不存在（可能已被清理），请重新生成";

AppError illegal_export_path() {
  return AppError::invalid_input(std::string(kIllegalExportPathText));
}

// The canonical file a stored media path names; `missing` is the error when it names no regular file.
Result<fs::path> stored_media_file(const fs::path& data_dir, std::string_view stored,
                                   const AppError& missing) {
  // A path refused as InvalidInput gets the fixed export text in place of the resolver's own
  // error. Other resolver failures, and a path that resolves to something other than a regular
  // file, become the caller's `missing`.
  auto file = data_paths::resolve_media(data_dir, stored);
  if (!file) {
    if (file.error().is(AppError::Kind::InvalidInput)) return fail(illegal_export_path());
    return fail(missing);
  }
  if (!user_file::is_regular_file(*file)) return fail(missing);
  return file;
}

Status copy_out(const fs::path& source, const fs::path& dest) {
  if (auto ok = own_files::check_export_dest(dest); !ok) return ok;
  auto src = user_file::open(source, user_file::kMediaMaxBytes);
  if (!src) return fail(src.error());
  return export_file::write(dest, export_file::Existing::Replace,
                            [&](const fs::path& temp) { return src->copy_to(temp); });
}

// Takes the first free name of `base` ("{base}.{ext}", then "{base}_2.{ext}", ...) under the data folder by
// creating it empty, so two imports for one shot within one second (one stamp) never share a file.
Result<std::string> reserve_media_name(const fs::path& data_dir, const std::string& base,
                                       const std::string& ext) {
  // O_EXCL makes the test for a free name and its creation one step, so a concurrent import cannot
  // take the same name in between. Only EEXIST moves on to the next number; another errno ends the
  // search at once. The last name tried is "{base}_999.{ext}".
  for (int n = 1; n < 1000; ++n) {
    std::string rel = n == 1 ? fmt::format("{}.{}", base, ext) : fmt::format("{}_{}.{}", base, n, ext);
    const fs::path file = data_dir / rel;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return rel;
    }
    if (errno != EEXIST) return fail(AppError::from_errno(errno));
  }
  return fail(AppError::io(fmt::format("没有可用的文件名: {}", base), EEXIST));
}

}  // namespace

// "Clip.MP4" gives "mp4". "clip." leaves an empty string once the dot is removed, and ".mp4"
// counts as a name without extension, so both give the fallback.
std::string lowered_extension(const fs::path& name, std::string_view fallback) {
  std::string ext = name.filename().extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty() || !utf8::is_valid(ext)) return std::string(fallback);
  return ascii::lower(ext);
}

Result<fs::path> media_export_source(const fs::path& data_dir, std::string_view rel_path) {
  // The search for ".." covers the whole text, not just path components, so "a..b.mp4" is refused
  // too.
  if (utf8::trim(rel_path).empty() || rel_path.find("..") != std::string_view::npos ||
      fs::path(std::string(rel_path)).is_absolute() || rel_path.find('\0') != std::string_view::npos) {
    return fail(illegal_export_path());
  }
  return stored_media_file(data_dir, rel_path, AppError::not_found("文件不存在或已被删除"));
}

Status export_media_file(const fs::path& data_dir, std::string_view rel_path, const fs::path& dest) {
  auto source = media_export_source(data_dir, rel_path);
  if (!source) return fail(source.error());
  return copy_out(*source, dest);
}

Result<fs::path> chapter_film_source(db::Database& db, const fs::path& data_dir, std::int64_t chapter_id) {
  auto films = load_film_tasks(db, chapter_id);
  if (!films) return fail(films.error());
  // Takes the first done film in list order, so it relies on load_film_tasks returning the newest
  // first. Films in another status are skipped, so a newer unfinished one does not hide a finished
  // one.
  for (const FilmTask& film : *films) {
    if (film.status != "done") continue;
    // Only the newest done film counts; an older one is not offered in its place.
    if (!film.result_path || utf8::trim(*film.result_path).empty()) break;
    return stored_media_file(data_dir, *film.result_path, AppError::not_found(kFilmGoneText));
  }
  return fail(AppError::invalid_input(kNoFilmText));
}

Status export_chapter_film(db::Database& db, const fs::path& data_dir, std::int64_t chapter_id,
                           const fs::path& dest) {
  auto source = chapter_film_source(db, data_dir, chapter_id);
  if (!source) return fail(source.error());
  return copy_out(*source, dest);
}

Result<MediaTask> import_shot_video(db::Database& db, const fs::path& data_dir, std::int64_t shot_id,
                                    const std::string& src_path, const std::string& stamp, ClipBytes check) {
  // The result has two layers: the outer one fails when the load fails, the inner one is empty
  // when no such shot exists.
  auto shot = load_shot(db, shot_id);
  if (!shot) return fail(shot.error());
  if (!*shot) return fail(shot_not_found(shot_id));
  if (!user_file::is_regular_file(src_path)) return fail(AppError::invalid_input("视频文件不存在"));
  auto src = user_file::open(src_path, user_file::kMediaMaxBytes);
  if (!src) return fail(src.error());
  // Runs before any folder or name is created, so a refused clip leaves nothing in the data
  // folder.
  if (check == ClipBytes::VideoOnly) {
    if (auto ok = check_video_file(*src); !ok) return fail(ok.error());
  }

  const std::string folder = fmt::format("storyboard_videos/{}/{}", (*shot)->project_id, (*shot)->chapter_id);
  std::error_code ec;
  fs::create_directories(data_dir / folder, ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  auto reserved = reserve_media_name(data_dir, fmt::format("{}/shot_{}_{}_import", folder, shot_id, stamp),
                                     lowered_extension(src_path, "mp4"));
  if (!reserved) return fail(reserved.error());
  const std::string rel = std::move(*reserved);
  const fs::path target = data_dir / rel;
  // The target already exists as the empty file made by the reservation. A failed copy removes it,
  // which also frees the name.
  if (auto copied = src->copy_to(target); !copied) {
    ::unlink(target.c_str());
    return fail(copied.error());
  }

  // The row is inserted only after the copy has succeeded, so no task is marked done for a partial
  // file. It stores the relative `rel`, the form the export functions resolve against the data
  // folder.
  auto task_id = insert_media_task(db, shot_id, "video", std::nullopt);
  if (!task_id) return fail(task_id.error());
  if (auto done = mark_media_task_done(db, *task_id, rel); !done) return fail(done.error());
  auto task = load_media_task(db, *task_id);
  if (!task) return fail(task.error());
  if (!*task) return fail(AppError::not_found("任务不存在"));
  return std::move(**task);
}

Result<std::uint64_t> import_chapter_videos(db::Database& db, const fs::path& data_dir,
                                            std::int64_t chapter_id, std::span<const std::string> src_paths,
                                            const std::string& stamp) {
  if (src_paths.empty()) return fail(AppError::invalid_input("未选择任何视频文件"));
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  if (shots->empty()) return fail(AppError::invalid_input("本章还没有分镜，无法导入视频"));
  std::uint64_t imported = 0;
  for (std::size_t i = 0; i < src_paths.size(); ++i) {
    // With five files and three shots, i = 3 logs file 4 and stops; file 5 gets no warning of its
    // own.
    if (i == shots->size()) {
      log_warn(kMediaLogTarget,
               fmt::format("导入视频：第 {} 个文件无对应分镜（镜头数 {}），忽略", i + 1, shots->size()));
      break;
    }
    const std::int64_t shot_id = (*shots)[i].id;
    // A failed file still uses up its shot: if file 1 fails, file 2 goes to the second shot, not
    // the first. The call leaves `check` at its default, AsGiven.
    auto task = import_shot_video(db, data_dir, shot_id, src_paths[i], fmt::format("{}_{}", stamp, i));
    if (task) {
      ++imported;
    } else {
      log_warn(kMediaLogTarget,
               fmt::format("导入视频到分镜 {} 失败（继续后续）: {}", shot_id, task.error().display()));
    }
  }
  return imported;
}

}  // namespace tz::io
