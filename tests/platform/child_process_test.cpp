#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace tz::process {
namespace {

TEST(ChildProcess, ArgumentsReachTheProgramUnquotedAndUnsplit) {
  // No shell between us and the program: spaces, quotes, $ and ; arrive as one argument each.
  const std::vector<std::string> args = {"-c",    "printf '%s|' \"$@\"", "sh", "a b", "'q'",
                                         "$HOME", "x;rm -rf y",          ""};
  Options o;
  o.stdout_head = 1024;
  auto r = run("sh", args, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "a b|'q'|$HOME|x;rm -rf y||");
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  Options o;
  o.stdout_head = 16;
  auto r = run("cat", {}, o);  // would wait forever on an inherited terminal or pipe
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "");
}

TEST(ChildProcess, BothPipesAreDrainedTogether) {
  // 4 MB to each stream, interleaved: a reader that drains one pipe at a time would stall the child.
  Options o;
  o.stdout_head = 10;
  o.stderr_head = 5;
  o.stderr_tail = 6;
  auto r = run("sh", {"-c", "yes o | head -c 4000000 & yes e | head -c 4000000 >&2; wait; echo END >&2"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "o\no\no\no\no\n");
  EXPECT_EQ(r->err_head, "e\ne\ne");
  EXPECT_EQ(r->err_tail, "e\nEND\n");
}

TEST(ChildProcess, ExitStatusAndSignalAreReported) {
  auto exited = run("sh", {"-c", "exit 3"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_code, 3);
  EXPECT_FALSE(exited->success());

  auto killed = run("sh", {"-c", "kill -SEGV $$"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exit_code);
  EXPECT_EQ(killed->term_signal, SIGSEGV);
}

TEST(ChildProcess, AMissingProgramFailsToStartWithItsErrno) {
  auto r = run("/nonexistent/tz-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ENOENT);
}

TEST(ChildProcess, StopEndsARunningChild) {
  std::atomic<int> looks{0};
  Options o;
  o.stop = [&] { return ++looks > 2; };
  auto r = run("sleep", {"600"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->term_signal, SIGTERM);
}

}  // namespace
}  // namespace tz::process
