/*
 * Collects posted functions in one mutex-guarded list and runs them in batches from a GLib idle
 * source, with at most one unserved source at a time.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace tz::shell {

namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex);
      batch.swap(self->items);
      self->scheduled = false;
    }
    // Runs outside the lock, so a function may itself post: that work goes into the next batch.
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }
};

MainQueue& main_queue() {
  static auto* q = new MainQueue;  // never destroyed: worker threads may post during exit
  return *q;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto& q = main_queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, &q, nullptr);
  }
}

}  // namespace tz::shell
