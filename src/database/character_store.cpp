/*
 * Reads and writes the rows of the `character` table and converts characters to and from JSON.
 * Loads share one column list and one row mapper, and both they and the updates here look only at
 * rows whose `deleted_at` is NULL, so a soft-deleted character behaves like one that was never
 * there. Creating and editing take a CharacterInput, with the name checked first except in the
 * bare insert. Image path, image prompt and voice columns have single-column writers in two forms:
 * `store_*` answers whether a row changed, while `assign_*` and `clear_*` turn "no row" into
 * NotFound.
 */
#include "database/character_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "database/json_list.hpp"
#include "shared/json_optional.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

// The order here is a contract with map_character_row, which reads by position: `traits` is 8,
// `created_at` 13, `voice_style` 17. Append a new column at the end, or renumber the mapper with
// it. The trailing space lets a WHERE clause be joined on directly.
constexpr const char* kColumns =
    "SELECT id, project_id, name, role, one_liner, appearance, personality, relations, traits, notes, "
    "ref_image_path, seed, lora_tag, created_at, updated_at, image_prompt, voice_id, voice_style FROM "
    "character ";
const std::string kLoadOneSql = std::string(kColumns) + "WHERE id = ?1 AND deleted_at IS NULL";
// Ids ascending, so the list keeps a stable order whatever is edited.
const std::string kLoadListSql =
    std::string(kColumns) + "WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY id ASC";

// Answers a reference, not a copy: either into `s`, which must outlive its use, or to a static
// empty string that lives on. Absent and empty input therefore end up as the same stored text.
const std::string& or_empty(const std::optional<std::string>& s) {
  static const std::string empty;
  return s ? *s : empty;
}

Status check_name(const std::string& name) {
  if (utf8::is_blank(name)) return fail(AppError::invalid_input("角色名不能为空"));
  return {};
}

// The column reads are not checked one by one; `row.status()` is asked once after the last of
// them, so `c` must not be used before that check. Only the image path, `seed` and `lora_tag` are
// read as optional and may be NULL.
Result<Character> map_character_row(const db::Stmt& st) {
  db::Row row(st);
  Character c;
  // A list that is not a JSON array of strings reads as empty; only a NULL makes the row unreadable.
  c.traits = parse_json_string_list_or_empty(row.text(8));
  c.id = row.i64(0);
  c.project_id = row.i64(1);
  c.name = row.text(2);
  c.role = row.text(3);
  c.one_liner = row.text(4);
  c.appearance = row.text(5);
  c.personality = row.text(6);
  c.relations = row.text(7);
  c.notes = row.text(9);
  c.ref_image_path = row.opt_text(10);
  c.seed = row.opt_text(11);
  c.lora_tag = row.opt_text(12);
  c.created_at = row.text(13);
  c.updated_at = row.text(14);
  c.image_prompt = row.text(15);
  c.voice_id = row.text(16);
  c.voice_style = row.text(17);
  if (auto s = row.status(); !s) return fail(s.error());
  return c;
}

// The SQL must take the id as ?1 and the value as ?2. The value is optional for the sake of
// `ref_image_path`, which can be cleared; callers with plain text always pass a present value,
// even when it is empty.
Result<bool> store_column(db::Database& db, const char* sql, std::int64_t id,
                          const std::optional<std::string>& value) {
  return db::write_changed(db, sql, id, value);
}

// The error is tested before the bool is read, so a database failure is reported as itself and not
// as NotFound.
Status require_changed(Result<bool> changed, std::int64_t id) {
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(character_not_found(id));
  return {};
}

}  // namespace

AppError character_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("角色 '{}' 不存在", id));
}

