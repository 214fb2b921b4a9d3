/*
 * Starts the bridge binary as a child process with three pipes in place of its standard streams,
 * and collects its output and exit status. The child is fed from a second thread while the calling
 * thread drains both output pipes, and it is reaped only after both have closed and the feeder has
 * finished.
 */
#include "support.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace tessaly_zoriv_mcp::testing {

ProcessResult run_bridge(const std::vector<std::string>& env, const std::string& input) {
  return run_bridge(env, [&input](const Feed& send) { send(input); });
}

ProcessResult run_bridge(const std::vector<std::string>& env, const std::function<void(const Feed&)>& feed) {
  // A bridge that stops reading early must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its own copy of in[1], or its standard input would never reach end of
    // file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TZ_MCP_BINARY), nullptr};
    ::execve(TZ_MCP_BINARY, argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Pipes hold a limited amount, so writing everything before reading could leave parent and child
  // each blocked on a full pipe.
  std::thread feeder([fd = in[1], &feed] {
    feed([fd](const std::string& text) {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Ends only the current piece; `feed` still runs to its end.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    });
    ::close(fd);
  });
  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream stays in the array while the
        // other is read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported the shell's way: signal 11 gives 139. A failed execve shows as
  // 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tessaly_zoriv_mcp::testing
