/*
 * Writes go to a temporary file beside the destination, which takes the final name only once its
 * bytes are complete and flushed. The public writers differ in where the bytes come from and
 * whether an existing name may be replaced; write_file() does the work for all of them.
 * link_target() stands apart: none of the writers calls it, so a caller who wants a link kept must
 * resolve the path first.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "shared/user_file.hpp"

namespace tz::atomic_file {

namespace {

Status write_file(const std::filesystem::path& dest, const std::function<Status(int fd)>& fill, mode_t mode,
                  Flush flush, bool replace);

Status fill_with(int fd, std::string_view data) {
  if (!user_file::write_all(fd, data.data(), data.size())) return fail(AppError::from_errno(errno));
  return {};
}

}  // namespace

std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    // A relative target counts from the link's own folder: /a/link pointing to ../b/f becomes
    // /a/../b/f.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

Status write(const std::filesystem::path& dest, std::string_view data, mode_t mode, Flush flush) {
  return write_file(dest, [&](int fd) { return fill_with(fd, data); }, mode, flush, true);
}

Status write_new(const std::filesystem::path& dest, std::string_view data, mode_t mode) {
  return write_file(dest, [&](int fd) { return fill_with(fd, data); }, mode, Flush::File, false);
}

Status write_with(const std::filesystem::path& dest, const std::function<Status(int fd)>& fill, mode_t mode,
                  Flush flush) {
  return write_file(dest, fill, mode, flush, true);
}

namespace {

Status write_file(const std::filesystem::path& dest, const std::function<Status(int fd)>& fill, mode_t mode,
                  Flush flush, bool replace) {
  if (auto ok = user_file::check_path(dest.native()); !ok) return ok;
  std::filesystem::path folder = dest.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(AppError::from_errno(EISDIR));
  // For /srv/app.conf this is /srv/.app.conf.XXXXXX; the shared folder lets a rename do the move.
  // mkostemp fills in the X's in place, so tmpl then names the real file.
  std::string tmpl = (folder / ("." + dest.filename().string() + ".XXXXXX")).string();
  // Created 0600 and not inherited by child processes: a secret never lies readable under the temporary name.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(AppError::from_errno(errno));
  // Takes the error by value because close and unlink may change errno.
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
  // Flushed before the rename, or a crash could leave the final name on missing data.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    // abandon() would close again, but Linux releases the descriptor even when close() fails, and
    // its number may already be reused.
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(AppError::from_errno(err));
  }
  if (user_file::move_into_place(tmpl, dest, replace) != 0) return fail(AppError::from_errno(errno));
  if (flush == Flush::File) return {};
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(AppError::from_errno(errno));
  const bool synced = ::fsync(dir) == 0;
  const int err = errno;
  ::close(dir);
  if (!synced) return fail(AppError::from_errno(err));
  return {};
}

}  // namespace

}  // namespace tz::atomic_file
