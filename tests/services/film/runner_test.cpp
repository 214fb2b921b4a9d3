/*
 * Runs run_ffmpeg against small shell scripts that stand in for ffmpeg, so that each way of ending
 * can be produced on demand. A test writes its script into a TempDir, passes the script's path as
 * the program, and checks the result for success or for an error kind and its text. The TempDir
 * must outlive the run, since the script lives in it. The time limit is checked apart, as plain
 * arithmetic.
 */
#include "services/film/runner.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace tz::film {
namespace {

using tz::testing::TempDir;
using tz::testing::write_script;

struct TailCase {
  const char* name;
  const char* script;    // the fake ffmpeg's body
  const char* expected;  // the whole error text
};

class RunnerTail : public ::testing::TestWithParam<TailCase> {};

// The whole text is compared, so the heading line, the line order and the missing final line break
// all count. Of twenty lines, 13 to 20 remain. Neither the exit code nor the signal shows in the
// text.
TEST_P(RunnerTail, FailureCarriesTheLastEightLinesOfStandardError) {
  TempDir tmp;
  const auto prog = write_script(tmp.path(), "ffmpeg", GetParam().script);
  auto r = run_ffmpeg(prog.string(), {"-y", "out.mp4"}, 1.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
  EXPECT_EQ(r.error().display(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerTail,
    ::testing::Values(
        TailCase{"three_lines", "printf 'a\\nb\\nc\\n' >&2; exit 1", "ffmpeg 处理失败:\na\nb\nc"},
        TailCase{"twenty_lines", "i=1; while [ $i -le 20 ]; do echo line$i >&2; i=$((i+1)); done; exit 1",
                 "ffmpeg 处理失败:\nline13\nline14\nline15\nline16\nline17\nline18\nline19\nline20"},
        TailCase{"crlf_line_ends", "printf 'x\\r\\ny\\r\\n' >&2; exit 2", "ffmpeg 处理失败:\nx\ny"},
        TailCase{"no_final_newline", "printf 'p\\nq' >&2; exit 1", "ffmpeg 处理失败:\np\nq"},
        TailCase{"empty_stderr", "exit 1", "ffmpeg 处理失败:\n"},
        TailCase{"invalid_utf8", "printf 'bad \\377 byte\\n' >&2; exit 1",
                 "ffmpeg 处理失败:\nbad \xEF\xBF\xBD byte"},
        TailCase{"killed_by_signal", "echo before the end >&2; kill -KILL $$",
                 "ffmpeg 处理失败:\nbefore the end"}),
    [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

TEST(Runner, ExitZeroSucceedsWhateverItWroteToStandardError) {
  TempDir tmp;
  const auto prog = write_script(tmp.path(), "ffmpeg", "echo Error: something scary >&2; exit 0");
  EXPECT_TRUE(run_ffmpeg(prog.string(), {}, 1.0));
}

TEST(Runner, ArgumentsArePassedOneByOne) {
  TempDir tmp;
  const auto log = tmp.path() / "args.txt";
  // The script puts brackets around each argument it receives, so an argument split at a space,
  // joined to its neighbour or read by a shell would change the log.
  const auto prog = write_script(tmp.path(), "ffmpeg",
                                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + log.string() + "'");
  ASSERT_TRUE(
      run_ffmpeg(prog.string(), {"-i", "it's a file.mp4", "-filter_complex", "[0:v]fps=30[v]; x"}, 1.0));
  std::ifstream in(log);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "[-i][it's a file.mp4][-filter_complex][[0:v]fps=30[v]; x]");
}

TEST(Runner, AProgramThatCannotStartIsAStartFailure) {
  auto r = run_ffmpeg("/nonexistent/ffmpeg", {"-version"}, 1.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
  EXPECT_EQ(r.error().display(), "启动 ffmpeg 失败: No such file or directory (os error 2)");
}

TEST(Runner, AStopCheckEndsTheRunAsCancelled) {
  TempDir tmp;
  // With exec, sleep takes over the shell's own process, so ending that process leaves no sleeping
  // child behind.
  const auto prog = write_script(tmp.path(), "ffmpeg", "exec sleep 600");
  auto r = run_ffmpeg(prog.string(), {}, 1.0, [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Cancelled);
}

TEST(Runner, TheTimeLimitGrowsWithTheMedia) {
  // The values fit 60 seconds plus 30 for each second of media: 60 + 10 * 30 = 360. A negative or
  // NaN length counts as zero.
  EXPECT_EQ(ffmpeg_time_limit(0), std::chrono::seconds(60));
  EXPECT_EQ(ffmpeg_time_limit(10), std::chrono::seconds(360));
  EXPECT_EQ(ffmpeg_time_limit(-5), std::chrono::seconds(60));
  EXPECT_EQ(ffmpeg_time_limit(std::nan("")), std::chrono::seconds(60));
}

}  // namespace
}  // namespace tz::film
