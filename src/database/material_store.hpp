// The material library's rows: the user's own clips and pictures copied into "materials", and every
// statement on the material_library table.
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

struct MaterialLibraryItem {
  std::int64_t id = 0;
  std::string file_path;
  std::string kind;  // "video" or "image"
  std::string visual_kind;
  std::string source;
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::string keywords;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  std::string created_at;
  std::string updated_at;
};
// Thirteen keys in field order, absent values as null.
void to_json(nlohmann::ordered_json& j, const MaterialLibraryItem& m);

// The editable fields; an absent one leaves its column as it is.
struct MaterialInput {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> keywords;
  std::optional<std::string> visual_kind;
};
// An object, or an array of the five values in field order.
std::expected<MaterialInput, std::string> read_material_input(const nlohmann::ordered_json& v);

// A new row (source 'private', keywords = title, tags "[]"); answers its id.
Result<std::int64_t> insert_material(db::Database& db, const std::string& file_path, const std::string& kind,
                                     const std::string& title);
Result<std::optional<MaterialLibraryItem>> load_material(db::Database& db, std::int64_t id);
// Live items, newest first; a search that is not blank is matched with LIKE in title, description, keywords
// and tags.
Result<std::vector<MaterialLibraryItem>> query_material_library(db::Database& db,
                                                                const std::optional<std::string>& search);
// True when a live row changed.
Result<bool> update_material(db::Database& db, std::int64_t id, const MaterialInput& input);
Result<bool> soft_delete_material(db::Database& db, std::int64_t id);

}  // namespace tz
