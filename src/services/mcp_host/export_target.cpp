/*
 * Screens an export destination before anything is written, then hands the write on. Home folders
 * and the destination are each taken as spelled and with links followed, and every pairing is
 * compared. The first refusal ends the call, so `write` never runs for a refused path.
 */
#include "services/mcp_host/export_target.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "shared/export_file.hpp"
#include "shared/user_file.hpp"

namespace tz::mcp {

namespace fs = std::filesystem;

namespace {}  // namespace

std::vector<fs::path> home_folders() {
  std::vector<fs::path> out;
  auto add = [&](const char* p) {
    // An unset or relative HOME adds nothing; the account entry below still counts.
    if (!p || p[0] != '/') return;
    std::error_code ec;
    const fs::path lexical = fs::path(p).lexically_normal();
    out.push_back(lexical);
    const fs::path real = fs::weakly_canonical(lexical, ec);
    if (!ec && real != lexical) out.push_back(real);
  };
  add(std::getenv("HOME"));
  if (const passwd* pw = ::getpwuid(::getuid())) add(pw->pw_dir);
  return out;
}

namespace {

// The first component of `p` below `home`, when `p` lies below it.
std::optional<std::string> first_below(const fs::path& p, const fs::path& home) {
  // Compared by component, not as text: with home /home/ann, /home/ann/.ssh/id gives .ssh, while
  // /home/annex/x differs at the third component and gives nothing.
  auto it = p.begin();
  for (const auto& part : home) {
    if (part.empty()) continue;  // a trailing separator
    if (it == p.end() || *it != part) return std::nullopt;
    ++it;
  }
  if (it == p.end()) return std::nullopt;
  return it->string();
}

}  // namespace

Status check_client_dest(const std::string& dest) {
  if (auto ok = user_file::check_path(dest); !ok) return ok;
  const fs::path target(dest);
  if (!target.is_absolute()) return fail(AppError::invalid_input("导出路径必须是绝对路径"));
  std::error_code ec;
  // Normalizing folds the dots first, so /home/ann/docs/../.ssh/id is tested as /home/ann/.ssh/id.
  std::vector<fs::path> forms = {target.lexically_normal()};
  // Where the path really leads once the links of its existing folders are followed.
  const fs::path real = fs::weakly_canonical(target, ec);
  if (!ec) forms.push_back(real);
  for (const fs::path& home : home_folders()) {
    for (const fs::path& p : forms) {
      auto first = first_below(p, home);
      // Only the component directly below the home folder decides: /home/ann/.config/x is refused,
      // /home/ann/docs/.x is not.
      if (first && first->starts_with('.')) {
        return fail(AppError::invalid_input("不能导出到主目录下的隐藏文件或隐藏目录"));
      }
    }
  }
  return {};
}

Status export_without_replacing(const std::string& dest,
                                const std::function<Status(const std::string& temp)>& write) {
  if (auto ok = check_client_dest(dest); !ok) return ok;
  return export_file::write(fs::path(dest), export_file::Existing::Keep,
                            [&](const fs::path& temp) { return write(temp.string()); });
}

}  // namespace tz::mcp
