// The pool that runs task-mode commands, jobs and other background work. Tasks may block for minutes (network
// polls, ffmpeg), so the pool grows when every worker is busy and idle workers retire after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tz {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 256);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker thread; never blocks the caller.
  void spawn(std::function<void()> task);

  // Waits until no task is queued or running (used by tz-dev and tests).
  void wait_idle();

  // The process-wide pool.
  static WorkerPool& shared();

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace tz
