#include "shared/log.hpp"

#include <memory>
#include <mutex>

namespace tz {

namespace {
std::mutex g_sink_mutex;
std::shared_ptr<const LogSink> g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(next);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // Called outside the lock so a sink may log or replace itself without deadlocking.
  if (sink) (*sink)(level, target, message);
}

}  // namespace tz
