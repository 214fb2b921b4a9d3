// The program's logging: every record goes through one replaceable sink (without one it is dropped), and
// the desktop program installs a sink that writes Warn and Error lines to standard output and one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace tz {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// ---- the sink every record goes through ----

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

// ---- the program's log file ----

inline constexpr std::uintmax_t kLogSizeLimit = 40000;

// One log line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC.
std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message);

// The program's log: records at Warn and Error go to standard output and to one file that is begun anew
// rather than grown past kLogSizeLimit bytes. Lines are written one at a time from any thread. The file is
// private to its owner (0600), and so are the folders made for it (0700).
class FileLogger {
 public:
  // Creates the file's missing folders; a file already at the limit is deleted first.
  static Result<std::shared_ptr<FileLogger>> open(const std::filesystem::path& file, bool to_stdout = true);
  ~FileLogger();

  void write(LogLevel level, std::string_view target, std::string_view message);
  // Writes a formatted line as is (the size rule applies).
  void write_line(std::string_view line);

 private:
  FileLogger() = default;
  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  bool to_stdout_ = true;
};

// Opens "<data_dir>/logs/<product>.log" and makes it the sink of every record.
Status install_app_logger(const std::filesystem::path& data_dir, std::string_view product = "TessalyZoriv");

}  // namespace tz
