// Where ffmpeg comes from: the copy downloaded into the data folder ("bundled"), else the one on PATH
// ("system"); and fetching a copy when neither is there. The probe keeps no cache, so a copy added or
// removed between calls is seen at the next call; a job's provisioning does not start the PATH copy again
// while it is the same unchanged file that answered before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace ffmpeg {

struct FfmpegStatus {
  bool installed = false;
  std::string path;    // "" when nothing was found
  std::string source;  // "bundled", "system" or "none"
};
void to_json(nlohmann::ordered_json& j, const FfmpegStatus& s);

// data_dir/bin/ffmpeg. Touches no file.
std::filesystem::path bundled_ffmpeg_path(const std::filesystem::path& data_dir);

// (path text, source): a regular file at the download location (links followed; never started), else
// ("ffmpeg", "system") when `ffmpeg -version` on PATH exits 0.
std::optional<std::pair<std::string, std::string>> probe_ffmpeg(const std::filesystem::path& data_dir);
FfmpegStatus get_ffmpeg_status(const std::filesystem::path& data_dir);

inline constexpr const char* kProgressEvent = "ffmpeg://download-progress";

// The payload of "ffmpeg://download-progress".
struct FfmpegProgress {
  std::string phase;
  std::string message;
};
// {phase, message}
void to_json(nlohmann::ordered_json& j, const FfmpegProgress& p);

// "ffmpeg://download-progress" with {phase, message}.
void emit_ffmpeg_progress(AppHandle& handle, std::string_view phase, std::string_view message);

inline constexpr const char* kDownloadUrlKey = "ffmpeg_download_url";
// The SHA-256 (hex) the downloaded archive must have. Downloaded code is run, so nothing unverified is
// installed: a URL of the user's needs its digest here.
inline constexpr const char* kDownloadSha256Key = "ffmpeg_download_sha256";

// What a user without ffmpeg is told when no download is offered (no digest configured): the package that
// brings it.
inline constexpr const char* kInstallHint =
    "未找到 ffmpeg：请先安装系统的 ffmpeg 软件包（Debian/Ubuntu：sudo apt install ffmpeg），装好后重试";

// The bounds of one download.
struct DownloadLimits {
  std::size_t max_body = std::size_t{256} << 20;        // the archive as received
  std::uint64_t max_file = std::uint64_t{512} << 20;    // the extracted program
  std::uint64_t max_unpacked = std::uint64_t{2} << 30;  // everything decoded while looking for it
};

// A program text for run_ffmpeg: the probe's answer, or after a download the download location. The
// download is offered only when a digest is configured (the build's, or ffmpeg_download_sha256); otherwise
// the answer is kInstallHint. One download runs at a time; a caller that waited for another's download
// takes its result.
Result<std::string> ensure_ffmpeg_binary(db::Database& db, const std::filesystem::path& data_dir,
                                         AppHandle& handle, const DownloadLimits& limits = {});

}  // namespace ffmpeg
}  // namespace tz
