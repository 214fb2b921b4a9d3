// Running ffmpeg: every run that writes a file goes through run_ffmpeg.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz::film {

// Runs `program` with `args` (each one argument, nothing quoted or split) and waits for it. A start failure
// is "启动 ffmpeg 失败: {}"; any other end than exit status 0 is "ffmpeg 处理失败:\n{}" with the last 8 lines
// of its error output. `stop` (optional) ends the run early with Cancelled.
Status run_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                  const StopCheck& stop = {});

// A path as ffmpeg is handed it: its text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_arg(const std::filesystem::path& p);

// The last `count` lines of `text` (lines as text::for_each_line cuts them) joined with "\n".
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace tz::film
