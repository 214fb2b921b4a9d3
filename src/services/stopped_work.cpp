#include "services/stopped_work.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

#include "database/stopped_task_store.hpp"
#include "services/io/package_import.hpp"
#include "shared/log.hpp"

namespace tz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::startup";

// Folders that only ever hold the work of one running job.
constexpr const char* kWorkFolders[] = {"film_work", "video_long_work"};
// Folders of stored media, where a join's list ("*.concat.txt") or a hidden temporary copy can be left.
constexpr const char* kMediaFolders[] = {"storyboard_videos", "storyboard_films", "storyboard_images",
                                         "storyboard_audios", "character_refs",   "project_covers",
                                         "materials",         "imported_media"};

bool is_leftover_file(const std::string& name) {
  if (name.ends_with(".concat.txt") || name == ".project") return true;
  // Every copy and write into these folders goes through a temporary name first: "." + the file's name +
  // "." + six random letters or digits.
  if (name.size() < 9 || name.front() != '.') return false;
  const auto dot = name.rfind('.');
  if (dot == 0 || name.size() - dot - 1 != 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; });
}

std::size_t remove_leftover_files(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // An import's staging folder is the import clean-up's to judge.
      if (name.starts_with(".import-")) it.disable_recursion_pending();
      continue;
    }
    if (is_leftover_file(name) && (it->is_regular_file(ec) || it->is_symlink(ec)))
      found.push_back(it->path());
  }
  for (const auto& p : found) removed += ::unlink(p.c_str()) == 0;
  return removed;
}

}  // namespace

void clear_stopped_work(db::Database& db, const fs::path& data_dir) {
  const std::size_t imports = io::finish_interrupted_imports(db, data_dir);
  std::size_t removed = 0;
  for (const char* folder : kWorkFolders) {
    std::error_code ec;
    const auto n = fs::remove_all(data_dir / folder, ec);
    if (!ec && n != static_cast<std::uintmax_t>(-1)) removed += n;
  }
  for (const char* folder : kMediaFolders) removed += remove_leftover_files(data_dir / folder);
  const std::string text(kStoppedTaskText);
  if (auto r = fail_running_film_tasks(db, text); !r)
    log_warn(kLogTarget, fmt::format("启动清理：成片任务状态更新失败: {}", r.error().display()));
  if (auto r = fail_unfinished_image_and_tts_tasks(db, text); !r)
    log_warn(kLogTarget, fmt::format("启动清理：出图/配音任务状态更新失败: {}", r.error().display()));
  if (imports > 0 || removed > 0)
    log_info(kLogTarget, fmt::format("启动清理：未完成的导入 {} 个，残留文件 {} 个", imports, removed));
}

}  // namespace tz
