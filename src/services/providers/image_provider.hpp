// The image provider client: one text prompt (with optional reference pictures) becomes one still image. Two
// protocols, chosen by the endpoint: the DashScope asynchronous text-to-image task (submit, poll, download)
// and the OpenAI-compatible images/generations call (the picture inline as base64 or as an address to
// download). Every failure is a Custom error with one Chinese text that says what went wrong and, where the
// answer allows it, what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"
#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {

struct ImageProviderConfig {
  std::string endpoint;  // as stored
  std::string model;     // the caller's override, else the provider's model
  std::string api_key;
};

struct ImageClient {
  bool is_dashscope = false;  // the endpoint holds "dashscope" in any letter case
  ImageProviderConfig config;
  http::Client http;  // connect 15 s, 360 s for each whole request
};

struct ImageOptions {
  std::optional<std::int64_t> seed;
  std::string prompt;
  std::string negative_prompt;  // sent only when not empty
  std::string size;             // "{width}x{height}"
  // Data URLs, in the order they are sent (OpenAI-compatible calls only).
  std::vector<std::string> ref_images;
};

struct GeneratedImage {
  std::string bytes;
  std::string ext;  // "png", "jpg" or "webp"
  std::optional<std::int64_t> seed;
};

// How one call waits and stops: the stop check abandons a request in flight and ends a wait at once (the
// call then fails Cancelled); the clock times the poll and retry pauses (nullptr: media_clock()).
struct ImageCallControl {
  StopCheck stop;
  Clock* clock = nullptr;
};

// No seed, empty prompts, size "720x1280", no reference images.
ImageOptions default_image_options();
ImageClient build_image_client(ImageProviderConfig config);

Result<GeneratedImage> text_to_image(const ImageClient& client, const ImageOptions& options,
                                     const ImageCallControl& control = {});

// Downloads a finished picture (no credentials, two attempts one second apart): its bytes and extension.
Result<std::pair<std::string, std::string>> download_image_result(const http::Client& http,
                                                                  std::string_view url,
                                                                  std::string_view label,
                                                                  const ImageCallControl& control = {});

// Fails when the bytes do not look like a picture (empty, under 1024 bytes, or no known signature).
Status sniff_image_type(std::string_view bytes, std::string_view label);

// ---- the wire, exposed for tests ----

// The images/generations body: model, prompt, [negative_prompt], image_size, batch_size, [seed], [image].
std::string openai_image_request_body(const std::string& model, const ImageOptions& options);
// The DashScope submit body, keys in ascending byte order at every level.
std::string dashscope_submit_body(const std::string& model, const ImageOptions& options);
// "{endpoint}/images/generations", or the endpoint itself when it already ends so (trailing "/" dropped).
std::string openai_images_url(std::string_view endpoint);

struct ImageItem {
  std::optional<std::string> b64_json;
  std::optional<std::string> url;
};
struct ImageResponse {
  std::vector<ImageItem> data;
  std::vector<ImageItem> images;
  std::optional<std::int64_t> seed;
};
struct DashImageOutput {
  std::optional<std::string> task_id;
  std::optional<std::string> task_status;
  std::vector<std::optional<std::string>> result_urls;
  std::optional<std::string> message;
};
struct DashImageResponse {
  DashImageOutput output;
  std::optional<std::string> message;
};
// Lenient readers: every field may be absent or null; unknown keys are ignored; a value of the wrong type
// or text that is not JSON is the reader's message.
std::expected<ImageResponse, std::string> read_image_response(std::string_view text);
std::expected<DashImageResponse, std::string> read_dash_image_response(std::string_view text);

// The message for a refused OpenAI-compatible call (status, answer text, the model asked for).
std::string explain_image_refusal(int status, std::string_view text, std::string_view model);
// The extension of a download: by the address's path (png, jpeg/jpg, webp), else by the Content-Type, else
// "png".
std::string image_download_extension(std::string_view url, std::string_view content_type);

}  // namespace tz
