#include "services/film/segment_tools.hpp"

#include "platform/atomic_file.hpp"
#include "services/film/runner.hpp"
#include "shared/base64.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::film {

namespace {

// A still of one 1080x1920 frame is a few MB; anything past this is not a frame ffmpeg wrote for us.
constexpr std::uint64_t kFrameMaxBytes = 128 * user_file::kMiB;
// Provider clips run up to 10 s; the time limit of a join counts each segment as this long.
constexpr double kLongestSegmentSeconds = 15.0;

}  // namespace

std::filesystem::path with_extension(const std::filesystem::path& path, const std::string& ext) {
  std::filesystem::path out = path;
  out.replace_extension(ext);
  return out;
}

std::string concat_list(const std::vector<std::filesystem::path>& files, const std::filesystem::path& list) {
  // ffmpeg reads the list line by line and takes a relative name from the list's own folder: written that
  // way, the names never carry the folders above (the data folder's name may hold a line break).
  const std::filesystem::path folder = list.parent_path().lexically_normal();
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += '\n';
    std::filesystem::path name = files[i].lexically_normal().lexically_relative(folder);
    if (name.empty()) name = files[i];
    out += "file '";
    for (char c : path_arg(name)) {
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
  }
  return out;
}

Result<std::string> extract_last_frame(const std::string& ffmpeg, const std::filesystem::path& segment) {
  const auto image = with_extension(segment, "last.png");
  if (auto r = run_ffmpeg(
          ffmpeg,
          {"-y", "-sseof", "-0.2", "-i", path_arg(segment), "-frames:v", "1", "-q:v", "2", path_arg(image)},
          0.2);
      !r)
    return fail(r.error());
  auto file = user_file::open(image, kFrameMaxBytes);
  if (!file) return fail(file.error());
  auto bytes = file->read_all();
  if (!bytes) return fail(bytes.error());
  std::error_code ec;
  std::filesystem::remove(image, ec);
  return "data:image/png;base64," + base64::encode(*bytes);
}

Status concat_video_segments(const std::string& ffmpeg, const std::vector<std::filesystem::path>& segments,
                             const std::filesystem::path& output) {
  if (segments.empty()) return fail(AppError::invalid_input("没有可拼接的视频段"));
  std::error_code ec;
  if (output.has_parent_path()) {
    std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message(), ec.value()));
  }
  const auto list = with_extension(output, "concat.txt");
  if (auto w = atomic_file::write(list, concat_list(segments, list)); !w) return fail(w.error());
  auto r = run_ffmpeg(ffmpeg,
                      {"-y", "-f", "concat", "-safe", "0", "-i", path_arg(list), "-c:v", "libx264",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", path_arg(output)},
                      kLongestSegmentSeconds * static_cast<double>(segments.size()));
  // The list is only the join's own: gone whether the join worked or not.
  std::filesystem::remove(list, ec);
  return r;
}

}  // namespace tz::film
