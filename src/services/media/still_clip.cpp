#include "services/media/still_clip.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "database/storyboard_store.hpp"
#include "platform/image_codec.hpp"
#include "services/app_state.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/runner.hpp"
#include "services/media/video_tasks.hpp"
#include "shared/data_paths.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr int kStillFps = 30;
// The longest side of a picture a still clip is made from.
constexpr std::uint32_t kMaxStillSide = 8192;

// ffmpeg can spin for ever on some damaged pictures (a file cut short, a header claiming 100000x100000), so
// a picture in a format read here is read whole first; one that cannot be, or is too large to film, fails
// the clip at once. A format not read here is left to ffmpeg and its time limit.
Status check_still_picture(const fs::path& image) {
  auto head = user_file::open(image, user_file::kMediaMaxBytes);
  if (!head) return fail(head.error());
  char bytes[64];
  const ssize_t n = ::read(head->fd(), bytes, sizeof bytes);
  if (n < 0) return fail(AppError::from_errno(errno));
  if (!image_codec::sniff_bytes(std::string_view(bytes, static_cast<std::size_t>(n)))) return {};
  const auto size = image_codec::header_size(image);
  if (!size) return fail(AppError::invalid_input("分镜出图已损坏，无法读取，不能生成静图视频"));
  if (size->width > kMaxStillSide || size->height > kMaxStillSide)
    return fail(
        AppError::invalid_input(fmt::format("分镜出图尺寸过大（{}x{}，边长上限 {}），不能生成静图视频",
                                            size->width, size->height, kMaxStillSide)));
  if (auto decoded = image_codec::decode_file(image); !decoded)
    return fail(AppError::invalid_input(
        fmt::format("分镜出图已损坏，无法读取（{}），不能生成静图视频", decoded.error().text())));
  return {};
}

}  // namespace

std::vector<std::string> still_video_args(const fs::path& image, double seconds, const fs::path& output) {
  const long frames = std::max(std::lround(seconds * kStillFps), 1L);
  const std::string filter = fmt::format(
      "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,zoompan=z='min(zoom+0.0006,1.12)':"
      "d={}:"
      "s=1080x1920:fps={},format=yuv420p",
      frames, kStillFps);
  return {"-y",
          "-loop",
          "1",
          "-i",
          film::path_arg(image),
          "-t",
          fmt::format("{:.3f}", seconds),
          "-r",
          "30",
          "-vf",
          filter,
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          "-preset",
          "veryfast",
          film::path_arg(output)};
}

Result<MediaTask> generate_shot_still_video(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                            std::int64_t shot_id, double duration, const std::string& stamp) {
  auto loaded = load_shot(state.db, shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(shot_id));
  const StoryboardShot& shot = **loaded;
  if (!shot.image_path || utf8::is_blank(*shot.image_path))
    return fail(AppError::invalid_input("请先给该分镜出图，再生成静图视频"));
  // A stored path that would leave the data folder counts as missing.
  auto image = data_paths::resolve(data_dir, utf8::trim(*shot.image_path));
  std::error_code ec;
  if (!image || !fs::is_regular_file(*image, ec)) return fail(AppError::invalid_input("分镜出图文件不存在"));
  if (auto ok = check_still_picture(*image); !ok) return fail(ok.error());
  // NaN falls to the lower bound.
  const double d = std::isnan(duration) ? 2.0 : std::min(15.0, std::max(2.0, duration));
  auto ffmpeg_path = ffmpeg::ensure_ffmpeg_binary(state.db, data_dir, handle);
  if (!ffmpeg_path) return fail(ffmpeg_path.error());
  const std::string rel = fmt::format("storyboard_videos/{}/{}/shot_{}_{}_still.mp4", shot.project_id,
                                      shot.chapter_id, shot_id, stamp);
  const fs::path output = data_dir / rel;
  fs::create_directories(output.parent_path(), ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));
  if (auto ran = film::run_ffmpeg(*ffmpeg_path, still_video_args(*image, d, output), d); !ran)
    return fail(ran.error());
  auto inserted = insert_media_task(state.db, shot_id, kVideoKind, std::nullopt);
  if (!inserted) return fail(inserted.error());
  if (auto done = mark_media_task_done(state.db, *inserted, rel); !done) return fail(done.error());
  auto row = load_media_task(state.db, *inserted);
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::not_found("任务不存在"));
  return std::move(**row);
}

}  // namespace tz
