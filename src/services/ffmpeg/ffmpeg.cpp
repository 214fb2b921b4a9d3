/*
 * Finds an ffmpeg program to run and, when there is none, installs one. ensure_ffmpeg_binary
 * probes the data folder and then the search path; if both fail it takes the process-wide download
 * lock, probes again and calls download. That function settles address and digest, fetches the
 * archive into memory, compares its hash, and streams the wanted entry through TargetWriter, which
 * renames it into place. The probes share one remembered program identity under its own mutex, and
 * progress goes out as events through the app handle.
 */
#include "services/ffmpeg/ffmpeg.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "database/config_store.hpp"
#include "platform/archive_read.hpp"
#include "platform/child_process.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/http_error_text.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

#ifndef TZ_FFMPEG_DOWNLOAD_URL
#define TZ_FFMPEG_DOWNLOAD_URL ""
#endif
#ifndef TZ_FFMPEG_DOWNLOAD_SHA256
#define TZ_FFMPEG_DOWNLOAD_SHA256 ""
#endif

namespace tz::ffmpeg {

namespace {

using OJson = nlohmann::ordered_json;

// The built-in download and its digest are build settings; they travel together.
constexpr const char* kDefaultUrl = TZ_FFMPEG_DOWNLOAD_URL;
constexpr const char* kDefaultSha256 = TZ_FFMPEG_DOWNLOAD_SHA256;

std::string path_text(const std::filesystem::path& p) {
  return utf8::to_valid_lossy(p.native());
}

// A setting's value when it is present and not blank.
std::optional<std::string> setting(db::Database& db, const char* key) {
  // A failed read counts the same as a missing value. The value comes back untrimmed, which is why
  // the digest is trimmed where it is used.
  auto v = load_config_value(db, key);
  if (!v || !*v || utf8::trim(**v).empty()) return std::nullopt;
  return **v;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

// Downloaded code is run: it comes over https only, also after redirects. Plain http is spoken to this
// machine alone (a local mirror, the tests).
bool allowed_url(std::string_view url) {
  auto origin = http::url_origin(url);
  if (!origin) return true;  // the request itself refuses what does not parse
  return origin->scheme == "https" || (origin->scheme == "http" && is_loopback_host(origin->host));
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string last_component(std::string name) {
  // Archives may store either separator: both dir/bin/ffmpeg and dir\bin\ffmpeg give ffmpeg. The
  // caller compares exactly, so ffmpeg.exe is no match.
  for (char& c : name)
    if (c == '\\') c = '/';
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The extracted program is written under a temporary name beside the target and renamed into place once it
// is whole and on disk: the probe takes any regular file at the target as ffmpeg, so a half-written one
// must never be there.
class TargetWriter {
 public:
  explicit TargetWriter(std::filesystem::path target) : target_(std::move(target)) {}
  ~TargetWriter() { discard(); }

  bool write(std::string_view piece) {
    // The temporary file is opened at the first piece, so an archive without a matching entry
    // creates nothing on disk.
    if (fd_ < 0 && !open()) return false;
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = AppError::from_errno(errno);
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Status commit() {
    if (fd_ < 0 && !open()) return fail(*error_);
    // mkostemp creates the file for its owner alone and not executable, so the mode is set here.
    // The data is synced before the rename, otherwise a crash could leave the final name pointing
    // at incomplete content.
    if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) return fail(AppError::from_errno(errno));
    const int fd = fd_;
    // The descriptor is given up before the close is checked, so a failed close is not followed by
    // a second one in the destructor.
    fd_ = -1;
    if (::close(fd) != 0) return fail(AppError::from_errno(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(AppError::from_errno(errno));
    // An empty temp_ tells discard that nothing is left to unlink; on the failures above it still
    // names the file, and the destructor removes it.
    temp_.clear();
    // Syncing the folder puts the rename itself on disk. The program is in place by now, so a
    // failure here does not fail the commit.
    const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

  const std::optional<AppError>& error() const { return error_; }

 private:
  bool open() {
    std::error_code ec;
    std::filesystem::create_directories(target_.parent_path(), ec);
    if (ec) {
      error_ = AppError::io(ec.message(), ec.value());
      return false;
    }
    // The temporary file lies in the target's own folder because rename replaces a file atomically
    // only within one file system.
    std::string tmpl = (target_.parent_path() / ".ffmpeg.download-XXXXXX").native();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error_ = AppError::from_errno(errno);
      return false;
    }
    temp_ = tmpl;
    return true;
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  std::optional<AppError> error_;
};

std::mutex& download_mutex() {
  static std::mutex m;
  return m;
}

Result<std::string> download(db::Database& db, const std::filesystem::path& data_dir, AppHandle& handle,
                             const DownloadLimits& limits) {
  // The digest setting wins whichever address is used. The built-in digest serves only the
  // built-in address, so a user's own address without the setting stops at the second check below.
  const auto user_url = setting(db, kDownloadUrlKey);
  const std::string url = user_url ? *user_url : std::string(kDefaultUrl);
  std::string digest;
  if (auto s = setting(db, kDownloadSha256Key))
    digest = std::string(utf8::trim(*s));
  else if (!user_url)
    digest = kDefaultSha256;
  // Nothing unverified is installed: without a digest there is no download to offer, only the system's
  // package. A user who chose a mirror is told the setting it still needs.
  if (digest.empty() && !user_url) return fail(AppError::custom(kInstallHint));
  if (digest.empty())
    return fail(AppError::custom(
        fmt::format("下载 ffmpeg 需要先在 设置 配置 {}（下载包的 SHA-256 校验值），未校验的程序不会被安装",
                    kDownloadSha256Key)));
  if (!is_sha256_hex(digest))
    return fail(AppError::custom(fmt::format("{} 应为 64 位十六进制的 SHA-256 校验值", kDownloadSha256Key)));
  digest = ascii::lower(digest);
  if (!allowed_url(url))
    return fail(AppError::custom(
        fmt::format("ffmpeg 下载地址必须使用 https（http 仅限本机回环地址）: {}", http::redact_url(url))));

  emit_ffmpeg_progress(handle, "downloading", "正在下载 ffmpeg（首次较慢，约 40-160MB）…");
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(120);
  options.max_body = limits.max_body;
  std::string refused_redirect;
  // refused_redirect is filled from inside send and lets the error branch below name the refused
  // address, in redacted form, before the more general messages are considered.
  options.allow_redirect = [&](std::string_view target) {
    if (allowed_url(target)) return true;
    refused_redirect = http::redact_url(target);
    return false;
  };
  const http::Client client(options);
  auto resp = client.send(http::get(url));
  if (!resp) {
    if (!refused_redirect.empty())
      return fail(AppError::custom(fmt::format(
          "下载 ffmpeg 失败: 重定向到的地址不是 https（http 仅限本机回环地址）: {}", refused_redirect)));
    if (resp.error().status)
      return fail(AppError::custom(fmt::format("读取 ffmpeg 下载内容失败: {}", resp.error().text)));
    return fail(AppError::custom(fmt::format("下载 ffmpeg 失败: {}", describe_http_error(resp.error()))));
  }
  if (!resp->success()) {
    emit_ffmpeg_progress(handle, "failed", fmt::format("下载 ffmpeg HTTP {}", resp->status));
    return fail(AppError::custom(
        fmt::format("下载 ffmpeg HTTP {}（可在 设置 配置 ffmpeg_download_url 换镜像）", resp->status)));
  }
  // The whole body is hashed before any of it is unpacked, so an archive that differs from the
  // digest never reaches the unpacker.
  const std::string actual = crypto::sha256_hex(resp->body);
  if (actual != digest)
    return fail(AppError::custom(
        fmt::format("ffmpeg 下载包的 SHA-256 校验不符（期望 {}，实际 {}），未安装", digest, actual)));

  emit_ffmpeg_progress(handle, "extracting", "正在解压 ffmpeg…");
  // Only the end of the address decides the format: anything not ending in .tar.xz, even because
  // of a trailing query, is read as a zip.
  const bool tar_xz = url.ends_with(".tar.xz");
  // The literal is split because the 7 would otherwise be read as part of the hex escape, and the
  // length 6 is given because the last byte is a NUL.
  if (tar_xz && !std::string_view(resp->body)
                     .starts_with(std::string_view("\xFD"
                                                   "7zXZ\0",
                                                   6)))
    return fail(AppError::custom("解压 ffmpeg xz 失败: 不是 xz 数据（文件头不符）"));

  const auto target = bundled_ffmpeg_path(data_dir);
  TargetWriter writer(target);
  bool oversize = false;
  std::uint64_t written = 0;
  // Accepts a regular entry named ffmpeg in any folder. One that declares too large a size is
  // still accepted with oversize set, so that the walk ends in the sink with the size message
  // instead of going on to a later entry.
  auto pick = [&](const archive_read::EntryInfo& e) {
    if (tar_xz) {
      if (!e.regular) return false;
    } else if (e.path.ends_with('/') || e.path.ends_with('\\') || e.symlink || !e.regular) {
      return false;
    }
    if (last_component(e.path) != "ffmpeg") return false;
    if (e.size && *e.size > limits.max_file) oversize = true;
    return true;
  };
  auto sink = [&](std::string_view piece) {
    // written never exceeds max_file, so the subtraction cannot wrap. With a limit of 512 MiB and
    // 500 MiB written, a 13 MiB piece is refused and a 12 MiB piece still fits.
    if (oversize || piece.size() > limits.max_file - written) {
      oversize = true;
      return false;
    }
    written += piece.size();
    return writer.write(piece);
  };
  archive_read::Limits walk_limits;
  walk_limits.max_unpacked = limits.max_unpacked;
  auto walked = archive_read::extract_first(
      resp->body, tar_xz ? archive_read::Kind::TarXz : archive_read::Kind::Zip, pick, sink, walk_limits);
  if (!walked) {
    const auto& f = walked.error();
    switch (f.stage) {
      case archive_read::Stage::Open:
        return fail(
            AppError::custom((tar_xz ? "读取 ffmpeg tar 失败: " : "解析 ffmpeg 压缩包失败: ") + f.text));
      case archive_read::Stage::Header:
        return fail(AppError::custom((tar_xz ? "读取 tar 条目失败: " : "读取压缩包条目失败: ") + f.text));
      case archive_read::Stage::Data:
        return fail(AppError::io(f.text));
      case archive_read::Stage::Limit:
        return fail(AppError::custom(
            fmt::format("ffmpeg 压缩包解压后超过 {} MiB 上限，未安装", limits.max_unpacked >> 20)));
      case archive_read::Stage::Sink:
        if (oversize)
          return fail(AppError::custom(
              fmt::format("ffmpeg 可执行文件超过 {} MiB 上限，未安装", limits.max_file >> 20)));
        return fail(writer.error() ? *writer.error() : AppError::io("write failed"));
    }
  }
  if (!*walked) {
    emit_ffmpeg_progress(handle, "failed", "压缩包内未找到 ffmpeg 可执行文件");
    return fail(AppError::custom("ffmpeg 压缩包内未找到可执行文件"));
  }
  // Still needed after a successful walk: an entry whose declared size is too large sets the flag
  // in pick, and if no piece follows, the sink never gets to refuse it.
  if (oversize)
    return fail(
        AppError::custom(fmt::format("ffmpeg 可执行文件超过 {} MiB 上限，未安装", limits.max_file >> 20)));
  if (auto c = writer.commit(); !c) return fail(c.error());
  emit_ffmpeg_progress(handle, "done", "ffmpeg 已就绪");
  return path_text(target);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FfmpegStatus& s) {
  j = OJson::object();
  j["installed"] = s.installed;
  j["path"] = s.path;
  j["source"] = s.source;
}

std::filesystem::path bundled_ffmpeg_path(const std::filesystem::path& data_dir) {
  return data_dir / "bin" / "ffmpeg";
}

namespace {

// The search-path ffmpeg that last answered "-version" in this process, as the file it resolved to: a film
// or clip job finds that same, unchanged file again with one status query instead of starting it (a start
// costs seconds on a busy machine, before every job). Replaced, moved or removed, it is asked again.
struct AnsweredFfmpeg {
  std::mutex mutex;
  std::optional<std::string> identity;
};
AnsweredFfmpeg& answered_ffmpeg() {
  static AnsweredFfmpeg a;
  return a;
}

std::optional<std::pair<std::string, std::string>> probe(const std::filesystem::path& data_dir,
                                                         bool trust_answered) {
  const auto bundled = bundled_ffmpeg_path(data_dir);
  struct stat st {};
  if (::stat(bundled.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return std::pair{path_text(bundled), "bundled"};
  const std::pair<std::string, std::string> system{"ffmpeg", "system"};
  auto& answered = answered_ffmpeg();
  const auto before = process::program_identity("ffmpeg");
  // Job provisioning passes trust_answered as true. A status query passes false and starts the
  // search-path program whenever it gets here, yet its answer refreshes what later jobs rely on.
  if (trust_answered && before) {
    std::lock_guard lock(answered.mutex);
    if (answered.identity == before) return system;
  }
  process::Options options;
  options.time_limit = std::chrono::seconds(30);  // a program of that name that never answers is none
  // No lock is held while the program runs, so callers arriving at the same time may each start
  // one.
  auto run = process::run("ffmpeg", {"-version"}, options);
  const bool ok = run && run->success();
  {
    std::lock_guard lock(answered.mutex);
    // Only a file that stayed the same through its run is remembered.
    answered.identity = ok && before == process::program_identity("ffmpeg") ? before : std::nullopt;
  }
  if (ok) return system;
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> probe_ffmpeg(const std::filesystem::path& data_dir) {
  return probe(data_dir, false);
}

FfmpegStatus get_ffmpeg_status(const std::filesystem::path& data_dir) {
  if (auto p = probe_ffmpeg(data_dir)) return {true, p->first, p->second};
  return {false, "", "none"};
}

void to_json(OJson& j, const FfmpegProgress& p) {
  j = OJson::object();
  j["phase"] = p.phase;
  j["message"] = p.message;
}

void emit_ffmpeg_progress(AppHandle& handle, std::string_view phase, std::string_view message) {
  handle.emit(kProgressEvent, OJson(FfmpegProgress{std::string(phase), std::string(message)}).dump());
}

Result<std::string> ensure_ffmpeg_binary(db::Database& db, const std::filesystem::path& data_dir,
                                         AppHandle& handle, const DownloadLimits& limits) {
  // This look happens outside the lock, so a caller with a usable ffmpeg does not wait for a
  // running download.
  if (auto p = probe(data_dir, true)) return p->first;
  // One download at a time; whoever waited looks again before fetching a second copy.
  std::lock_guard lock(download_mutex());
  if (auto p = probe(data_dir, true)) return p->first;
  // The lock is held until the download returns, so a waiting caller's second probe sees the
  // finished file.
  return download(db, data_dir, handle, limits);
}

}  // namespace tz::ffmpeg
