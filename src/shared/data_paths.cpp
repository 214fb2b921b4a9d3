#include "shared/data_paths.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tz::data_paths {

namespace fs = std::filesystem;

namespace {

std::string home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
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

}  // namespace tz::data_paths
