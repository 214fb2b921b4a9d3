// Media made by Debian's ffmpeg for tests, and its ffprobe's view of them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tz::testing {

// Runs a tool of the test (ffmpeg, ffprobe, python3) and answers its standard output; the test fails when it
// fails.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  process::Options o;
  o.stdout_head = 64 << 20;
  o.stderr_tail = 4096;
  auto r = process::run(program, args, o);
  EXPECT_TRUE(r && r->success()) << program << " failed: " << (r ? r->err_tail : "no start");
  return r ? r->out : "";
}

// ffmpeg -y -v error {args} out, the folders made first.
inline void ffmpeg_make(const std::filesystem::path& out, std::vector<std::string> args) {
  std::filesystem::create_directories(out.parent_path());
  args.insert(args.begin(), {"-y", "-v", "error"});
  args.push_back(out.string());
  run_tool("ffmpeg", args);
}

// An H.264 MP4 clip of the size and length given, without sound.
inline void make_mp4(const std::filesystem::path& out, const std::string& size, const std::string& seconds) {
  ffmpeg_make(out, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + seconds, "-c:v",
                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A sine tone of the length given, in the format the extension names.
inline void make_tone(const std::filesystem::path& out, const std::string& seconds) {
  ffmpeg_make(out, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=" + seconds});
}

}  // namespace tz::testing
