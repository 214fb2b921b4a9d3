// The chat model's casting of a character's voice from the catalogue of the current speech provider.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"
#include "services/providers/voice_catalog.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr float kVoiceTemperature = 0.2f;
inline constexpr std::uint32_t kVoiceMaxTokens = 20;

// [system, user]: the casting instructions with the catalogue and, when `taken` is not empty, the note on the
// voices other characters hold; the character's fields in the user message.
std::vector<ChatMessage> voice_recommendation_prompt(std::string_view name, std::string_view role,
                                                     std::string_view one_liner, std::string_view appearance,
                                                     std::string_view personality,
                                                     const std::vector<std::string>& traits,
                                                     const std::vector<VoiceOption>& catalogue,
                                                     const std::vector<std::string>& taken);

// The catalogue voice an answer names: the first entry in catalogue order whose id occurs in the answer,
// ASCII letters compared lower-cased; the first entry when none occurs. `catalogue` must not be empty.
const VoiceOption& match_catalog_voice(std::string_view answer, const std::vector<VoiceOption>& catalogue);
// A pick another character holds (ASCII case folded) gives way to the first free voice of the same gender in
// catalogue order; the pick stays when every such voice is held.
std::string steer_from_taken(const std::string& pick, const std::vector<VoiceOption>& catalogue,
                             const std::vector<std::string>& taken);

// A character still being edited, sent whole with the request. Only provider_id may be null.
struct VoiceDraftRequest {
  std::optional<std::int64_t> provider_id;
  std::string name;
  std::string role;
  std::string one_liner;
  std::string appearance;
  std::string personality;
  std::vector<std::string> traits;
};
std::expected<VoiceDraftRequest, std::string> read_voice_draft_request(const nlohmann::ordered_json& v);

// The voice the chat model casts for a draft character (no voices count as taken), or nothing when the
// speech provider has no catalogue: then no chat provider is needed at all.
Result<std::optional<std::string>> recommend_voice_for_draft(AppState& state,
                                                             const VoiceDraftRequest& request);

// The voice the chat model casts for a stored character, steered away from voices other characters of the
// work hold. Stores nothing.
Result<std::string> recommend_voice_for_character(AppState& state, std::int64_t character_id);

}  // namespace tz
