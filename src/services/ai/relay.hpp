// The Orvanta relay: one endpoint and one key for chat, image, video and speech, kept as one provider per
// kind.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Creates or updates the relay provider of each kind and makes it the only enabled provider of its kind.
Status save_orvanta_config(AppState& state, const OrvantaConfigInput& input);

}  // namespace tz