// An ordered object keeps the keys in the order they are assigned, which is not the column order:
// the timestamps come last here. Absent optionals are written as null, so every key is present in
// each object.
void to_json(nlohmann::ordered_json& j, const Character& c) {
  j = OJson::object();
  j["id"] = c.id;
  j["project_id"] = c.project_id;
  j["name"] = c.name;
  j["role"] = c.role;
  j["one_liner"] = c.one_liner;
  j["appearance"] = c.appearance;
  j["personality"] = c.personality;
  j["relations"] = c.relations;
  j["traits"] = c.traits;
  j["notes"] = c.notes;
  j["ref_image_path"] = json::or_null(c.ref_image_path);
  j["seed"] = json::or_null(c.seed);
  j["lora_tag"] = json::or_null(c.lora_tag);
  j["image_prompt"] = c.image_prompt;
  j["voice_id"] = c.voice_id;
  j["voice_style"] = c.voice_style;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
}

// Fields are read without a check after each one; `finish` gives either the input or the error.
// Only `project_id` and `name` are required.
std::expected<CharacterInput, std::string> read_character_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "CharacterInput",
                       {"project_id", "name", "role", "one_liner", "appearance", "personality", "relations",
                        "traits", "notes"});
  CharacterInput in;
  in.project_id = r.req<std::int64_t>("project_id");
  in.name = r.req<std::string>("name");
  in.role = r.opt<std::string>("role");
  in.one_liner = r.opt<std::string>("one_liner");
  in.appearance = r.opt<std::string>("appearance");
  in.personality = r.opt<std::string>("personality");
  in.relations = r.opt<std::string>("relations");
  in.traits = r.opt<std::vector<std::string>>("traits");
  in.notes = r.opt<std::string>("notes");
  return r.finish(std::move(in));
}

// The reverse of to_json. The three nullable fields may be absent, and `voice_style` falls back to
// empty text when its key is missing; every other key is required. A new field needs its key in
// the list above as well as its own read.
std::expected<Character, std::string> read_character(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "Character",
                       {"id", "project_id", "name", "role", "one_liner", "appearance", "personality",
                        "relations", "traits", "notes", "ref_image_path", "seed", "lora_tag", "image_prompt",
                        "voice_id", "voice_style", "created_at", "updated_at"});
  Character c;
  c.id = r.req<std::int64_t>("id");
  c.project_id = r.req<std::int64_t>("project_id");
  c.name = r.req<std::string>("name");
  c.role = r.req<std::string>("role");
  c.one_liner = r.req<std::string>("one_liner");
  c.appearance = r.req<std::string>("appearance");
  c.personality = r.req<std::string>("personality");
  c.relations = r.req<std::string>("relations");
  c.traits = r.req<std::vector<std::string>>("traits");
  c.notes = r.req<std::string>("notes");
  c.ref_image_path = r.opt<std::string>("ref_image_path");
  c.seed = r.opt<std::string>("seed");
  c.lora_tag = r.opt<std::string>("lora_tag");
  c.image_prompt = r.req<std::string>("image_prompt");
  c.voice_id = r.req<std::string>("voice_id");
  c.voice_style = r.def<std::string>("voice_style", "");
  c.created_at = r.req<std::string>("created_at");
  c.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(c));
}

// Three outcomes: an error, an empty optional when no live row has this id, or the character.
// Absence is not a failure here, so callers decide what it means.
Result<std::optional<Character>> load_character(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<Character>> {
    auto st = conn.prepare(kLoadOneSql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<Character>{};
    auto c = map_character_row(*st);
    if (!c) return fail(c.error());
    return std::optional<Character>(std::move(*c));
  });
}

Result<std::vector<Character>> load_characters(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Character>> {
    return conn.query_rows(kLoadListSql, map_character_row, project_id);
  });
}

// Does not check the name; add_character does that first. Columns left out of the INSERT, such as
// `image_prompt` and `voice_id`, take the table's defaults.
Result<std::int64_t> insert_character(db::Database& db, const CharacterInput& in) {
  auto traits = format_json_string_list(in.traits);
  if (!traits) return fail(traits.error());
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    auto r = conn.run(
        "INSERT INTO character (project_id, name, role, one_liner, appearance, personality, relations, "
        "traits, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        in.project_id, in.name, or_empty(in.role), or_empty(in.one_liner), or_empty(in.appearance),
        or_empty(in.personality), or_empty(in.relations), *traits, or_empty(in.notes));
    if (!r) return fail(r.error());
    // Asked inside the same `with` call as the INSERT, because the connection reports its latest
    // insert, whichever that was.
    return conn.last_insert_rowid();
  });
}

