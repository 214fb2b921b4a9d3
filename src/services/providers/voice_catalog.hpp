// The voice catalogues of the speech providers: the voices offered for the current speech provider, and the
// family a voice id belongs to.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The catalogue of the speech provider chosen for the kind "tts", by its model: "volcano"/"volc" the Volcano
// voices, "glm" the GLM voices, an empty model (also no provider) or "cosyvoice"/"fish" the CosyVoice
// voices, any other model none.
Result<std::vector<VoiceOption>> tts_voice_catalog(db::Database& db);

// Whether `id` is a voice of the GLM catalogue (exact comparison) / of the CosyVoice catalogue (ASCII letters
// compared lower-cased): the speech client falls back when a voice of the other family reaches it.
bool is_glm_voice_id(std::string_view id);
bool is_cosyvoice_voice_id(std::string_view id);

// The voice quality of a catalogue voice (exact id), told to the chat model when it casts; nullptr for a
// voice without one.
const char* voice_profile(std::string_view id);

}  // namespace tz
