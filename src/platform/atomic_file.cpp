#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "shared/user_file.hpp"

namespace tz::atomic_file {

Status write(const std::filesystem::path& dest, std::string_view data, mode_t mode, Flush flush) {
  return write_with(
      dest,
      [&](int fd) -> Status {
        if (!user_file::write_all(fd, data.data(), data.size())) return fail(AppError::from_errno(errno));
        return {};
      },
      mode, flush);
}

Status write_with(const std::filesystem::path& dest, const std::function<Status(int fd)>& fill, mode_t mode,
                  Flush flush) {
  if (auto ok = user_file::check_path(dest.native()); !ok) return ok;
  std::filesystem::path folder = dest.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(AppError::from_errno(EISDIR));
  std::string tmpl = (folder / ("." + dest.filename().string() + ".XXXXXX")).string();
  // Created 0600 and not inherited by child processes: a secret never lies readable under the temporary name.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(AppError::from_errno(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(AppError::from_errno(err));
  };
  if (auto filled = fill(fd); !filled) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return filled;
  }
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(AppError::from_errno(err));
  }
  if (::rename(tmpl.c_str(), dest.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(AppError::from_errno(err));
  }
  if (flush == Flush::File) return {};
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(AppError::from_errno(errno));
  const bool synced = ::fsync(dir) == 0;
  const int err = errno;
  ::close(dir);
  if (!synced) return fail(AppError::from_errno(err));
  return {};
}

}  // namespace tz::atomic_file
