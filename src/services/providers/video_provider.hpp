// The image-to-video provider client: six families of remote task protocols (content tasks, the relay,
// SiliconFlow, Zhipu, DashScope, MiniMax), each with a submit that creates a task from a first frame and a
// prompt and a status query that asks once how the task stands. Waiting, storing and the task rows are the
// media jobs' business (services/media/video_tasks). Every failure is a Custom error with one Chinese text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_client.hpp"
#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {

struct VideoGenRequest {
  std::string prompt;
  std::string first_frame;  // a data URL
  std::string last_frame;   // a data URL, or "" for none
  std::string ratio;        // "9:16"
  std::string resolution;   // "720p"
  std::uint32_t duration = 5;
};

// Empty prompt and frames, ratio "9:16", resolution "720p", 5 seconds.
VideoGenRequest default_video_request();

struct VideoProviderConfig {
  std::string endpoint;  // as stored
  std::string model;
  std::string api_key;
  http::Client http;  // connect 15 s, 240 s for each whole request
};

enum class VideoFamily { MiniMax, DashScope, Zhipu, SiliconFlow, NewApi, ContentTasks };
const char* video_family_name(VideoFamily family);

// The endpoint holds "siliconflow" (any letter case).
bool is_siliconflow_provider(std::string_view endpoint);
// The provider's extra is a JSON object whose "video_api" is "newapi", or the endpoint names the relay.
bool is_newapi_video_relay(std::string_view endpoint, std::string_view extra);
// Whether the family behind the endpoint takes a last frame (not the relay, SiliconFlow or DashScope).
bool supports_first_last_frame(std::string_view endpoint, std::string_view extra);
// MiniMax, DashScope, Zhipu by the endpoint's words, then SiliconFlow, then the relay, else content tasks.
VideoFamily choose_video_family(std::string_view endpoint, std::string_view extra);

// One answer of a status query.
struct VideoRunning {};
struct VideoSucceeded {
  std::string url;
};
struct VideoFailed {
  std::string message;
};
using VideoPollStatus = std::variant<VideoRunning, VideoSucceeded, VideoFailed>;

// `stop` (may be empty) abandons a request in flight: the call then fails Cancelled.
Result<std::string> submit_video(VideoFamily family, const VideoProviderConfig& config,
                                 const VideoGenRequest& request, const StopCheck& stop = {});
Result<VideoPollStatus> query_video(VideoFamily family, const VideoProviderConfig& config,
                                    std::string_view task_id, const StopCheck& stop = {});

// The families one by one (the same as above with the family fixed).
Result<std::string> submit_content_task_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                              const StopCheck& stop = {});
Result<VideoPollStatus> query_content_task_video(const VideoProviderConfig& c, std::string_view task_id,
                                                 const StopCheck& stop = {});
Result<std::string> submit_newapi_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                        const StopCheck& stop = {});
Result<VideoPollStatus> query_newapi_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                const StopCheck& stop = {});
Result<std::string> submit_siliconflow_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                             const StopCheck& stop = {});
Result<VideoPollStatus> query_siliconflow_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                     const StopCheck& stop = {});
Result<std::string> submit_zhipu_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                       const StopCheck& stop = {});
Result<VideoPollStatus> query_zhipu_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                               const StopCheck& stop = {});
Result<std::string> submit_dashscope_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                           const StopCheck& stop = {});
Result<VideoPollStatus> query_dashscope_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                   const StopCheck& stop = {});
Result<std::string> submit_minimax_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                         const StopCheck& stop = {});
Result<VideoPollStatus> query_minimax_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                 const StopCheck& stop = {});

// The text stored and shown for a provider's refusal: advice for a face or a safety refusal, with the
// provider's text cut to 300 characters.
std::string explain_video_error(std::string_view error);

// Connect 15 s, 120 s for the whole transfer; http and https only, also after redirects.
http::Client build_download_http_client();
// The most a clip may weigh.
inline constexpr std::uint64_t kMaxClipBytes = std::uint64_t{512} << 20;

// Why a clip download did not end with the file. `lasting` marks what asking again will not mend: a clip
// over the size cap, an answer of 4xx (but 408 and 429), an address that is not http or https and a refused
// redirect; the task then fails instead of being fetched again at the next start.
struct ClipDownloadError {
  AppError error;
  bool lasting = false;
};

// Fetches the finished clip without credentials, streaming it into a temporary file beside `dest` that
// replaces `dest` once whole; at most kMaxClipBytes; `stop` ends it within a fraction of a second
// (AppError::Cancelled). Texts: "视频文件过大（超过 512 MB），已放弃下载", "下载视频 HTTP {}",
// "下载视频超时（120 秒内未完成）: {}", "下载视频失败: {}" (`max_bytes` is for tests).
std::expected<void, ClipDownloadError> download_video_file(std::string_view url, const std::filesystem::path& dest,
                                                           const StopCheck& stop = {},
                                                           std::uint64_t max_bytes = kMaxClipBytes);

// A provider's task id that can stand as one segment of an address: not empty, "." or "..".
bool usable_task_id(std::string_view id);

// The relay's first frame: a data URL whose picture is over 350 KiB comes back as a JPEG data URL that fits
// 1280, 1024, 768 or 512 pixels (the first whose JPEG is at most 400 KiB, 512 whatever its size); anything
// that is not a base64 picture here, or one of more than 50 million pixels, goes out unchanged.
std::string recompress_first_frame(const std::string& data_url);

// ---- the wire, exposed for tests ----

// What a failed clip exchange means: its text, and whether asking again could mend it.
ClipDownloadError describe_clip_download_failure(const http::Error& e);

std::string content_tasks_url(std::string_view endpoint);
std::string newapi_generations_url(std::string_view endpoint);
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
FrameSize newapi_frame_size(std::string_view resolution, std::string_view ratio);

std::string content_task_submit_body(const std::string& model, const VideoGenRequest& r);
std::string newapi_submit_body(const std::string& model, const VideoGenRequest& r);
std::string siliconflow_submit_body(const std::string& model, const VideoGenRequest& r);
std::string zhipu_submit_body(const std::string& model, const VideoGenRequest& r);
std::string dashscope_video_submit_body(const std::string& model, const VideoGenRequest& r);
std::string minimax_submit_body(const std::string& model, const VideoGenRequest& r);

// The refusal text of a relay submit answered `status` with `body`.
std::string explain_newapi_refusal(int status, std::string_view body);

// Answer readers: the task id of a submit answer, the status of a status answer (the MiniMax status answer
// gives the file id to ask for on success). A Custom error with the family's text on a bad answer.
Result<std::string> read_content_task_submit(std::string_view body);
Result<VideoPollStatus> read_content_task_status(std::string_view body);
Result<std::string> read_newapi_submit(std::string_view body);
Result<VideoPollStatus> read_newapi_status(std::string_view body);
Result<std::string> read_siliconflow_submit(std::string_view body);
Result<VideoPollStatus> read_siliconflow_status(std::string_view body);
Result<std::string> read_zhipu_submit(std::string_view body);
Result<VideoPollStatus> read_zhipu_status(std::string_view body);
Result<std::string> read_dashscope_submit(std::string_view body);
Result<VideoPollStatus> read_dashscope_status(std::string_view body);
Result<std::string> read_minimax_submit(std::string_view body);
// Running, Failed, or Succeeded carrying the file id (not yet an address).
Result<VideoPollStatus> read_minimax_status(std::string_view body);
Result<std::string> read_minimax_file(std::string_view body);

}  // namespace tz
