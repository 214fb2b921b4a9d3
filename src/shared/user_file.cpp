/*
 * Reads and copies files through one guarded door: open() checks the name and the file behind it,
 * then hands out a File that owns the descriptor and carries the size cap. File::read_all and the
 * copies both read from the descriptor's current position, so a second call on the same File goes
 * on where the first stopped. The cap is tested again on the bytes actually read, not only on the
 * size at opening. A copy is written to a temporary name first and reaches its target only through
 * move_into_place.
 */
#include "shared/user_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

#include "shared/own_files.hpp"

namespace tz::user_file {

namespace {

AppError not_regular() {
  return AppError::io("不是普通文件（设备、管道或套接字无法作为文件读取）", EINVAL);
}

AppError too_large(std::uint64_t cap) {
  return AppError::io(fmt::format("文件过大（超过 {} 上限）", human_size(cap)), EFBIG);
}

}  // namespace

Status check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(AppError::io(std::string(kNulByteText), EINVAL));
  return {};
}

bool is_regular_file(const std::filesystem::path& path) {
  // Checked first because c_str() would end at the NUL byte and stat would look at a different
  // name.
  if (!check_path(path.native())) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The source keeps -1, so its destructor closes nothing and the descriptor has one owner.
File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_), cap_(o.cap_) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    cap_ = o.cap_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::release() {
  // After this the object holds -1 and the caller must close the descriptor.
  return std::exchange(fd_, -1);
}

Result<File> open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  if (auto ok = check_path(path.native()); !ok) return fail(ok.error());
  // The name is first resolved to a descriptor that only stands for the file: looking at it opens nothing,
  // and closing it drops no lock this process holds on the file (a second ordinary descriptor of the
  // database would take SQLite's locks with it when closed). A device is never opened either.
  const int path_fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (path_fd < 0) return fail(AppError::from_errno(errno));
  // Closes the O_PATH descriptor on every return below. It must stay open until the second open,
  // which goes through its /proc/self/fd name.
  struct PathFd {
    int fd;
    ~PathFd() { ::close(fd); }
  } held{path_fd};
  struct stat st {};
  if (::fstat(path_fd, &st) != 0) return fail(AppError::from_errno(errno));
  // The order decides the answer: a folder gets the system's own error, other special files the
  // regular-file text, and only regular files are compared with the program's own.
  if (S_ISDIR(st.st_mode)) return fail(AppError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular());
  if (auto ok = own_files::check_readable(path_fd, st); !ok) return fail(ok.error());
  // Opened through the descriptor, so it is the file just looked at, whatever the name points at now.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // O_NONBLOCK matters for the fallback by name, where a pipe put in the file's place would
  // otherwise block the call.
  int fd = ::open(fmt::format("/proc/self/fd/{}", path_fd).c_str(), flags);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), flags);  // no /proc: by name, checked below
  if (fd < 0) return fail(AppError::from_errno(errno));
  // The File takes the descriptor before the checks, so each failure below closes it.
  File file(fd, 0, max_bytes);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(AppError::from_errno(errno));
  // Only the same device and inode prove that the checks above were made on this file, since the
  // fallback resolves the name a second time.
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return fail(AppError::io("文件在打开时被替换", EAGAIN));
  }
  file.size_ = opened.st_size > 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;
  if (file.size_ > max_bytes) return fail(too_large(max_bytes));
  return file;
}

Result<std::string> File::read_all() {
  // Read straight into the result, its new room never zero-filled first; one byte more than the size so the
  // end shows without growing again.
  const std::uint64_t most = cap_ < std::numeric_limits<std::uint64_t>::max() ? cap_ + 1 : cap_;
  // At least 4096 bytes, at most one past the cap: a file of 10000 bytes gets 10001, and the read
  // that answers 0 ends the loop in the first round. Room for cap + 1 bytes lets an overlong file
  // show itself without reading more of it.
  std::size_t room = static_cast<std::size_t>(std::min(std::max<std::uint64_t>(size_ + 1, 4096), most));
  std::string bytes;
  std::size_t len = 0;
  int error = 0;
  for (;;) {
    bool full = false;
    // Growing keeps the bytes already read, and len carries over between rounds, so each round
    // goes on behind them. The lambda can only return a length; a read error leaves through the
    // captured variable.
    bytes.resize_and_overwrite(room, [&](char* p, std::size_t n) {
      while (len < n) {
        const ssize_t got = ::read(fd_, p + len, n - len);
        if (got < 0) {
          if (errno == EINTR) continue;
          error = errno;
          return len;
        }
        if (got == 0) return len;
        len += static_cast<std::size_t>(got);
      }
      full = true;
      return len;
    });
    if (error != 0) return fail(AppError::from_errno(error));
    if (len > cap_) return fail(too_large(cap_));
    // Room left over means that read met the end of the file.
    if (!full) break;
    room = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{room} * 2, most));
  }
  return bytes;
}

