// Characters of the story bible: the record, its input and the operations on the character table.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct Character {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string name;
  std::string role;
  std::string one_liner;
  std::string appearance;
  std::string personality;
  std::string relations;
  std::vector<std::string> traits;
  std::string notes;
  std::optional<std::string> ref_image_path;
  std::optional<std::string> seed;
  std::optional<std::string> lora_tag;
  std::string image_prompt;
  std::string voice_id;
  std::string voice_style;
  std::string created_at;
  std::string updated_at;
};

struct CharacterInput {
  std::int64_t project_id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> one_liner;
  std::optional<std::string> appearance;
  std::optional<std::string> personality;
  std::optional<std::string> relations;
  std::optional<std::vector<std::string>> traits;
  std::optional<std::string> notes;
};

void to_json(nlohmann::ordered_json& j, const Character& c);
std::expected<CharacterInput, std::string> read_character_input(const nlohmann::ordered_json& v);
// A stored record read back (package manifests): the three optional texts may be absent or null and
// voice_style may be absent; every other key is required.
std::expected<Character, std::string> read_character(const nlohmann::ordered_json& v);

AppError character_not_found(std::int64_t id);  // "角色 '{}' 不存在"

Result<std::optional<Character>> load_character(db::Database& db, std::int64_t id);
// Live characters of a work in creation order.
Result<std::vector<Character>> load_characters(db::Database& db, std::int64_t project_id);

// Inserts without checks (the package import stores records as they were).
Result<std::int64_t> insert_character(db::Database& db, const CharacterInput& input);
// Refuses a blank name, then inserts.
Result<std::int64_t> add_character(db::Database& db, const CharacterInput& input);
// Replaces the nine editable fields of a live character; the work never changes.
Status update_character_fields(db::Database& db, std::int64_t id, const CharacterInput& input);
Status soft_delete_character(db::Database& db, std::int64_t id);

// Single-column writers: true when a live row was changed.
Result<bool> store_character_ref_image_path(db::Database& db, std::int64_t id,
                                            const std::optional<std::string>& path);
Result<bool> store_character_image_prompt(db::Database& db, std::int64_t id, const std::string& text);
Result<bool> store_character_voice_id(db::Database& db, std::int64_t id, const std::string& text);
Result<bool> store_character_voice_style(db::Database& db, std::int64_t id, const std::string& text);

// The checked forms: no live row is NotFound.
Status assign_character_image_prompt(db::Database& db, std::int64_t id, const std::string& text);
Status assign_character_voice(db::Database& db, std::int64_t id, const std::string& text);
Status assign_character_voice_style(db::Database& db, std::int64_t id, const std::string& text);
// Empties the portrait path; the file itself stays on disk.
Status clear_character_ref_image(db::Database& db, std::int64_t id);

}  // namespace tz
