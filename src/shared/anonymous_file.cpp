/*
 * Opens a file that no name leads to and returns its descriptor, which the caller must close, and
 * writes whole buffers to a descriptor.
 */
#include "shared/anonymous_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tz::anonymous_file {

Result<int> create(const std::filesystem::path& dir, std::string_view what) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string tmpl = (dir / "tz-temp-XXXXXX").string();
  // mkostemp fills in the X's in place, so tmpl then holds the name to unlink.
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(AppError::from_errno(errno, std::string(what)));
  ::unlink(tmpl.c_str());
  return fd;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno));
    }
    // A write may take only part of the data; the next turn sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tz::anonymous_file
