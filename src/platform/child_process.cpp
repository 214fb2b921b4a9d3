#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace tz::process {

namespace {

// Keeps the first `head` and the last `tail` bytes of a stream of unknown length.
class Keeper {
 public:
  Keeper(std::string* head, std::size_t head_cap, std::string* tail, std::size_t tail_cap)
      : head_(head), head_cap_(head_cap), tail_(tail), tail_cap_(tail_cap) {}

  void add(const char* p, std::size_t n) {
    if (head_ && head_->size() < head_cap_) {
      const std::size_t take = std::min(n, head_cap_ - head_->size());
      head_->append(p, take);
    }
    if (tail_ && tail_cap_ > 0) {
      if (n >= tail_cap_) {
        tail_->assign(p + (n - tail_cap_), tail_cap_);
      } else {
        tail_->append(p, n);
        // Trim in big steps so appending stays linear.
        if (tail_->size() > 2 * tail_cap_) tail_->erase(0, tail_->size() - tail_cap_);
      }
    }
  }

  void finish() {
    if (tail_ && tail_->size() > tail_cap_) tail_->erase(0, tail_->size() - tail_cap_);
  }

 private:
  std::string* head_;
  std::size_t head_cap_;
  std::string* tail_;
  std::size_t tail_cap_;
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Actions {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  Actions() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~Actions() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::expected<Outcome, int> run(const std::string& program, const std::vector<std::string>& args,
                                const Options& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  Actions act;
  posix_spawn_file_actions_addopen(&act.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&act.fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&act.fa, err_w.fd, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other threads opened without close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&act.fa, 3);
#endif
  // The child starts with default signal handling and nothing blocked, whatever this process set up.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&act.attr, &all);
  posix_spawnattr_setsigmask(&act.attr, &none);
  posix_spawnattr_setflags(&act.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &act.fa, &act.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  out_w.reset();
  err_w.reset();

  Outcome outcome;
  Keeper out_keep(&outcome.out, options.stdout_head, nullptr, 0);
  Keeper err_keep(&outcome.err_head, options.stderr_head, &outcome.err_tail, options.stderr_tail);

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> term_sent;
  bool killed = false;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_r.fd >= 0) fds[count++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[count++] = {err_r.fd, POLLIN, 0};
    const int ready = ::poll(fds, count, 100);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool is_out = fds[i].fd == out_r.fd;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (is_out ? out_keep : err_keep).add(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_out ? out_r : err_r).reset();
      }
    }
    if (options.stop && !outcome.stopped && options.stop()) {
      outcome.stopped = true;
      ::kill(pid, SIGTERM);
      term_sent = clock::now();
    }
    if (term_sent && !killed && clock::now() - *term_sent > std::chrono::seconds(3)) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  err_keep.finish();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;  // reaped elsewhere: nothing known of its end
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
  return outcome;
}

}  // namespace tz::process
