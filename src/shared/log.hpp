// Minimal logging entry point for the core. Records go to the installed sink; without one they are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace tz {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function drops every record). Safe to call from any thread.
void set_log_sink(LogSink sink);

void log_write(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view message) {
  log_write(LogLevel::Error, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log_write(LogLevel::Warn, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
  log_write(LogLevel::Info, target, message);
}

}  // namespace tz
