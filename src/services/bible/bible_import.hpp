// A story-bible draft (proposed characters, world-building entries and timeline events) and its import into
// a work.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

struct AppState;

struct CharacterSeed {
  std::string name;
  std::string role;
  std::string one_liner;
  std::string appearance;
  std::string personality;
  std::string relations;
  std::vector<std::string> traits;
  std::string notes;
};

struct WorldSeed {
  std::string category;
  std::string term;
  std::string description;
};

struct TimelineSeed {
  std::string time_label;
  std::string event;
};

struct SettingDraft {
  std::vector<CharacterSeed> characters;
  std::vector<WorldSeed> worldbuilding;
  std::vector<TimelineSeed> timeline;
};

struct BibleImportResult {
  std::int64_t characters = 0;
  std::int64_t worldbuilding = 0;
  std::int64_t timeline = 0;
};

// Lenient seed readers: each seed is an object or an array of its fields in order; every field may be
// missing, and text fields accept any JSON value (its display text). The three lists themselves must be
// arrays. The draft is an object or an array of at most the three lists.
std::expected<CharacterSeed, std::string> read_character_seed(const nlohmann::ordered_json& v);
std::expected<WorldSeed, std::string> read_world_seed(const nlohmann::ordered_json& v);
std::expected<TimelineSeed, std::string> read_timeline_seed(const nlohmann::ordered_json& v);
std::expected<SettingDraft, std::string> read_setting_draft(const nlohmann::ordered_json& v);

void to_json(nlohmann::ordered_json& j, const CharacterSeed& s);
void to_json(nlohmann::ordered_json& j, const WorldSeed& s);
void to_json(nlohmann::ordered_json& j, const TimelineSeed& s);
void to_json(nlohmann::ordered_json& j, const SettingDraft& d);
void to_json(nlohmann::ordered_json& j, const BibleImportResult& r);

// Stores every seed with a non-blank name, term or event through the ordinary creators, in draft order.
// The first failure ends the import; rows created before it remain.
Result<BibleImportResult> add_bible_from_draft(AppState& state, std::int64_t project_id,
                                               const SettingDraft& draft);

}  // namespace tz
