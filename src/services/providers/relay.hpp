// The Orvanta relay: one endpoint and one key for chat, image, video and speech, kept as one provider per
// kind.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

struct AppState;

// The relay's base endpoint when the user gives none. Its host carries the relay word, so the providers a
// save creates with it are found again by the next save.
inline constexpr std::string_view kOrvantaDefaultEndpoint = "https://api.orvanta.ai/v1";
// A provider is a relay provider when its lowercased endpoint contains this word.
inline constexpr std::string_view kOrvantaWord = "orvanta";

struct OrvantaConfigInput {
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> chat_model;
  std::optional<std::string> image_model;
  std::optional<std::string> video_model;
  std::optional<std::string> tts_model;
};

std::expected<OrvantaConfigInput, std::string> read_orvanta_config_input(const nlohmann::ordered_json& v);

bool is_orvanta_endpoint(std::string_view endpoint);

// Whether a relay endpoint is an address the client can call: "http://" or "https://" and a host.
bool is_http_endpoint(std::string_view endpoint);

struct ApiProvider;
// The relay's provider of `kind` ("chat", "image", "video", "tts") in `providers`: the first row of that kind
// that bears the relay's name for it, else the first whose endpoint holds the relay word; none for another
// kind.
const ApiProvider* find_relay_provider(const std::vector<ApiProvider>& providers, std::string_view kind);

// Creates or updates the relay provider of each kind (found by find_relay_provider, so saving again never
// adds rows) and makes it the only enabled provider of its kind. INVALID_INPUT when the endpoint is not an
// http(s) URL, before anything changes.
Status save_orvanta_config(AppState& state, const OrvantaConfigInput& input);

// The relay's models sorted by what they make, each list in the relay's order (no sorting, duplicates kept).
struct OrvantaModels {
  std::vector<std::string> chat;
  std::vector<std::string> image;
  std::vector<std::string> video;
  std::vector<std::string> tts;

  bool operator==(const OrvantaModels&) const = default;
};
void to_json(nlohmann::ordered_json& j, const OrvantaModels& m);

// The most of a model list read and parsed; a real list is a few hundred entries.
inline constexpr std::size_t kMaxModelListBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxModelListValues = 2'000'000;

// Sorts the models of a list answer ({"data": [{"id", "supported_endpoint_types"}...]}); an answer without a
// "data" list gives four empty lists. INTERNAL "模型列表解析失败: {}" when the body is not JSON.
Result<OrvantaModels> read_orvanta_models(std::string_view body);

// {base}/models with one "/": the base is `endpoint` trimmed when given and not blank, else the relay's
// default.
std::string orvanta_models_url(const std::optional<std::string>& endpoint);

// GET orvanta_models_url(endpoint) with the trimmed key; the base is `endpoint` when given and not blank,
// else the relay's default. The key never appears in an error text.
Result<OrvantaModels> fetch_orvanta_models(std::string_view api_key,
                                           const std::optional<std::string>& endpoint);

}  // namespace tz
