/*
 * Reads and writes the user's clips and pictures in material_library. The queries are built from
 * one column list and map each row through map_material_row, and they see only rows whose
 * deleted_at is NULL. Inserts fill the defaults, updates change only the fields given, and
 * deletion just stamps the row, so its file_path stays recorded. Tags cross between list and JSON
 * text through the json_list helpers.
 */
#include "database/material_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "database/json_list.hpp"
#include "shared/json_optional.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// Positions matter: map_material_row reads by index, and visual_kind comes last here, at index 12,
// although the record and its JSON place it right after kind.
constexpr const char* kColumns =
    "id, file_path, kind, source, title, description, tags, keywords, duration, thumbnail, created_at, "
    "updated_at, "
    "visual_kind";
const std::string kBaseSql =
    fmt::format("SELECT {} FROM material_library WHERE deleted_at IS NULL", kColumns);
const std::string kOneSql =
    fmt::format("SELECT {} FROM material_library WHERE id = ?1 AND deleted_at IS NULL", kColumns);
// Extends kBaseSql, which must stay defined above because these strings are initialised in order
// of definition. The parentheses keep the OR terms together, so a match in any column still needs
// deleted_at to be NULL.
const std::string kSearchSql = fmt::format(
    "{} AND (title LIKE ?1 OR description LIKE ?1 OR keywords LIKE ?1 OR tags LIKE ?1) ORDER BY id DESC",
    kBaseSql);
const std::string kAllSql = fmt::format("{} ORDER BY id DESC", kBaseSql);

Result<MaterialLibraryItem> map_material_row(const db::Stmt& st) {
  db::Row row(st);
  MaterialLibraryItem m;
  m.id = row.i64(0);
  m.file_path = row.text(1);
  m.kind = row.text(2);
  m.source = row.text(3);
  m.title = row.text(4);
  m.description = row.text(5);
  // Tags that are not a JSON array of strings read as an empty list, so one bad value does not
  // make the library query fail.
  m.tags = parse_json_string_list_or_empty(row.lenient_text(6));
  m.keywords = row.text(7);
  m.duration = row.opt_real(8);
  m.thumbnail = row.opt_text(9);
  m.created_at = row.text(10);
  m.updated_at = row.text(11);
  m.visual_kind = row.text(12);
  if (auto s = row.status(); !s) return fail(s.error());
  return m;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MaterialLibraryItem& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["file_path"] = m.file_path;
  j["kind"] = m.kind;
  j["visual_kind"] = m.visual_kind;
  j["source"] = m.source;
  j["title"] = m.title;
  j["description"] = m.description;
  j["tags"] = m.tags;
  j["keywords"] = m.keywords;
  j["duration"] = json::or_null(m.duration);
  j["thumbnail"] = json::or_null(m.thumbnail);
  j["created_at"] = m.created_at;
  j["updated_at"] = m.updated_at;
}

// The key list also sets the positions for the array form, so its order must not change. The opt
// reads return no error themselves; finish yields either the input or the error text.
std::expected<MaterialInput, std::string> read_material_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "MaterialInput", {"title", "description", "tags", "keywords", "visual_kind"});
  MaterialInput in;
  in.title = r.opt<std::string>("title");
  in.description = r.opt<std::string>("description");
  in.tags = r.opt<std::vector<std::string>>("tags");
  in.keywords = r.opt<std::string>("keywords");
  in.visual_kind = r.opt<std::string>("visual_kind");
  return r.finish(std::move(in));
}

Result<std::int64_t> insert_material(db::Database& db, const std::string& file_path, const std::string& kind,
                                     const std::string& title) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    // The title is passed twice, for ?3 (title) and ?4 (keywords), so a new item can be found by
    // keyword at once. The two nullopt values leave duration and thumbnail NULL.
    auto r = conn.run(
        "INSERT INTO material_library (file_path, kind, source, title, keywords, tags, duration, thumbnail) "
        "VALUES (?1, ?2, 'private', ?3, ?4, ?5, ?6, ?7)",
        file_path, kind, title, title, "[]", std::nullopt, std::nullopt);
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
  });
}

// A missing or soft-deleted id is a success with an empty optional; only a database failure is an
// error.
Result<std::optional<MaterialLibraryItem>> load_material(db::Database& db, std::int64_t id) {
  auto rows = db.with([&](db::Connection& conn) -> Result<std::vector<MaterialLibraryItem>> {
    return conn.query_rows(kOneSql, map_material_row, id);
  });
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<MaterialLibraryItem>{};
  return std::optional<MaterialLibraryItem>(std::move(rows->front()));
}

Result<std::vector<MaterialLibraryItem>> query_material_library(db::Database& db,
                                                                const std::optional<std::string>& search) {
  // The view points into the caller's string, which outlives the query. An absent or blank search
  // leaves it empty and selects the full list; " rain " is trimmed and bound as "%rain%".
  const std::string_view term = search ? utf8::trim(*search) : std::string_view();
  return db.with([&](db::Connection& conn) -> Result<std::vector<MaterialLibraryItem>> {
    if (term.empty()) return conn.query_rows(kAllSql, map_material_row);
    return conn.query_rows(kSearchSql, map_material_row, fmt::format("%{}%", term));
  });
}

// Absent fields bind as NULL and COALESCE then keeps the old value, whereas an empty string is a
// value and overwrites it. With only title = "Sea" given, title and updated_at change and the
// other columns stay.
Result<bool> update_material(db::Database& db, std::int64_t id, const MaterialInput& input) {
  std::optional<std::string> tags;
  // A present but empty list is formatted as "[]" and clears the tags; only an absent list leaves
  // them alone.
  if (input.tags) tags = format_json_string_list(*input.tags).value_or("[]");
  return db::write_changed(
      db,
      "UPDATE material_library SET title = COALESCE(?2, title), description = COALESCE(?3, description), "
      "keywords = COALESCE(?4, keywords), tags = COALESCE(?5, tags), visual_kind = COALESCE(?6, "
      "visual_kind), "
      "updated_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
      id, input.title, input.description, input.keywords, tags, input.visual_kind);
}

// The deleted_at condition makes a second delete answer false and keeps the first deletion time.
Result<bool> soft_delete_material(db::Database& db, std::int64_t id) {
  return db::write_changed(db,
                           "UPDATE material_library SET deleted_at = datetime('now', 'localtime') WHERE id = "
                           "?1 AND deleted_at IS NULL",
                           id);
}

}  // namespace tz
