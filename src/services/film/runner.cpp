/*
 * Turns a media length into a time limit, runs the program under it and folds the outcome into one
 * Status. Start failure, stop, timeout and a bad exit are told apart in that order, and only the
 * last quotes the program's error output, cut down by the line helper.
 */
#include "services/film/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/child_process.hpp"
#include "shared/text_lines.hpp"
#include "shared/utf8.hpp"

namespace tz::film {

namespace {
// More than enough for 8 lines of diagnostics, and the bound on what a chatty run can hold in memory.
constexpr std::size_t kStderrTail = std::size_t{256} << 10;
constexpr std::size_t kTailLines = 8;
}  // namespace

std::string path_arg(const std::filesystem::path& p) {
  return utf8::to_valid_lossy(p.native());
}

std::string last_lines(std::string_view text, std::size_t count) {
  std::deque<std::string_view> kept;
  text::for_each_line(text, [&](std::string_view line) {
    // At most `count` views stay queued, so a count of 0 gives an empty result. They point into
    // `text`, which must outlive the loop below.
    kept.push_back(line);
    if (kept.size() > count) kept.pop_front();
  });
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

std::chrono::milliseconds ffmpeg_time_limit(double media_seconds) {
  // NaN or infinity counts as 0 and leaves the bare minute; clamping to a day keeps llround in
  // range. For 10 seconds the limit is 60000 + 300000 ms, six minutes.
  const double seconds = std::isfinite(media_seconds) ? std::clamp(media_seconds, 0.0, 24.0 * 3600) : 0.0;
  return std::chrono::milliseconds(60'000 + std::llround(seconds * 30'000));
}

Status run_ffmpeg(const std::string& program, const std::vector<std::string>& args, double media_seconds,
                  const StopCheck& stop, int stdin_fd, int stdout_fd, int niceness) {
  process::Options options;
  options.stdin_fd = stdin_fd;
  options.stdout_fd = stdout_fd;
  options.niceness = niceness;
  options.stderr_tail = kStderrTail;
  options.stop = stop;
  options.time_limit = ffmpeg_time_limit(media_seconds);
  auto run = process::run(program, args, options);
  if (!run) {
    const AppError os = AppError::from_errno(run.error());
    return fail(AppError::custom(fmt::format("启动 ffmpeg 失败: {}", os.text())));
  }
  // Tested before success(), so a run ended early is not reported as an ffmpeg failure.
  if (run->stopped) return fail(AppError::cancelled());
  if (run->timed_out) {
    return fail(AppError::custom(
        fmt::format("ffmpeg 处理超时（超过 {} 秒），已终止", options.time_limit->count() / 1000)));
  }
  if (run->success()) return {};
  std::string tail = utf8::to_valid_lossy(run->err_tail);
  return fail(AppError::custom("ffmpeg 处理失败:\n" + last_lines(tail, kTailLines)));
}

}  // namespace tz::film
