#include "shared/own_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "shared/user_file.hpp"

namespace tz::own_files {

namespace fs = std::filesystem;

namespace {

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::vector<fs::path>& registry() {
  static std::vector<fs::path> folders;
  return folders;
}

std::vector<fs::path> registered() {
  std::lock_guard lock(registry_lock());
  return registry();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a regular file of `folder` (not below it) has the identity of `st`.
bool folder_holds(const fs::path& folder, const struct stat& st) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    struct stat entry {};
    if (::fstatat(::dirfd(dir), e->d_name, &entry, 0) == 0 && S_ISREG(entry.st_mode) &&
        same_file(entry, st)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The device of a mount point of the system's virtual files, when it is a file system of its own.
std::optional<dev_t> own_device(const char* mount) {
  struct stat root {};
  struct stat here {};
  if (::stat("/", &root) != 0 || ::stat(mount, &here) != 0) return std::nullopt;
  if (here.st_dev == root.st_dev) return std::nullopt;
  return here.st_dev;
}

bool is_virtual(int fd, const struct stat& st) {
  struct statfs fsinfo {};
  if (::fstatfs(fd, &fsinfo) == 0) {
    switch (static_cast<unsigned long>(fsinfo.f_type)) {
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case DEVPTS_SUPER_MAGIC:
      case DEBUGFS_MAGIC:
      case SECURITYFS_MAGIC:
      case CGROUP_SUPER_MAGIC:
      case CGROUP2_SUPER_MAGIC:
        return true;
      default:
        break;
    }
  }
  for (const char* mount : {"/proc", "/sys", "/dev"}) {
    if (auto dev = own_device(mount); dev && *dev == st.st_dev) return true;
  }
  // Where the descriptor really leads, after every link ("/dev/shm" is a file system of its own).
  char buf[4096];
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    const std::string_view real(buf, static_cast<std::size_t>(n));
    for (std::string_view top : {"/proc", "/sys", "/dev"}) {
      if (real == top || (real.starts_with(top) && real.size() > top.size() && real[top.size()] == '/'))
        return true;
    }
  }
  return false;
}

AppError illegal_export() {
  return AppError::invalid_input(std::string(kIllegalExportText));
}

// The program itself and the bridge beside it.
bool is_program_file(const struct stat& st) {
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) == 0 && same_file(exe, st)) return true;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  struct stat bridge {};
  return ::stat((self.parent_path() / "tessaly-comic-mcp").c_str(), &bridge) == 0 && same_file(bridge, st);
}

// Whether `folder` (after every link) is a registered data folder or lies inside one.
bool inside_data_folder(const fs::path& folder) {
  std::vector<struct stat> roots;
  for (const fs::path& dir : registered()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) roots.push_back(st);
  }
  if (roots.empty()) return false;
  std::error_code ec;
  // The existing part after every link, the rest as written ("data/logs/.." is the data folder even while
  // "logs" does not exist).
  fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      for (const struct stat& root : roots) {
        if (same_file(root, st)) return true;
      }
    }
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

}  // namespace

void register_data_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) abs = dir;
  std::lock_guard lock(registry_lock());
  auto& folders = registry();
  std::erase(folders, abs);
  folders.push_back(std::move(abs));
}

std::optional<fs::path> current_data_folder() {
  std::lock_guard lock(registry_lock());
  if (registry().empty()) return std::nullopt;
  return registry().back();
}

bool is_own_file(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  for (const fs::path& dir : registered()) {
    // Every file directly in the data folder is the program's own (the database, its journals, the key,
    // the endpoint file and their temporary names); media live in folders below it. So is every log.
    if (folder_holds(dir, st) || folder_holds(dir / "logs", st)) return true;
  }
  return false;
}

Status check_readable(int fd, const struct stat& st) {
  if (is_own_file(st)) return fail(AppError::invalid_input(std::string(kOwnFileText)));
  if (is_virtual(fd, st)) return fail(AppError::invalid_input(std::string(kVirtualFileText)));
  return {};
}

Status check_export_dest(const fs::path& dest) {
  if (auto ok = user_file::check_path(dest.native()); !ok) return ok;
  if (dest.empty()) return fail(illegal_export());
  struct stat st {};
  if (::stat(dest.c_str(), &st) == 0 && (is_own_file(st) || is_program_file(st)))
    return fail(illegal_export());
  fs::path folder = dest.parent_path();
  if (folder.empty()) folder = ".";
  if (inside_data_folder(folder)) return fail(illegal_export());
  return {};
}

}  // namespace tz::own_files
