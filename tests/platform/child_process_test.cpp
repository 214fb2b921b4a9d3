#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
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

TEST(ChildProcess, ChildrenInTurnFeedAReaderThroughOnePipeThatEndsWhenItsWriteEndCloses) {
  auto pipe = make_pipe(std::size_t{4} << 20);
  ASSERT_TRUE(pipe);
  std::expected<Outcome, int> reader;
  std::thread read_thread([&] {
    Options o;
    o.stdout_head = 1 << 20;
    o.stdin_fd = pipe->read_end();
    reader = run("wc", {"-c"}, o);
  });
  // Each writer gets the pipe as its standard output only; together more than any pipe of ours holds, so
  // the reader must be draining while they write.
  for (const char* count : {"1000000", "1500000"}) {
    Options o;
    o.stdout_fd = pipe->write_end();
    o.stdout_head = 16;
    auto w = run("head", {"-c", count, "/dev/zero"}, o);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->success());
    EXPECT_EQ(w->out, "");  // nothing of it reached the caller
  }
  // The reader holds no write end of its own: closing ours is its end of input.
  pipe->close_write();
  read_thread.join();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->success());
  EXPECT_EQ(std::stol(reader->out), 2500000);
}

TEST(ChildProcess, ARelayPassesStreamsOnInTurnDroppingTheRepeatedHeadersAndTellsWhenItsReaderIsGone) {
  auto into = make_pipe();
  ASSERT_TRUE(into);
  std::expected<Outcome, int> reader;
  std::thread read_thread([&] {
    Options o;
    o.stdout_head = 1 << 20;
    o.stdin_fd = into->read_end();
    reader = run("sh", {"-c", "dd bs=1 count=9 2>/dev/null; wc -c"}, o);
  });
  // Three writers, each a header line and more bytes than a pipe holds; the header passes once.
  std::size_t moved = 0;
  for (int k = 0; k < 3; ++k) {
    auto from = make_pipe();
    ASSERT_TRUE(from);
    std::thread writer([&] {
      Options o;
      o.stdout_fd = from->write_end();
      (void)run("sh", {"-c", "printf 'HEAD 1x2\\n'; head -c 2000000 /dev/zero"}, o);
      from->close_write();
    });
    auto r = relay_pipe(from->read_end(), into->write_end(), k > 0);
    writer.join();
    ASSERT_TRUE(r) << r.error();
    moved += *r;
  }
  EXPECT_EQ(moved, 9u + 3 * 2000000u);
  into->close_write();
  read_thread.join();
  ASSERT_TRUE(reader && reader->success());
  ASSERT_GE(reader->out.size(), 9u);
  EXPECT_EQ(reader->out.substr(0, 9), "HEAD 1x2\n");
  EXPECT_EQ(std::stol(reader->out.substr(9)), 3 * 2000000);

  // Nobody reads: EPIPE, and the program is not ended by SIGPIPE.
  auto from = make_pipe(), gone = make_pipe();
  ASSERT_TRUE(from && gone);
  gone->close_read();
  std::thread writer([&] {
    Options o;
    o.stdout_fd = from->write_end();
    (void)run("printf", {"x"}, o);
    from->close_write();
  });
  auto r = relay_pipe(from->read_end(), gone->write_end());
  writer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EPIPE);
}

// Frames handed on by count: exactly the bytes asked for move (the rest stays for the next call), a stream
// that ends early answers what it had, and a pipe without reader tells EPIPE instead of ending the program.
TEST(ChildProcess, CountedRelaysReadsAndWritesStopAtTheirCount) {
  auto from = make_pipe(), into = make_pipe();
  ASSERT_TRUE(from && into);
  const std::string text = "FRAME\nabcdefFRAME\nghij";
  ASSERT_TRUE(write_full(from->write_end(), text.data(), text.size()));
  from->close_write();
  auto moved = relay_bytes(from->read_end(), into->write_end(), 12);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 12u);
  std::string got(12, '\0');
  auto read = read_full(into->read_end(), got.data(), got.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 12u);
  EXPECT_EQ(got, "FRAME\nabcdef");
  // Ten more asked, four left: the end of the stream is no error.
  std::string rest(10, '\0');
  read = read_full(from->read_end(), rest.data(), rest.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(rest.substr(0, *read), "FRAME\nghij");
  moved = relay_bytes(from->read_end(), into->write_end(), 5);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);

  into->close_read();
  auto put = write_full(into->write_end(), text.data(), text.size());
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), EPIPE);
  auto again = make_pipe(), gone = make_pipe();
  ASSERT_TRUE(again && gone);
  ASSERT_TRUE(write_full(again->write_end(), text.data(), text.size()));
  gone->close_read();
  moved = relay_bytes(again->read_end(), gone->write_end(), text.size());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), EPIPE);
}

TEST(ChildProcess, ANiceChildYieldsToItsParent) {
  for (int niceness : {0, 5}) {
    Options o;
    o.stdout_head = 64;
    o.niceness = niceness;
    auto r = run("nice", {}, o);  // prints its own niceness
    ASSERT_TRUE(r && r->success());
    // The kernel caps niceness at 19: a test run that is itself niced (nice -n 15 ctest) cannot go 5 above it.
    EXPECT_EQ(std::stoi(r->out), std::min(19, ::nice(0) + niceness));
  }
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
