// The files of this machine that an outside client may have a tool read.
#include <fmt/format.h>

#include <filesystem>

#include "services/app_state.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/export_target.hpp"
#include "shared/data_paths.hpp"
#include "shared/utf8.hpp"

namespace tz::mcp {

namespace fs = std::filesystem;

namespace {

// Whether `p` lies strictly inside `dir` (both absolute and lexically normal); the path below it.
std::optional<fs::path> below(const fs::path& p, const fs::path& dir) {
  auto d = dir.begin(), x = p.begin();
  for (; d != dir.end(); ++d, ++x) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (x == p.end() || *x != *d) return std::nullopt;
  }
  if (x == p.end()) return std::nullopt;
  fs::path rest;
  for (; x != p.end(); ++x) rest /= *x;
  return rest;
}

fs::path real(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

}  // namespace

std::optional<ToolFailure> ToolCall::check_local_source(const std::string& path) const {
  if (path.find('\0') != std::string::npos) return std::nullopt;  // the tool's own opener refuses it
  std::error_code ec;
  const fs::path given = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  // Every link followed, as far as the path exists: a link in /tmp to ~/.ssh is the key it leads to.
  const fs::path file = real(given);
  auto refuse = [&](const char* why) {
    return ToolFailure{"denied", fmt::format("{}，已拒绝「{}」: {}", why, tool, utf8::to_valid_lossy(path))};
  };

  if (!state.data_dir.empty()) {
    const fs::path data = real(state.data_dir);
    if (file == data) return refuse("不能读取数据目录中媒体文件夹以外的文件");
    if (auto rel = below(file, data)) {
      auto media = data_paths::resolve_media(state.data_dir, rel->generic_string());
      if (!media && media.error().is(AppError::Kind::InvalidInput)) {
        return refuse("不能读取数据目录中媒体文件夹以外的文件");
      }
      return std::nullopt;  // a media file (or nothing: the tool reports it)
    }
  }
  for (const fs::path& home : home_folders()) {
    if (auto inside = below(file, home)) {
      for (const auto& part : *inside) {
        const std::string& name = part.native();
        if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
          return refuse("不能读取主目录下的隐藏文件或文件夹（其中有各客户端的配置与密钥）");
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace tz::mcp
