/*
 * Keeps settings as key/value rows of app_config, running each operation's statements inside one
 * hold of the database lock. Deletion only stamps deleted_at, and the reads skip stamped rows, so
 * a removed key looks absent until set_config writes it again and clears the stamp. get_config
 * builds on load_config_value and turns its empty answer into NotFound.
 */
#include "database/config_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"

namespace tz {

namespace {
AppError missing_key(const std::string& key) {
  return AppError::not_found(fmt::format("配置项 '{}' 不存在", key));
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const AppConfig& c) {
  j = nlohmann::ordered_json::object();
  j["key"] = c.key;
  j["value"] = c.value;
}

Result<std::optional<std::string>> load_config_value(db::Database& db, const std::string& key) {
  return db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare("SELECT value FROM app_config WHERE key = ?1 AND deleted_at IS NULL");
    if (!st) return fail(st.error());
    st->bind(1, key);
    auto has = st->step();
    // A failure while running or reading is "nothing", as for an absent key.
    if (!has || !*has) return std::optional<std::string>{};
    db::Row row(*st);
    std::string value = row.text(0);
    if (row.error()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(value));
  });
}

// A step or read that fails ends the whole call with its error, unlike the single-key lookup
// above; a partial list is not returned.
Result<std::vector<AppConfig>> get_all_config(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::vector<AppConfig>> {
    auto st = c.prepare("SELECT key, value FROM app_config WHERE deleted_at IS NULL ORDER BY key");
    if (!st) return fail(st.error());
    std::vector<AppConfig> out;
    for (;;) {
      auto has = st->step();
      if (!has) return fail(has.error());
      if (!*has) break;
      db::Row row(*st);
      AppConfig cfg{row.text(0), row.text(1)};
      if (auto s = row.status(); !s) return fail(s.error());
      out.push_back(std::move(cfg));
    }
    return out;
  });
}

// A failed step or an unreadable value also ends as NotFound here, because load_config_value
// reports both as nothing.
Result<std::string> get_config(db::Database& db, const std::string& key) {
  auto v = load_config_value(db, key);
  if (!v) return fail(v.error());
  if (!*v) return fail(missing_key(key));
  return std::move(**v);
}

// An empty key is refused before the lock is taken, while an empty value is stored. The conflict
// branch resets deleted_at, so setting a deleted key revives its row with the new value.
Status set_config(db::Database& db, const std::string& key, const std::string& value) {
  if (key.empty()) return fail(AppError::invalid_input("配置键不能为空"));
  return db.with([&](db::Connection& c) -> Status {
    return c.run(
        "INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime')) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at, deleted_at "
        "= NULL",
        key, value);
  });
}

Status delete_config(db::Database& db, const std::string& key) {
  return db.with([&](db::Connection& c) -> Status {
    auto r = c.run(
        "UPDATE app_config SET deleted_at = datetime('now', 'localtime') WHERE key = ?1 AND deleted_at IS "
        "NULL",
        key);
    if (!r) return r;
    // changes() describes the connection's latest write, so it must be read within the same hold.
    // Deleting one key twice gives NotFound the second time.
    if (c.changes() == 0) return fail(missing_key(key));
    return {};
  });
}

}  // namespace tz
