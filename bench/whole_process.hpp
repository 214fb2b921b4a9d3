// A program run as a whole process, as a user or a script runs it: spawned (through a small launcher that
// measures it), its standard output read to the end through a pipe (and counted), waited for. Time from spawn
// to exit, the child's peak memory and its page faults. Benchmarks set the program's own command-line call
// (tz-dev) beside a command-line tool doing the same work (the sqlite3 shell, zip), alternately, so both meet
// the same moments of a busy machine.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tz::bench {

struct ProcessRun {
  double seconds = 0;
  double peak_mib = 0;        // the child's high-water mark of resident memory
  long page_faults = 0;       // minor and major
  std::size_t out_bytes = 0;  // what it wrote to standard output
};

// The build folder's tz-dev, beside this benchmark's own folder.
inline std::string tz_dev_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tz-dev").string();
}

// The launcher that reports a child's own peak memory and faults, in this benchmark's folder.
inline std::string measure_child_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "measure_child").string();
}

// Runs argv with `env` added to this process's environment (NAME=VALUE each); throws when it cannot start or
// does not end with status 0.
inline ProcessRun run_process(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string one = *e;
    const auto eq = one.find('=');
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
      return mine.compare(0, mine.find('=') + 1, one, 0, eq + 1) == 0;
    });
    if (!replaced) env_text.push_back(std::move(one));
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  // Through the launcher: wait4() here would report at least this process's own high-water mark.
  const std::string launcher = measure_child_path();
  std::vector<char*> args, envp;
  args.push_back(const_cast<char*>(launcher.c_str()));
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], figures[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(figures, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, figures[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ProcessRun run;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(figures[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(figures[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  static thread_local std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n > 0) {
      run.out_bytes += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char text[64] = {0};
  const ssize_t got = ::read(figures[0], text, sizeof text - 1);
  ::close(figures[0]);
  long peak_kib = 0;
  if (got <= 0 || std::sscanf(text, "%ld %ld", &peak_kib, &run.page_faults) != 2)
    throw std::runtime_error("no figures from " + launcher);
  run.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return run;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The load of the machine while a figure was taken (the 1-minute load average).
inline double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace tz::bench
