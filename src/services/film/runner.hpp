// Running ffmpeg: every run that writes a file goes through run_ffmpeg.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz::film {

// How long a run that writes or reads `media_seconds` of media may take: a minute, plus half a minute for
// every second of media. Far above what the encoder needs, yet a run that never ends (a damaged input
// ffmpeg loops on) is ended.
std::chrono::milliseconds ffmpeg_time_limit(double media_seconds);

// Runs `program` with `args` (each one argument, nothing quoted or split) and waits for it, at most
// ffmpeg_time_limit(media_seconds). A start failure is "启动 ffmpeg 失败: {}"; a run past its time "ffmpeg
// 处理超时（超过 {} 秒），已终止"; any other end than exit status 0 is "ffmpeg 处理失败:\n{}" with the last 8
// lines of its error output. `stop` (optional) ends the run early with Cancelled. `stdin_fd` and `stdout_fd`
// (optional) join the run to a pipe: its standard input from, or its standard output to, that descriptor.
// `niceness` above 0 lowers the run's priority beside this process and its other runs.
Status run_ffmpeg(const std::string& program, const std::vector<std::string>& args, double media_seconds,
                  const StopCheck& stop = {}, int stdin_fd = -1, int stdout_fd = -1, int niceness = 0);

// A path as ffmpeg is handed it: its text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_arg(const std::filesystem::path& p);

// The last `count` lines of `text` (lines as text::for_each_line cuts them) joined with "\n".
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace tz::film