Result<std::int64_t> add_character(db::Database& db, const CharacterInput& in) {
  if (auto s = check_name(in.name); !s) return fail(s.error());
  return insert_character(db, in);
}

// Replaces the whole set of input fields rather than merging: an absent one is not kept. With only
// `name` given, a stored role of "hero" becomes empty text. `project_id` of the input is not
// written, so an edit cannot move a character to another work, and image and voice columns stay as
// they are.
Status update_character_fields(db::Database& db, std::int64_t id, const CharacterInput& in) {
  if (auto s = check_name(in.name); !s) return s;
  auto traits = format_json_string_list(in.traits);
  if (!traits) return fail(traits.error());
  return db::write_live_row(
      db, &character_not_found, id,
      "UPDATE character SET name = ?2, role = ?3, one_liner = ?4, appearance = ?5, personality = ?6, "
      "relations = ?7, traits = ?8, notes = ?9, updated_at = datetime('now', 'localtime') WHERE id = ?1 AND "
      "deleted_at IS NULL",
      in.name, or_empty(in.role), or_empty(in.one_liner), or_empty(in.appearance), or_empty(in.personality),
      or_empty(in.relations), *traits, or_empty(in.notes));
}

// The row stays in the table with its `deleted_at` set. A second delete matches no live row, so it
// does not overwrite the first deletion time.
Status soft_delete_character(db::Database& db, std::int64_t id) {
  return db::write_live_row(
      db, &character_not_found, id,
      "UPDATE character SET deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL");
}

// nullopt takes the stored path away. False means that no live character has this id; the same
// holds for the three writers below.
Result<bool> store_character_ref_image_path(db::Database& db, std::int64_t id,
                                            const std::optional<std::string>& path) {
  return store_column(db,
                      "UPDATE character SET ref_image_path = ?2, updated_at = datetime('now', 'localtime') "
                      "WHERE id = ?1 AND deleted_at IS NULL",
                      id, path);
}

Result<bool> store_character_image_prompt(db::Database& db, std::int64_t id, const std::string& text) {
  return store_column(db,
                      "UPDATE character SET image_prompt = ?2, updated_at = datetime('now', 'localtime') "
                      "WHERE id = ?1 AND deleted_at IS NULL",
                      id, text);
}

Result<bool> store_character_voice_id(db::Database& db, std::int64_t id, const std::string& text) {
  return store_column(db,
                      "UPDATE character SET voice_id = ?2, updated_at = datetime('now', 'localtime') WHERE "
                      "id = ?1 AND deleted_at IS NULL",
                      id, text);
}

Result<bool> store_character_voice_style(db::Database& db, std::int64_t id, const std::string& text) {
  return store_column(db,
                      "UPDATE character SET voice_style = ?2, updated_at = datetime('now', 'localtime') "
                      "WHERE id = ?1 AND deleted_at IS NULL",
                      id, text);
}

Status assign_character_image_prompt(db::Database& db, std::int64_t id, const std::string& text) {
  return require_changed(store_character_image_prompt(db, id, text), id);
}

Status assign_character_voice(db::Database& db, std::int64_t id, const std::string& text) {
  return require_changed(store_character_voice_id(db, id, text), id);
}

Status assign_character_voice_style(db::Database& db, std::int64_t id, const std::string& text) {
  return require_changed(store_character_voice_style(db, id, text), id);
}

// Clears only the stored path; no image file is touched here.
Status clear_character_ref_image(db::Database& db, std::int64_t id) {
  return require_changed(store_character_ref_image_path(db, id, std::nullopt), id);
}

}  // namespace tz
