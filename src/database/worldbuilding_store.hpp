// World-building entries of the story bible: the record, its input and the operations on their table.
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

struct Worldbuilding {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string category;
  std::string term;
  std::string description;
  std::string created_at;
  std::string updated_at;
};

struct WorldbuildingInput {
  std::int64_t project_id = 0;
  std::optional<std::string> category;  // absent stores "设定"; an empty text stays empty
  std::string term;
  std::optional<std::string> description;
};

inline constexpr const char* kDefaultWorldCategory = "设定";

void to_json(nlohmann::ordered_json& j, const Worldbuilding& w);
std::expected<WorldbuildingInput, std::string> read_worldbuilding_input(const nlohmann::ordered_json& v);

AppError worldbuilding_not_found(std::int64_t id);  // "词条 '{}' 不存在"

// Live entries of a work in creation order.
Result<std::vector<Worldbuilding>> load_worldbuilding(db::Database& db, std::int64_t project_id);
// Inserts without checks (the package import stores records as they were).
Result<std::int64_t> insert_worldbuilding(db::Database& db, const WorldbuildingInput& input);
// Refuses a blank term, then inserts.
Result<std::int64_t> add_worldbuilding(db::Database& db, const WorldbuildingInput& input);
// Replaces category, term and description of a live entry; the work never changes.
Status update_worldbuilding_fields(db::Database& db, std::int64_t id, const WorldbuildingInput& input);
Status soft_delete_worldbuilding(db::Database& db, std::int64_t id);

}  // namespace tz
