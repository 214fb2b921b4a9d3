#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

TEST(ChildProcess, ATimeLimitEndsAChildThatIgnoresTerm) {
  Options o;
  o.time_limit = std::chrono::milliseconds(200);
  // Like an ffmpeg stuck on a damaged picture: TERM does nothing, KILL follows.
  auto r = run("sh", {"-c", "trap '' TERM; while :; do :; done"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->stopped);
  EXPECT_EQ(r->term_signal, SIGKILL);
}

bool process_gone(pid_t pid) {
  // A child that init has not yet reaped still answers kill(0); its state in /proc tells.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildProcess, AChildDiesWithTheProgramThatStartedIt) {
  char pattern[] = "/tmp/tz-child-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string pid_file = std::string(pattern) + "/pid";
  // A program that starts a child (which ignores TERM) and is then killed outright.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)run("sh", {"-c", "trap '' TERM; echo $$ > " + pid_file + ".new; mv " + pid_file + ".new " +
                               pid_file + "; while :; do sleep 1; done"});
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 1000 && child == 0; ++i) {
    std::ifstream in(pid_file);
    if (!(in >> child)) {
      child = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {  // hang guard of 5 s
    gone = process_gone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tz::process
