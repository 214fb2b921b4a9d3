#include "services/project/project_media.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "database/project_store.hpp"
#include "platform/audio_tags.hpp"
#include "platform/image_codec.hpp"
#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "shared/data_paths.hpp"
#include "shared/log.hpp"
#include "shared/mime_types.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::project";

constexpr std::array<std::string_view, 4> kCoverExtensions = {"png", "jpg", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kBgmExtensions = {"mp3", "wav", "m4a", "aac", "flac", "ogg"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

// Lower-cased extension of the file name, without the dot; empty when there is none.
std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ascii::lower(ext);
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return std::string(buf, n);
}

// By the stored path's extension; the pictures a cover can be (PNG, JPEG, WebP, GIF), PNG when unknown.
std::string_view cover_mime(std::string_view stored) {
  const std::string_view type = mime::for_path(stored);
  return type.starts_with("image/") && type != "image/svg+xml" ? type : "image/png";
}

// The first bytes of a PNG, JPEG, WebP or GIF picture.
bool looks_like_image(std::string_view head) {
  return head.starts_with("\x89PNG\r\n\x1a\n") || head.starts_with("\xFF\xD8\xFF") ||
         (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") ||
         head.starts_with("GIF87a") || head.starts_with("GIF89a");
}

Result<std::string> read_head(const user_file::File& file, std::size_t n) {
  std::string head(n, '\0');
  for (;;) {
    const ssize_t got = ::pread(file.fd(), head.data(), n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(AppError::from_errno(errno));
    head.resize(static_cast<std::size_t>(got));
    return head;
  }
}

// Copies an opened file to {folder}/{id}_{stamp}.{ext} under the data folder, replacing a file of that
// name; answers the relative path.
Result<std::string> copy_in(user_file::File& src, const fs::path& data_dir, const char* folder,
                            std::int64_t project_id, const std::string& stamp, const std::string& ext) {
  const std::string rel = fmt::format("{}/{}_{}.{}", folder, project_id, stamp, ext);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  if (auto c = src.copy_to(target); !c) return fail(c.error());
  return rel;
}

// The cover's extension: png, jpg, jpeg or webp as named; anything else is stored under .png (the bytes are
// not inspected or converted).
std::string cover_extension(const fs::path& name) {
  std::string ext = extension_of(name);
  return one_of(ext, kCoverExtensions) ? ext : std::string("png");
}

Result<std::string> store_cover_copy(AppState& state, const fs::path& data_dir, std::int64_t project_id,
                                     const std::string& stamp, user_file::File& src, const fs::path& name) {
  // The copy reads from the file's current offset: every try starts at its beginning.
  auto rel = place_new_cover(data_dir, project_id, stamp, cover_extension(name), [&](const fs::path& target) {
    if (::lseek(src.fd(), 0, SEEK_SET) < 0) return Status(fail(AppError::from_errno(errno)));
    return src.copy_to_new(target);
  });
  if (!rel) return fail(rel.error());
  auto stored = store_project_cover_path(state.db, project_id, *rel);
  if (!stored) return fail(stored.error());
  // The work can go to the recycle bin while the file is copied; then nothing holds the path.
  if (!*stored) return fail(work_not_found(project_id));
  return rel;
}

}  // namespace

Result<std::string> place_new_cover(const fs::path& data_dir, std::int64_t project_id,
                                    const std::string& stamp, const std::string& ext,
                                    const std::function<Status(const fs::path&)>& write_new) {
  constexpr int kNameTries = 1000;
  std::error_code ec;
  fs::create_directories(data_dir / kProjectCoversDir, ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  for (int n = 1;; ++n) {
    const std::string rel = n == 1
                                ? fmt::format("{}/{}_{}.{}", kProjectCoversDir, project_id, stamp, ext)
                                : fmt::format("{}/{}_{}_{}.{}", kProjectCoversDir, project_id, stamp, n, ext);
    auto written = write_new(data_dir / rel);
    if (written) return rel;
    if (written.error().code() != EEXIST || n >= kNameTries) return fail(written.error());
  }
}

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
  if (auto ok = user_file::check_path(src_path); !ok) return fail(ok.error());
  if (!user_file::is_regular_file(src_path)) return fail(AppError::invalid_input("封面图文件不存在"));
  auto src = user_file::open(src_path, user_file::kPictureMaxBytes);
  if (!src) return fail(src.error());
  // Judged by the bytes, not the name: a file that is no picture would be stored and shown broken.
  if (auto fault = image_codec::chosen_picture_fault(src_path))
    return fail(AppError::invalid_input(fmt::format("封面图无法使用: {}", *fault)));
  return store_cover_copy(state, data_dir, project_id, stamp, *src, fs::path(src_path));
}

Result<std::string> import_named_cover(AppState& state, const fs::path& data_dir, std::int64_t project_id,
                                       const fs::path& base_dir, const std::string& cover) {
  const std::string stamp = local_stamp();
  const std::string shown = utf8::to_valid_lossy(cover);
  if (auto ok = user_file::check_path(cover); !ok) return fail(ok.error());
  const fs::path named(cover);
  const fs::path path = named.is_absolute() ? named : base_dir / named;
  if (!user_file::is_regular_file(path)) {
    return fail(AppError::invalid_input(fmt::format("封面图文件不存在: {}", shown)));
  }
  // The data folder holds the key, the database and the logs: nothing there is a novel's picture.
  if (data_paths::lies_inside(data_dir, path)) {
    return fail(AppError::invalid_input(fmt::format("封面图不能取自数据目录: {}", shown)));
  }
  auto src = user_file::open(path, user_file::kPictureMaxBytes);
  if (!src) return fail(src.error());
  auto head = read_head(*src, 12);
  if (!head) return fail(head.error());
  if (!looks_like_image(*head)) {
    return fail(AppError::invalid_input(fmt::format("封面图不是 PNG、JPEG、WebP 或 GIF 图片: {}", shown)));
  }
  if (auto fault = image_codec::file_header_fault(path))
    return fail(AppError::invalid_input(fmt::format("封面图无法使用: {}: {}", shown, *fault)));
  return store_cover_copy(state, data_dir, project_id, stamp, *src, named);
}

Result<std::string> import_project_bgm(AppState& state, const fs::path& data_dir, std::int64_t project_id,
                                       const std::string& src_path) {
  const std::string stamp = local_stamp();
  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  if (!*project) return fail(work_not_found(project_id));
  if (auto ok = user_file::check_path(src_path); !ok) return fail(ok.error());
  if (!user_file::is_regular_file(src_path)) return fail(AppError::invalid_input("背景音乐文件不存在"));
  const std::string ext = extension_of(fs::path(src_path));
  if (!one_of(ext, kBgmExtensions)) {
    return fail(AppError::invalid_input("不支持的音频格式（支持 mp3/wav/m4a/aac/flac/ogg）"));
  }
  auto src = user_file::open(src_path, user_file::kMediaMaxBytes);
  if (!src) return fail(src.error());
  // Judged by the bytes, not the name: a file that is no audio would be stored and break the film later.
  if (!audio_tags::readable_audio(src_path)) {
    return fail(
        AppError::invalid_input("背景音乐文件读不出音频，请选择真正的 mp3/wav/m4a/aac/flac/ogg 音乐文件"));
  }
  auto rel = copy_in(*src, data_dir, kProjectBgmDir, project_id, stamp, ext);
  if (!rel) return fail(rel.error());
  auto stored = store_project_bgm_path(state.db, project_id, *rel);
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
  // Stored paths come from imports, packages and MCP clients too: only media files are ever answered.
  auto file = data_paths::resolve_media(data_dir, *stored);
  if (!file) {
    if (file.error().is(AppError::Kind::InvalidInput)) {
      log_warn(kLogTarget, fmt::format("作品 {} 的封面未读取: {}", project_id, file.error().text()));
    }
    return fail(file.error());
  }
  auto bytes = user_file::read_all(*file, user_file::kPictureMaxBytes);
  if (!bytes) return fail(bytes.error());
  return fmt::format("data:{};base64,{}", cover_mime(*stored), base64::encode(*bytes));
}

}  // namespace tz