Status File::copy_to(const std::filesystem::path& target) {
  return copy_out(target, true);
}

Status File::copy_to_new(const std::filesystem::path& target) {
  return copy_out(target, false);
}

Status File::copy_out(const std::filesystem::path& target, bool replace) {
  if (auto ok = check_path(target.native()); !ok) return fail(ok.error());
  // Named after the target, so a copy left by a crash can be told by its name (see export_file.hpp).
  std::string tmpl =
      (target.parent_path() / ("." + target.filename().string().substr(0, 200) + ".XXXXXX")).string();
  // The temporary file sits in the target's folder because a rename cannot cross file systems.
  // Cutting the name to 200 bytes keeps the whole at 208 or fewer, under the usual limit of 255.
  // mkostemp writes the chosen letters into tmpl, which names the file from here on.
  const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) return fail(AppError::from_errno(errno));
  // The argument is built from errno before close and unlink run, so they cannot change the error
  // reported.
  auto abandon = [&](AppError e) -> Status {
    ::close(out);
    ::unlink(tmpl.c_str());
    return fail(std::move(e));
  };
  std::uint64_t copied = 0;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return abandon(AppError::from_errno(errno));
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    // Counts what this call has read, so a file that grows during the copy is still stopped at the
    // cap.
    if (copied > cap_) return abandon(too_large(cap_));
    if (!write_all(out, buf, static_cast<std::size_t>(got))) return abandon(AppError::from_errno(errno));
  }
  // mkostemp creates the file for its owner alone (0600).
  if (::fchmod(out, 0644) != 0) return abandon(AppError::from_errno(errno));
  // A close can report a write error that came late, so it is checked before the rename. abandon
  // is not used here, as it would close the descriptor twice.
  if (::close(out) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(AppError::from_errno(err));
  }
  if (move_into_place(tmpl, target, replace) != 0) return fail(AppError::from_errno(errno));
  return {};
}

int move_into_place(const std::string& tmp, const std::filesystem::path& target, bool replace) {
  int moved = replace ? ::rename(tmp.c_str(), target.c_str())
                      : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link also refuses an existing name.
    moved = ::link(tmp.c_str(), target.c_str());
  }
  const int err = errno;
  // After a link the file has two names and the temporary one must go. After a successful
  // no-replace rename the unlink finds nothing, and errno is put back so that the caller sees the
  // move's own error.
  if (moved != 0 || !replace) ::unlink(tmp.c_str());
  errno = err;
  return moved;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool write_all(int fd, std::initializer_list<std::string_view> pieces) {
  std::vector<iovec> parts;
  parts.reserve(pieces.size());
  for (std::string_view p : pieces) {
    // writev only reads the pieces; the cast is there because iovec has no const form. Empty
    // pieces are left out.
    if (!p.empty()) parts.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  std::size_t next = 0;
  while (next < parts.size()) {
    // One writev call takes at most IOV_MAX pieces; the rest go out in later rounds.
    const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
    const ssize_t w = ::writev(fd, parts.data() + next, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A partial write may end inside a piece: with pieces of 5, 10 and 3 bytes and 8 written, the
    // first is passed over and the second goes on at offset 3 with 7 bytes left.
    auto done = static_cast<std::size_t>(w);
    while (next < parts.size() && done >= parts[next].iov_len) done -= parts[next++].iov_len;
    if (next < parts.size()) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
      parts[next].iov_len -= done;
    }
  }
  return true;
}

Result<std::string> read_all(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open(path, max_bytes);
  if (!file) return fail(std::move(file.error()));
  return file->read_all();
}

std::string human_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} 字节", bytes);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The first division already yields KiB, which is unit 0. 1610612736 bytes go to 1572864, 1536
  // and 1.5, hence "1.5 GiB"; beyond TiB the number just grows.
  value /= 1024;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // Whole values are written without a decimal: "512 MiB", not "512.0 MiB".
  if (value == static_cast<double>(static_cast<std::uint64_t>(value))) {
    return fmt::format("{} {}", static_cast<std::uint64_t>(value), kUnits[unit]);
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace tz::user_file
