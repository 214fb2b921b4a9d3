// Which processes run on a data folder: each holds a shared lock on the folder for its whole life. A process
// that can take the lock exclusively at start is the only one, so the unfinished work the folder shows was
// left by a program that no longer runs.
#pragma once

#include <filesystem>

namespace tz {

class RunLock {
 public:
  RunLock() = default;
  // Takes the folder's lock, kept until destruction: exclusively when no other process holds it (alone()),
  // else shared, after waiting for a process that holds it exclusively.
  static RunLock take(const std::filesystem::path& dir);
  // Lets other processes in: the exclusive lock becomes shared (once the start-up clean-up is done).
  void share();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  bool alone() const { return alone_; }

 private:
  int fd_ = -1;
  bool alone_ = false;
};

}  // namespace tz
