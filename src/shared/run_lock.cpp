#include "shared/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tz {

RunLock RunLock::take(const std::filesystem::path& dir) {
  RunLock lock;
  // Close-on-exec: a child (ffmpeg) must not carry the lock past this process's end.
  lock.fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd_ < 0) return lock;  // nothing known of other processes: never alone
  int rc;
  while ((rc = ::flock(lock.fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  lock.alone_ = rc == 0;
  if (!lock.alone_) {
    // Waits while another process clears up at its own start.
    while (::flock(lock.fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  return lock;
}

void RunLock::share() {
  if (!alone_ || fd_ < 0) return;
  while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
  }
}

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), alone_(std::exchange(other.alone_, false)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    alone_ = std::exchange(other.alone_, false);
  }
  return *this;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tz
