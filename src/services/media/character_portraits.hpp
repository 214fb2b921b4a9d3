// Character reference portraits: the still that fixes a character's look, sent with every shot the
// character appears in. Drawn by the image provider from the character's image prompt (asked of the AI when
// blank) or from its description, imported from a file, exported to one, or read for display. The file lives
// under character_refs in the data folder; the character row keeps its relative path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/providers/image_provider.hpp"
#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}
struct AppState;

// "无", "暂无", "未知", "待补充", "略", "-", "/", or a text of at most 8 characters holding "未详", "未描",
// "未填" or "待补" (after trimming). The empty text is not one.
bool is_placeholder_text(std::string_view text);

// Asks the chat provider for an image prompt when the character has none, from its description and traits,
// and stores the answer. An AI failure is only logged: the portrait then falls back to the description.
Status ensure_character_image_prompt(AppState& state, std::int64_t character_id);

// "【全片统一画风（务必遵守）】{style}\n\n{body}": the body is the character's image prompt, or its name and
// the non-placeholder parts of its description followed by "正面半身肖像，面部清晰自然".
Result<std::string> build_character_ref_prompt(db::Database& db, std::int64_t character_id);

// The prompt a portrait would be drawn from (may store an AI-made image prompt on the way).
Result<std::string> preview_character_ref_prompt(AppState& state, std::int64_t character_id);

// Draws a portrait (from `prompt_override` when not blank), writes it as
// character_refs/{characterId}_{stamp}.{ext} and points the character at it; answers that path. A failed
// provider call writes no file and changes no row.
Result<std::string> create_character_ref_image(AppState& state, const std::filesystem::path& data_dir,
                                               const std::string& stamp, std::int64_t character_id,
                                               const std::optional<std::string>& prompt_override,
                                               const std::optional<std::string>& model_override,
                                               const ImageCallControl& control = {});

// Copies a picture the user picked in as the character's portrait; answers the new relative path.
Result<std::string> import_character_ref_image(AppState& state, const std::filesystem::path& data_dir,
                                               const std::string& stamp, std::int64_t character_id,
                                               const std::string& src_path);
// Copies the character's portrait to a file the user picked (replacing one there).
Status export_character_ref_image(AppState& state, const std::filesystem::path& data_dir,
                                  std::int64_t character_id, const std::string& dest_path);
// The character's portrait as a data URL.
Result<std::string> read_character_ref_image(AppState& state, const std::filesystem::path& data_dir,
                                             std::int64_t character_id);

}  // namespace tz
