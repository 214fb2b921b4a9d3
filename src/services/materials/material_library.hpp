// The material library: the user's own stock clips and pictures, copied into "materials" and described by a
// row each, and the fill of a material work's chapter with the best matching items.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/material_store.hpp"
#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace materials {

// Copies the file to materials/mat_{17-digit stamp of `now`}.{ext} and adds its row, which it answers. An
// existing library file is never replaced: a name already taken gets the next free stamp.
Result<MaterialLibraryItem> material_add(db::Database& db, const std::filesystem::path& data_dir,
                                         const std::string& src_path,
                                         std::chrono::system_clock::time_point now);

// The tokens of a prompt: CJK runs cut into adjacent pairs (a lone character by itself), words of two or
// more letters or digits lower-cased; sorted by bytes without duplicates.
std::vector<std::string> shot_match_tokens(std::string_view prompt);

// The class of an item from its title, keywords and tags by the keyword table (图表, 文字卡, 课件, 板书,
// 录屏, 示意), or its own visual kind when that is set; empty when nothing fits.
std::string item_visual_kind(const MaterialLibraryItem& item);

// What the matching compares, built once per library item and once per shot.
struct MatchRecord {
  std::string text;  // title, keywords, tags, description and visual kind, lower-cased
  std::string kind;  // item_visual_kind
  std::string file_path;
};
std::vector<MatchRecord> build_match_records(const std::vector<MaterialLibraryItem>& items);

struct ShotQuery {
  std::string kind_text;            // the shot's visual kind, or the 【…】 head of its image prompt
  std::vector<std::string> tokens;  // of the rest of the prompt
  std::string shot_type;            // trimmed, lower-cased
};
ShotQuery shot_query(std::string_view visual_kind, std::string_view image_prompt, std::string_view shot_type);

struct MatchChoice {
  std::size_t record = 0;  // index into the records
  bool low_confidence = false;
};
// The records with, for each token asked about so far, which of them hold it: a chapter's shots share most of
// their words, so a word is looked for in the library once per chapter and not once per shot.
class MatchIndex {
 public:
  explicit MatchIndex(const std::vector<MatchRecord>& records) : records_(records) {}
  const std::vector<MatchRecord>& records() const { return records_; }
  // One flag per record: whether its text holds `token`.
  const std::vector<char>& holders(const std::string& token);

 private:
  const std::vector<MatchRecord>& records_;
  std::unordered_map<std::string, std::vector<char>> holders_;
};

// The best record for the shot: items of its kind first (score + 100), items of another kind only when no
// other candidate exists; on equal scores the earlier (newer) item. Nothing when no item has a hit.
std::optional<MatchChoice> best_material(const ShotQuery& shot, MatchIndex& index);
std::optional<MatchChoice> best_material(const ShotQuery& shot, const std::vector<MatchRecord>& records);

struct MaterialFillResult {
  std::uint64_t total = 0;
  std::uint64_t filled = 0;
  std::uint64_t already = 0;
  std::vector<std::int64_t> low_confidence;
  std::vector<std::int64_t> unmatched;
};
void to_json(nlohmann::ordered_json& j, const MaterialFillResult& r);

// Fills every shot of a material work's chapter that has no finished video with the best library item, as a
// done video task. InvalidInput for a chapter without shots or a work that is not a material work.
Result<MaterialFillResult> material_fill_chapter(db::Database& db, std::int64_t chapter_id);

}  // namespace materials
}  // namespace tz
