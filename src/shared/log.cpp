/*
 * Passes each record to the current sink and provides a file logger that can serve as one.
 * log_write copies the sink pointer under a lock and calls it after release; install_app_logger
 * sets a sink that hands records to FileLogger::write, which filters by level, formats the line
 * and gives it to write_line. Two separate locks are involved: one guards the sink pointer, the
 * other a logger's descriptor and byte count.
 */
#include "shared/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "shared/data_paths.hpp"

namespace tz {

namespace {

// Guards only the pointer g_sink, not the running of the sink.
std::mutex g_sink_mutex;
std::shared_ptr<const LogSink> g_sink;

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data, so the loop goes on with the rest; an interrupted
    // call is simply repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a lost line is better than a stalled program
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The log tells what the user's works and providers did: owner only, also for a file an older start made.
int open_append(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) ::fchmod(fd, S_IRUSR | S_IWUSR);
  return fd;
}

}  // namespace

void set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(next);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  // This copy keeps the sink alive through the call even if another thread replaces it meanwhile.
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // Called outside the lock so a sink may log or replace itself without deadlocking.
  if (sink) (*sink)(level, target, message);
}

std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  // tm counts years from 1900 and months from 0, so second 0 prints as [1970-01-01][00:00:00].
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

Result<std::shared_ptr<FileLogger>> FileLogger::open(const std::filesystem::path& file, bool to_stdout) {
  if (auto made = data_paths::create_private_folders(file.parent_path()); !made) {
    return fail(AppError::io("cannot create the log folder: " + made.error().text(), made.error().code()));
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kLogSizeLimit) {
    ::unlink(file.c_str());
  }
  int fd = open_append(file);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    int err = errno;
    return fail(AppError::io("cannot open the log file: " + std::string(std::strerror(err)), err));
  }
  std::shared_ptr<FileLogger> logger(new FileLogger());
  logger->path_ = file;
  logger->fd_ = fd;
  logger->to_stdout_ = to_stdout;
  // Counting starts from what the file already holds, so lines of earlier runs use up the same
  // limit.
  if (::fstat(fd, &st) == 0) logger->size_ = static_cast<std::uintmax_t>(st.st_size);
  return logger;
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLogger::write(LogLevel level, std::string_view target, std::string_view message) {
  if (level != LogLevel::Error && level != LogLevel::Warn) return;
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  write_line(format_log_line(now.count(), level, target, message));
}

void FileLogger::write_line(std::string_view line) {
  // Held for the whole line, so output, file replacement and the size count cannot interleave
  // between threads.
  std::lock_guard lock(mutex_);
  if (to_stdout_) write_all(STDOUT_FILENO, line);
  // With 39990 bytes written, a 20-byte line would make 40010, so the file is begun anew and the
  // count ends at 20. An empty file takes a line of any length, since replacing it would gain no
  // room.
  if (size_ > 0 && size_ + line.size() > kLogSizeLimit) {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = open_append(path_);
    size_ = 0;
  }
  if (fd_ < 0) return;
  write_all(fd_, line);
  size_ += line.size();
}

Status install_app_logger(const std::filesystem::path& data_dir, std::string_view product) {
  auto logger = FileLogger::open(data_dir / "logs" / (std::string(product) + ".log"));
  if (!logger) return fail(logger.error());
  // The captured shared pointer keeps the logger, and so its open file, alive as long as the sink.
  // On failure above, the former sink stays in place.
  set_log_sink([l = *logger](LogLevel level, std::string_view target, std::string_view message) {
    l->write(level, target, message);
  });
  return {};
}

}  // namespace tz
