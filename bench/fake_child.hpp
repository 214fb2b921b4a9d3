// The fake provider in a child process, so that what a benchmark measures of its own process is the
// program's work alone; and the process's peak memory and CPU time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fake_provider.hpp"
#include "peak_memory.hpp"

namespace tz::bench {

inline double cpu_seconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// Forked before this process starts any thread; the child serves until the pipe it waits on closes. `setup`
// runs in the child before it serves (the files it hands out, say).
struct FakeChild {
  pid_t pid = -1;
  int port = 0;
  int hold = -1;

  explicit FakeChild(const std::function<void(fake::FakeProvider&)>& setup = {}) {
    int ports[2], holds[2];
    if (::pipe(ports) != 0 || ::pipe(holds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ports[0]);
      ::close(holds[1]);
      {
        fake::FakeProvider fake;
        if (setup) setup(fake);
        const int p = fake.port();
        (void)!::write(ports[1], &p, sizeof p);
        char c;
        while (::read(holds[0], &c, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(ports[1]);
    ::close(holds[0]);
    hold = holds[1];
    if (::read(ports[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(ports[0]);
  }
  ~FakeChild() { stop(); }
  FakeChild(const FakeChild&) = delete;
  FakeChild& operator=(const FakeChild&) = delete;

  void stop() {
    if (hold >= 0) ::close(hold);
    hold = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace tz::bench
