// The voice catalogues of the speech providers, and the chat model's casting of a character's voice from the
// catalogue of the current speech provider.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;
namespace db {
class Database;
}

struct VoiceOption {
  std::string id;
  std::string label;
  std::string gender;  // "male" or "female"

  bool operator==(const VoiceOption&) const = default;
};
void to_json(nlohmann::ordered_json& j, const VoiceOption& v);

// The voice id that leaves the choice to the AI at dubbing time; never a voice anyone holds.
inline constexpr std::string_view kAiVoiceMarker = "__ai__";
inline constexpr float kVoiceTemperature = 0.2f;
inline constexpr std::uint32_t kVoiceMaxTokens = 20;

// The catalogue of the speech provider chosen for the kind "tts", by its model: "volcano"/"volc" the Volcano
// voices, "glm" the GLM voices, an empty model (also no provider) or "cosyvoice"/"fish" the CosyVoice
// voices, any other model none.
Result<std::vector<VoiceOption>> tts_voice_catalog(db::Database& db);

// Whether `id` is a voice of the GLM catalogue (exact comparison) / of the CosyVoice catalogue (ASCII letters
// compared lower-cased): the speech client falls back when a voice of the other family reaches it.
bool is_glm_voice_id(std::string_view id);
bool is_cosyvoice_voice_id(std::string_view id);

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
