// Starting an outside program as a child process: an argument vector (never a shell), standard input from
// the null device, standard output and standard error drained together so neither pipe can fill up and stall
// the child. What is kept of each output is bounded by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shared/clock.hpp"

namespace tz::process {

struct Options {
  // Bytes kept from the start of standard output (the rest is read and dropped).
  std::size_t stdout_head = 0;
  // Bytes kept from the start and from the end of standard error.
  std::size_t stderr_head = 0;
  std::size_t stderr_tail = 0;
  // Looked at about every 100 ms while the child runs; true ends the child (TERM, then KILL a little later).
  StopCheck stop;
  // How long the child may run; past it the child is ended the same way and `timed_out` set.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Outcome {
  std::optional<int> exit_code;    // set when the child exited normally
  std::optional<int> term_signal;  // set when a signal ended it
  bool stopped = false;            // the stop check asked for the end
  bool timed_out = false;          // the time limit ended it
  std::string out;                 // the first stdout_head bytes
  std::string err_head;            // the first stderr_head bytes of standard error
  std::string err_tail;            // the last stderr_tail bytes of standard error
  bool success() const { return exit_code && *exit_code == 0; }
};

// Runs `program` (searched on PATH when it holds no "/") with `args` and waits for it to end. The
// environment and working folder are the caller's. The child is killed when the calling thread ends (and so
// when this process ends, however it ends). Fails with the errno of a start that did not happen.
std::expected<Outcome, int> run(const std::string& program, const std::vector<std::string>& args,
                                const Options& options = {});

}  // namespace tz::process
