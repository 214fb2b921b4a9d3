#include "shared/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace tz {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Workers are detached; wait for them to leave so none touches the pool after it is gone.
  idle_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: background work dies with the process rather than being drained at exit.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_threads_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker_loop(); }).detach();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::worker_loop() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_threads_;
      bool woke = wake_.wait_for(lock, 60s, [&] { return !queue_.empty() || stopping_; });
      --idle_threads_;
      if (!woke || (stopping_ && queue_.empty())) break;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task that throws has already answered (or lost) its call; keep the worker alive.
    }
    task = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
  --threads_;
  idle_.notify_all();
}

}  // namespace tz
