// Starting an outside program as a child process: an argument vector (never a shell), standard input from
// the null device, standard output and standard error drained together so neither pipe can fill up and stall
// the child. What is kept of each output is bounded by the caller. A caller may instead join children by a
// pipe: one's standard output becomes another's standard input.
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
  // The child's standard input from this descriptor in place of the null device.
  int stdin_fd = -1;
  // The child's standard output to this descriptor in place of the captured pipe (nothing is kept of it).
  int stdout_fd = -1;
  // Added to the child's niceness: above 0 it yields the processor to this process and its other children
  // when they compete (0 or less: as this process).
  int niceness = 0;
};

// A pipe whose ends close with it; either end may be closed early. Both ends are closed on exec: a child
// gets one only as its standard input or output.
class Pipe {
 public:
  Pipe() = default;
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  void close_read();
  void close_write();

 private:
  friend std::expected<Pipe, int> make_pipe(std::size_t capacity);
  int read_ = -1;
  int write_ = -1;
};

// A new pipe holding up to `capacity` bytes where the system allows it (its default otherwise). Fails with
// the errno of the pipe that could not be made.
std::expected<Pipe, int> make_pipe(std::size_t capacity = 0);

// Moves what arrives on the pipe `from` into the pipe `to` without copying it through this process, until
// `from` ends (all its write ends closed). With `drop_first_line`, what comes up to and with the first line
// break is read and dropped (a stream's own header, when streams are put end to end). Answers the bytes
// moved, or the errno that ended the move (EPIPE when `to` has no reader left; no SIGPIPE reaches this
// process).
std::expected<std::size_t, int> relay_pipe(int from, int to, bool drop_first_line = false);

// Moves `count` bytes from the pipe `from` into the pipe `to` the same way (fewer only when `from` ends
// first). Answers the bytes moved, or the errno that ended the move (EPIPE without SIGPIPE, as above).
std::expected<std::size_t, int> relay_bytes(int from, int to, std::size_t count);

// Reads until `count` bytes are in `buf` or the descriptor ends; answers the bytes read, or the errno.
std::expected<std::size_t, int> read_full(int fd, void* buf, std::size_t count);

// Writes all `count` bytes; the errno that stopped it otherwise (EPIPE when the pipe has no reader left,
// without SIGPIPE).
std::expected<void, int> write_full(int fd, const void* buf, std::size_t count);

// What `program` resolves to on PATH (as a start of it would), with the file's identity: device, inode, size,
// change and modification times. Nothing when no such program is found. Two equal answers name one
// unchanged file.
std::optional<std::string> program_identity(const std::string& program);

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
