/*
 * Keeps worldbuilding entries in their table and converts them to and from JSON. add_worldbuilding
 * and update_worldbuilding_fields refuse a blank term before any SQL runs, while
 * insert_worldbuilding writes without that check. Category and description are optional on input
 * but are stored with a fallback value, so the record holds plain strings. Deleted entries keep
 * their row with deleted_at set, and the load, update and delete statements skip them.
 */
#include "database/worldbuilding_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

Status check_term(const std::string& term) {
  if (utf8::is_blank(term)) return fail(AppError::invalid_input("词条名不能为空"));
  return {};
}

// The positions 0 to 6 follow the SELECT list in load_worldbuilding and must change with it. A
// failed column read shows up only in status(), which is why it is asked before the record is
// returned.
Result<Worldbuilding> map_worldbuilding_row(const db::Stmt& st) {
  db::Row row(st);
  Worldbuilding w;
  w.id = row.i64(0);
  w.project_id = row.i64(1);
  w.category = row.text(2);
  w.term = row.text(3);
  w.description = row.text(4);
  w.created_at = row.text(5);
  w.updated_at = row.text(6);
  if (auto s = row.status(); !s) return fail(s.error());
  return w;
}

}  // namespace

AppError worldbuilding_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("词条 '{}' 不存在", id));
}

void to_json(nlohmann::ordered_json& j, const Worldbuilding& w) {
  j = nlohmann::ordered_json::object();
  j["id"] = w.id;
  j["project_id"] = w.project_id;
  j["category"] = w.category;
  j["term"] = w.term;
  j["description"] = w.description;
  j["created_at"] = w.created_at;
  j["updated_at"] = w.updated_at;
}

std::expected<WorldbuildingInput, std::string> read_worldbuilding_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "WorldbuildingInput", {"project_id", "category", "term", "description"});
  WorldbuildingInput in;
  in.project_id = r.req<std::int64_t>("project_id");
  in.category = r.opt<std::string>("category");
  in.term = r.req<std::string>("term");
  in.description = r.opt<std::string>("description");
  return r.finish(std::move(in));
}

Result<std::vector<Worldbuilding>> load_worldbuilding(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Worldbuilding>> {
    return conn.query_rows(
        "SELECT id, project_id, category, term, description, created_at, updated_at FROM worldbuilding WHERE "
        "project_id = ?1 AND deleted_at IS NULL ORDER BY id ASC",
        map_worldbuilding_row, project_id);
  });
}

Result<std::int64_t> insert_worldbuilding(db::Database& db, const WorldbuildingInput& in) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    // The fallbacks apply only to absent values. A category given as an empty string is stored
    // empty and does not become kDefaultWorldCategory.
    auto r = conn.run(
        "INSERT INTO worldbuilding (project_id, category, term, description) VALUES (?1, ?2, ?3, ?4)",
        in.project_id, in.category.value_or(kDefaultWorldCategory), in.term, in.description.value_or(""));
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
  });
}

Result<std::int64_t> add_worldbuilding(db::Database& db, const WorldbuildingInput& in) {
  if (auto s = check_term(in.term); !s) return fail(s.error());
  return insert_worldbuilding(db, in);
}

// Every editable column is overwritten, and an absent field does not keep its stored value: an
// input with just a term resets the category to the default and empties the description. Callers
// must send the full entry. The input's project_id is ignored.
Status update_worldbuilding_fields(db::Database& db, std::int64_t id, const WorldbuildingInput& in) {
  if (auto s = check_term(in.term); !s) return s;
  return db::write_live_row(
      db, &worldbuilding_not_found, id,
      "UPDATE worldbuilding SET category = ?2, term = ?3, description = ?4, updated_at = "
      "datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
      in.category.value_or(kDefaultWorldCategory), in.term, in.description.value_or(""));
}

// The deleted_at condition keeps the first deletion time, since a second delete of the same entry
// matches no row.
Status soft_delete_worldbuilding(db::Database& db, std::int64_t id) {
  return db::write_live_row(
      db, &worldbuilding_not_found, id,
      "UPDATE worldbuilding SET deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND "
      "deleted_at IS NULL");
}

}  // namespace tz
