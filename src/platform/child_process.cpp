#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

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

// PATH search done before the fork, so the child only calls what is safe between fork and exec.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  // As execvp: an unset PATH searches the usual folders, a set but empty one only the current folder.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Starts the child. It gets the kill signal when the thread that started it ends, so it never outlives this
// process (a killed program leaves no ffmpeg running on); the thread waits for it in run() until it ends.
// Answers the errno of a start that failed.
int start_child(const std::string& path, char* const argv[], int in_fd, int out_fd, int err_fd, int niceness,
                pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    auto die = [&](int e) {
      while (::write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent already went
    sigset_t none;
    sigemptyset(&none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only ever lowered, which cannot be refused.
    if (niceness > 0) (void)::nice(niceness);
    if (in_fd < 0) in_fd = ::open("/dev/null", O_RDONLY);
    if (in_fd < 0) die(errno);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) die(errno);
    // Descriptors other threads opened without close-on-exec stay out of the child; the report pipe's
    // write end closes itself at exec.
    const auto keep = static_cast<unsigned>(report[1]);
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    ::execv(path.c_str(), argv);
    die(errno);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return child_errno;
  }
  return 0;
}

}  // namespace

Pipe::Pipe(Pipe&& other) noexcept
    : read_(std::exchange(other.read_, -1)), write_(std::exchange(other.write_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close_read();
    close_write();
    read_ = std::exchange(other.read_, -1);
    write_ = std::exchange(other.write_, -1);
  }
  return *this;
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (read_ >= 0) ::close(read_);
  read_ = -1;
}

void Pipe::close_write() {
  if (write_ >= 0) ::close(write_);
  write_ = -1;
}

std::expected<Pipe, int> make_pipe(std::size_t capacity) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe p;
  p.read_ = fds[0];
  p.write_ = fds[1];
  // A larger pipe is only a smoother flow; the default one works too. The system caps the size an
  // unprivileged process may ask for (1 MiB unless raised), so a smaller one is asked for in turn.
  for (std::size_t size = std::min<std::size_t>(capacity, 1u << 30); size >= (std::size_t{64} << 10);
       size /= 2)
    if (::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
  return p;
}

namespace {

// A write into a pipe whose reader is gone raises SIGPIPE on the writing thread: held back while the guard
// lives and taken off again, so only EPIPE tells of it.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_sig_);
    sigaddset(&pipe_sig_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_sig_, &old_);
  }
  ~PipeSignalHold() {
    if (broken) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_sig_, nullptr, &now) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
  bool broken = false;  // a write met EPIPE: its pending signal is taken off

 private:
  sigset_t pipe_sig_, old_;
};

// Splices up to `count` bytes (all that comes when `count` is unbounded).
std::expected<std::size_t, int> splice_through(int from, int to, std::size_t count) {
  PipeSignalHold hold;
  std::size_t moved = 0;
  while (moved < count) {
    const ssize_t n =
        ::splice(from, nullptr, to, nullptr, std::min(count - moved, std::size_t{1} << 20), SPLICE_F_MOVE);
    if (n > 0) {
      moved += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    hold.broken = errno == EPIPE;
    return std::unexpected(errno);
  }
  return moved;
}

}  // namespace

std::expected<std::size_t, int> relay_pipe(int from, int to, bool drop_first_line) {
  // A byte at a time: the line is short, and nothing past it may be taken out of the pipe.
  for (char c = 0; drop_first_line && c != '\n';) {
    const ssize_t n = ::read(from, &c, 1);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return std::unexpected(errno);
  }
  return splice_through(from, to, std::numeric_limits<std::size_t>::max());
}

std::expected<std::size_t, int> relay_bytes(int from, int to, std::size_t count) {
  return splice_through(from, to, count);
}

std::expected<std::size_t, int> read_full(int fd, void* buf, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, static_cast<char*>(buf) + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno != EINTR) return std::unexpected(errno);
  }
  return got;
}

std::expected<void, int> write_full(int fd, const void* buf, std::size_t count) {
  PipeSignalHold hold;
  std::size_t put = 0;
  while (put < count) {
    const ssize_t n = ::write(fd, static_cast<const char*>(buf) + put, count - put);
    if (n >= 0) {
      put += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    hold.broken = errno == EPIPE;
    return std::unexpected(errno);
  }
  return {};
}

std::optional<std::string> program_identity(const std::string& program) {
  const auto path = find_program(program);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string id = *path;
  id.push_back('\0');
  id += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return id;
}

std::expected<Outcome, int> run(const std::string& program, const std::vector<std::string>& args,
                                const Options& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto path = find_program(program);
  if (!path) return std::unexpected(ENOENT);
  pid_t pid = -1;
  const int out_fd = options.stdout_fd >= 0 ? options.stdout_fd : out_w.fd;
  if (const int rc =
          start_child(*path, argv.data(), options.stdin_fd, out_fd, err_w.fd, options.niceness, pid);
      rc != 0)
    return std::unexpected(rc);
  out_w.reset();
  if (options.stdout_fd >= 0) out_r.reset();  // nothing of it comes here
  err_w.reset();

  Outcome outcome;
  Keeper out_keep(&outcome.out, options.stdout_head, nullptr, 0);
  Keeper err_keep(&outcome.err_head, options.stderr_head, &outcome.err_tail, options.stderr_tail);

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> term_sent;
  std::optional<clock::time_point> deadline;
  if (options.time_limit) deadline = clock::now() + *options.time_limit;
  bool killed = false;
  char buf[65536];
  int status = 0;
  bool reaped = false;
  for (;;) {
    if (out_r.fd < 0 && err_r.fd < 0) {
      // Both outputs closed: the child is ending, or runs on without them (still under the same checks).
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_r.fd >= 0) fds[count++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[count++] = {err_r.fd, POLLIN, 0};
    const int ready = ::poll(fds, count, count > 0 ? 100 : 20);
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
    if (options.stop && !outcome.stopped && !outcome.timed_out && options.stop()) {
      outcome.stopped = true;
      ::kill(pid, SIGTERM);
      term_sent = clock::now();
    }
    if (deadline && !outcome.stopped && !outcome.timed_out && clock::now() > *deadline) {
      outcome.timed_out = true;
      ::kill(pid, SIGTERM);
      term_sent = clock::now();
    }
    if (term_sent && !killed && clock::now() - *term_sent > std::chrono::seconds(3)) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  err_keep.finish();

  while (!reaped && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;  // reaped elsewhere: nothing known of its end
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
  return outcome;
}

}  // namespace tz::process
