#include "services/mcp_host/export_target.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "shared/user_file.hpp"

namespace tz::mcp {

namespace fs = std::filesystem;

namespace {

AppError taken(const std::string& dest) {
  return AppError::invalid_input(fmt::format("目标文件已存在: {}", dest));
}

fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A name of this process alone: pid, a counter and the clock.
fs::path temp_beside(const fs::path& dest) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return folder_of(dest) / fmt::format(".{}.{}-{}-{:x}.tz-export", dest.filename().string(), ::getpid(),
                                       counter.fetch_add(1), static_cast<unsigned long long>(now));
}

// The canonical form of a folder, without a trailing separator ("a/b/.." comes out as "a/").
fs::path canonical_folder(const fs::path& p, std::error_code& ec) {
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves `from` to `to` only while `to` is free.
Status move_without_replacing(const fs::path& from, const fs::path& to, const std::string& dest) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // File systems without the flag: a hard link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) return fail(taken(dest));
  return fail(AppError::from_errno(err, to.string()));
}

}  // namespace

bool is_protected_data_file(const fs::path& dest, const fs::path& data_dir) {
  static const char* const kNames[] = {"app.db",     "app.db-wal",   "app.db-shm",
                                       "master.key", "mcp-rpc.json", "app.db-journal"};
  const std::string name = dest.filename().string();
  bool listed = false;
  for (const char* n : kNames) listed = listed || name == n;
  if (!listed) return false;
  std::error_code ec1, ec2;
  const fs::path here = canonical_folder(folder_of(dest), ec1);
  const fs::path data = canonical_folder(data_dir, ec2);
  if (ec1 || ec2) return true;  // unsure: refuse rather than risk the program's own files
  return here == data;
}

Status export_without_replacing(const std::string& dest, const fs::path& data_dir,
                                const std::function<Status(const std::string& temp)>& write) {
  if (auto ok = user_file::check_path(dest); !ok) return ok;
  const fs::path target(dest);
  if (target.filename().empty() || is_protected_data_file(target, data_dir))
    return fail(AppError::invalid_input("非法的导出路径"));
  if (name_taken(target)) return fail(taken(dest));
  const fs::path temp = temp_beside(target);
  Status written = write(temp.string());
  if (written) written = move_without_replacing(temp, target, dest);
  if (!written) {
    std::error_code ec;
    fs::remove(temp, ec);
  }
  return written;
}

}  // namespace tz::mcp
