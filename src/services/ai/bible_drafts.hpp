// Story-bible drafts from the chat provider: a whole setting set extracted from text or invented from a
// premise, one character card, world-building entry or timeline event, and a character's image prompt.
// Nothing is stored; the writer keeps what they want through the ordinary story-bible commands.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/bible/bible_import.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

struct ExtractRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;
  std::string text;
  std::optional<std::vector<std::string>> kinds;
};

struct SettingGenRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;
  std::string premise;
  std::optional<std::string> genre;
  std::optional<std::vector<std::string>> kinds;
};

struct CharacterGenRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;
  std::string name;
  std::optional<std::string> hint;
};

struct WorldGenRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;
  std::string term;
  std::optional<std::string> hint;
};

struct TimelineGenRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;
  std::optional<std::string> label;
  std::optional<std::string> hint;
};

struct CharacterPromptRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::int64_t> project_id;  // read, not used
  std::string name;
  std::optional<std::string> appearance;
  std::optional<std::vector<std::string>> traits;
};

struct CharacterDraft {
  std::string role;
  std::string one_liner;
  std::string appearance;
  std::string personality;
  std::string relations;
  std::vector<std::string> traits;
  std::string notes;
};

std::expected<ExtractRequest, std::string> read_extract_request(const nlohmann::ordered_json& v);
std::expected<SettingGenRequest, std::string> read_setting_gen_request(const nlohmann::ordered_json& v);
std::expected<CharacterGenRequest, std::string> read_character_gen_request(const nlohmann::ordered_json& v);
std::expected<WorldGenRequest, std::string> read_world_gen_request(const nlohmann::ordered_json& v);
std::expected<TimelineGenRequest, std::string> read_timeline_gen_request(const nlohmann::ordered_json& v);
std::expected<CharacterPromptRequest, std::string> read_character_prompt_request(
    const nlohmann::ordered_json& v);
// Lenient, as the seeds are: any value becomes text, traits of any shape a list.
std::expected<CharacterDraft, std::string> read_character_draft(const nlohmann::ordered_json& v);
void to_json(nlohmann::ordered_json& j, const CharacterDraft& d);

inline constexpr std::size_t kExtractExcerptChars = 6000;

Result<SettingDraft> extract_settings(AppState& state, const ExtractRequest& request);
Result<SettingDraft> suggest_settings(AppState& state, const SettingGenRequest& request);
Result<CharacterDraft> draft_character_card(AppState& state, const CharacterGenRequest& request);
Result<WorldSeed> draft_worldbuilding_entry(AppState& state, const WorldGenRequest& request);
Result<TimelineSeed> draft_timeline_event(AppState& state, const TimelineGenRequest& request);
// The model's text trimmed (possibly empty); one request, no retry.
Result<std::string> generate_character_image_prompt(AppState& state, const CharacterPromptRequest& request);

}  // namespace tz
