/*
 * Locates the application's data folder from the environment, creates private folders, and
 * converts stored path text to file paths and back. check_relative and to_relative judge a path by
 * its spelling alone, while would_lie_inside and resolve_media ask the file system where symbolic
 * links lead. resolve_media chains both: an absolute path is made relative, its spelling and first
 * folder are checked, and then canonical paths are compared with is_below. No result is cached, so
 * an answer describes the disk only at the moment of the call.
 */
#include "shared/data_paths.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <iterator>
#include <vector>

#include "shared/utf8.hpp"

namespace tz::data_paths {

namespace fs = std::filesystem;

namespace {

std::string home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit, hence the 16384 fallback. pw_dir points
  // into buf, so the home must be copied into the returned string before buf is destroyed.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_media_folder(std::string_view name) {
  for (std::string_view f : kMediaFolders) {
    if (name == f) return true;
  }
  return false;
}

// Whether `p` lies strictly inside `dir` (both lexically normal).
bool is_below(const fs::path& p, const fs::path& dir) {
  // Whole components are compared, so /data/app2/x is not below /data/app although the text begins
  // the same way.
  auto d = dir.begin(), x = p.begin();
  for (; d != dir.end(); ++d, ++x) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (x == p.end() || *x != *d) return false;
  }
  // Something must remain after dir is used up. For "/a/" against "/a" only the empty component
  // after the separator is left, which is the folder itself, so the answer is false.
  return x != p.end() && !x->empty();
}

// The first component of a relative path ("/" is the only separator on this system).
std::string_view first_component(std::string_view rel) {
  return rel.substr(0, rel.find('/'));
}

}  // namespace

Result<fs::path> resolve_user_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    home = home_from_user_database();
  }
  if (home.empty()) return fail(AppError::custom("无法确定用户数据目录"));
  return fs::path(home) / ".local" / "share";
}

Result<fs::path> resolve_data_dir() {
  auto base = resolve_user_data_dir();
  if (!base) return fail(base.error());
  return *base / std::string(kAppIdentifier);
}

Status create_private_folders(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    // The path grows one component at a time (a, a/b, a/b/c), so a parent exists before its child
    // is made.
    current /= part;
    if (::mkdir(current.c_str(), S_IRWXU) == 0) {
      // The mode of a new folder is narrowed by the umask only; make it exactly owner-only.
      if (::chmod(current.c_str(), S_IRWXU) != 0) return fail(AppError::from_errno(errno, current.string()));
    } else if (errno != EEXIST) {
      return fail(AppError::from_errno(errno, current.string()));
    }
  }
  // EEXIST in the loop does not tell a folder from a plain file, so the end of the path is
  // examined here. stat follows links, which lets a link to a folder pass. An empty dir skips the
  // loop and fails here with ENOENT.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(AppError::from_errno(errno, dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(AppError::from_errno(ENOTDIR, dir.string()));
  return {};
}

Status check_relative(std::string_view rel) {
  if (rel.empty()) return fail(AppError::invalid_input("存储路径为空"));
  if (rel.find('\0') != std::string_view::npos) return fail(AppError::invalid_input("存储路径包含空字符"));
  // Drive-letter forms ("C:\x") are absolute where such paths come from.
  const bool drive = rel.size() >= 2 && rel[1] == ':' &&
                     ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'));
  if (is_separator(rel[0]) || drive) {
    return fail(AppError::invalid_input(fmt::format("存储路径不能是绝对路径: {}", rel)));
  }
  std::size_t start = 0;
  // Only a whole component equal to ".." is refused: "a/../b" fails at its second part, while
  // "a..b" passes. With "a/" the last round has start equal to the size, where substr still gives
  // an empty part.
  while (start <= rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !is_separator(rel[end])) ++end;
    if (rel.substr(start, end - start) == "..") {
      return fail(AppError::invalid_input(fmt::format("存储路径不能包含 \"..\": {}", rel)));
    }
    start = end + 1;
  }
  return {};
}

Result<fs::path> resolve(const fs::path& data_dir, std::string_view rel) {
  if (auto ok = check_relative(rel); !ok) return fail(ok.error());
  return data_dir / fs::path(std::string(rel));
}

Result<std::string> to_relative(const fs::path& data_dir, const fs::path& path) {
  const fs::path base = data_dir.lexically_normal();
  const fs::path full = (path.is_absolute() ? path : data_dir / path).lexically_normal();
  const fs::path rel = full.lexically_relative(base);
  const std::string text = rel.generic_string();
  // With base /d, "/d/a/../b" becomes "b" and passes, while "/e/f" becomes "../e/f" and is
  // refused. An empty rel means the two paths have no relative form, and "." is the data folder
  // itself.
  bool outside = rel.empty() || text == "." || rel.is_absolute();
  for (const auto& part : rel) {
    if (part == "..") outside = true;
  }
  if (outside) {
    return fail(AppError::invalid_input(fmt::format("路径不在数据目录内: {}", path.string())));
  }
  // A trailing separator names the folder, not a file in it.
  if (!text.empty() && text.back() == '/') return text.substr(0, text.size() - 1);
  return text;
}

bool lies_inside(const fs::path& data_dir, const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && would_lie_inside(data_dir, path);
}

bool would_lie_inside(const fs::path& data_dir, const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a missing tail, so a folder can be judged before it is made. A
  // failure to resolve either side gives the same false as lying outside.
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path real_data = fs::weakly_canonical(data_dir, ec);
  if (ec) return false;
  return real == real_data || is_below(real, real_data);
}

Result<fs::path> resolve_media(const fs::path& data_dir, std::string_view stored) {
  auto refused = [&] {
    return fail(AppError::invalid_input(
        fmt::format("存储路径不在数据目录的媒体文件夹内: {}", utf8::to_valid_lossy(stored))));
  };
  if (stored.find('\0') != std::string_view::npos) return refused();
  std::string rel(stored);
  if (!rel.empty() && rel.front() == '/') {
    auto inside = to_relative(data_dir, fs::path(rel));
    if (!inside) return refused();
    rel = std::move(*inside);
  }
  if (!check_relative(rel)) return refused();
  const std::string folder(first_component(rel));
  // Equal sizes mean the text had no "/" after the folder name: "materials" alone is refused,
  // "materials/a.png" goes on.
  if (!is_media_folder(folder) || folder.size() == rel.size()) return refused();

  std::error_code ec;
  const fs::path file = fs::canonical(data_dir / rel, ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  const fs::path real_folder = fs::canonical(data_dir / folder, ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  // A link inside the folder may not lead out of it (to app.db or master.key, say).
  if (!is_below(file, real_folder)) return refused();
  // The media folder itself may be a link (media kept on another disk), but not one that makes a private
  // file of the data folder look like media.
  const fs::path real_data = fs::canonical(data_dir, ec);
  // Suppose materials links to the data folder's own logs: the file is below real_folder, yet its
  // path inside the data folder starts with "logs" and is refused. If materials links to another
  // disk, the file is not below real_data and this test does not apply.
  if (!ec && is_below(file, real_data)) {
    const fs::path inside = file.lexically_relative(real_data);
    if (inside.empty() || !is_media_folder(inside.begin()->native())) return refused();
  }
  return file;
}

}  // namespace tz::data_paths
