// Settings shared by the back end and the interface: the app_config table (text values, soft deletion).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct AppConfig {
  std::string key;
  std::string value;
};
// {key, value}
void to_json(nlohmann::ordered_json& j, const AppConfig& c);

// The live value of a key, or nothing. Only a poisoned lock or a statement that cannot be prepared fails.
Result<std::optional<std::string>> load_config_value(db::Database& db, const std::string& key);
Result<std::vector<AppConfig>> get_all_config(db::Database& db);
Result<std::string> get_config(db::Database& db, const std::string& key);
Status set_config(db::Database& db, const std::string& key, const std::string& value);
Status delete_config(db::Database& db, const std::string& key);

}  // namespace tz
