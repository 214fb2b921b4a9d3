#include "services/project/project_media.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "shared/data_paths.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kCoverExtensions = {"png", "jpg", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kBgmExtensions = {"mp3", "wav", "m4a", "aac", "flac", "ogg"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Lower-cased extension of the file name, without the dot; empty when there is none.
std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ascii_lower(std::move(ext));
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return std::string(buf, n);
}

// From the text after the last dot of the stored path.
const char* cover_mime(std::string_view stored) {
  const std::size_t dot = stored.rfind('.');
  const std::string ext =
      dot == std::string_view::npos ? std::string() : ascii_lower(std::string(stored.substr(dot + 1)));
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "image/png";
}

Result<std::string> read_whole_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(AppError::from_errno(errno));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return fail(AppError::from_errno(err));
  return out;
}

AppError io_error(const std::error_code& ec) {
  return AppError::from_errno(ec.value());
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// Creates the folder and copies the source over any file of the same name.
Status copy_into(const fs::path& src, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(io_error(ec));
  fs::copy_file(src, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

}  // namespace

Result<fs::path> resolve_app_data_dir(const AppHandle& handle) {
  auto dir = handle.data_dir();
  if (dir) return std::move(*dir);
  if (dir.error().is(AppError::Kind::Custom)) return fail(std::move(dir.error()));
  return fail(AppError::custom(dir.error().display()));
}

Result<std::string> import_project_cover(AppState& state, const fs::path& data_dir, std::int64_t project_id,
                                         const std::string& src_path) {
  const std::string stamp = local_stamp();
  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  if (!*project) return fail(work_not_found(project_id));
  if (!is_regular_file(src_path)) return fail(AppError::invalid_input("封面图文件不存在"));
  // Unknown image types are stored under .png; the bytes are not inspected or converted.
  std::string ext = extension_of(fs::path(src_path));
  if (!one_of(ext, kCoverExtensions)) ext = "png";
  const std::string rel = fmt::format("{}/{}_{}.{}", kProjectCoversDir, project_id, stamp, ext);
  if (auto c = copy_into(src_path, data_dir / rel); !c) return fail(c.error());
  auto stored = store_project_cover_path(state.db, project_id, rel);
  if (!stored) return fail(stored.error());
  // The work can go to the recycle bin while the file is copied; then nothing holds the path.
  if (!*stored) return fail(work_not_found(project_id));
  return rel;
}

Result<std::string> import_project_bgm(AppState& state, const fs::path& data_dir, std::int64_t project_id,
                                       const std::string& src_path) {
  const std::string stamp = local_stamp();
  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  if (!*project) return fail(work_not_found(project_id));
  if (!is_regular_file(src_path)) return fail(AppError::invalid_input("背景音乐文件不存在"));
  const std::string ext = extension_of(fs::path(src_path));
  if (!one_of(ext, kBgmExtensions)) {
    return fail(AppError::invalid_input("不支持的音频格式（支持 mp3/wav/m4a/aac/flac/ogg）"));
  }
  const std::string rel = fmt::format("{}/{}_{}.{}", kProjectBgmDir, project_id, stamp, ext);
  if (auto c = copy_into(src_path, data_dir / rel); !c) return fail(c.error());
  auto stored = store_project_bgm_path(state.db, project_id, rel);
  if (!stored) return fail(stored.error());
  // The work can go to the recycle bin while the file is copied; then nothing holds the path.
  if (!*stored) return fail(work_not_found(project_id));
  return rel;
}

Result<std::string> read_project_cover(AppState& state, const fs::path& data_dir, std::int64_t project_id) {
  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  if (!*project) return fail(work_not_found(project_id));
  const std::optional<std::string>& stored = (*project)->cover_path;
  if (!stored || utf8::is_blank(*stored)) return fail(AppError::invalid_input("该作品还没有封面"));
  // Stored paths come from imports and packages too: never follow one out of the data folder.
  auto file = data_paths::resolve(data_dir, *stored);
  if (!file) return fail(file.error());
  auto bytes = read_whole_file(*file);
  if (!bytes) return fail(bytes.error());
  return fmt::format("data:{};base64,{}", cover_mime(*stored), base64::encode(*bytes));
}

}  // namespace tz
