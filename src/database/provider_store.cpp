/*
 * Reads and writes the rows of api_provider through connections lent by `db.with`. Full records
 * are read with kSelectProvider and turned into ApiProvider by map_row, so the two must agree on
 * column order. The enabled and is_default flags are kept exclusive within a kind by
 * set_exclusive_flag, which clears the flag across the kind and then sets it on one row. Creation
 * builds on those same functions: it inserts, settles the default flag, then counts the kind to
 * decide whether the new row becomes the active one.
 */
#include "database/provider_store.hpp"

#include <fmt/format.h>

#include "database/db.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// The sealed key itself is not selected; has_key reports whether one is stored. The text ends
// right after the table name so that callers can append their own WHERE or ORDER BY.
constexpr const char* kSelectProvider =
    "SELECT id, name, endpoint, model, enabled, is_default, (api_key_enc IS NOT NULL) AS has_key, "
    "created_at, "
    "updated_at, kind, extra FROM api_provider";

// Columns are read by position, so a column added to or moved in kSelectProvider needs the same
// change here. kind and extra sit at 9 and 10, after the timestamps, which is not their order in
// ApiProvider.
Result<ApiProvider> map_row(const db::Stmt& st) {
  db::Row row(st);
  ApiProvider p;
  p.id = row.i64(0);
  p.name = row.text(1);
  p.endpoint = row.text(2);
  p.model = row.text(3);
  p.enabled = row.flag(4);
  p.is_default = row.flag(5);
  p.has_key = row.flag(6);
  p.created_at = row.text(7);
  p.updated_at = row.text(8);
  p.kind = row.text(9);
  p.extra = row.text(10);
  // The row's status is asked once, after the last column; a failure there discards the whole
  // record.
  if (auto s = row.status(); !s) return fail(s.error());
  return p;
}

// Keys and endpoints end up in request lines and headers, where a line break or NUL would split or cut the
// request; refuse them where they enter. The texts themselves never go into the message.
Status check_endpoint(std::string_view endpoint) {
  if (ascii::has_control_char(endpoint)) {
    return fail(AppError::invalid_input("端点地址含有控制字符（如换行），请检查后重新填写"));
  }
  return {};
}

// The pair of statements behind every flag that is exclusive within a kind.
Status set_exclusive_flag(db::Database& db, std::int64_t id, const char* clear_sql, const char* set_sql) {
  return db.with([&](db::Connection& c) -> Status {
    if (auto ok = c.run(clear_sql, id); !ok) return ok;
    return c.run(set_sql, id);
  });
}

}  // namespace

Status check_provider_key_text(std::string_view trimmed_key) {
  if (ascii::has_control_char(trimmed_key)) {
    return fail(AppError::invalid_input("API Key 含有控制字符（如换行），请检查后重新填写"));
  }
  return {};
}

AppError provider_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("供应商 '{}' 不存在", id));
}

// The default flag is exclusive per kind, not per table, so several defaults can lead the list:
// with ids 2 and 4 the defaults of two kinds and id 1 a plain row, the order is 2, 4, 1.
Result<std::vector<ApiProvider>> list_provider_rows(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::vector<ApiProvider>> {
    return c.query_rows(std::string(kSelectProvider) + " ORDER BY is_default DESC, id ASC", map_row);
  });
}

Result<std::optional<ApiProvider>> load_provider_row(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare(std::string(kSelectProvider) + " WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  // Stepping has three outcomes: an error, no row (an empty optional, which is not a failure) and
  // a row to map.
  auto has = st->step();
  if (!has) return fail(has.error());
  if (!*has) return std::optional<ApiProvider>{};
  auto p = map_row(*st);
  if (!p) return fail(p.error());
  return std::optional<ApiProvider>(std::move(*p));
}

Result<std::optional<ApiProvider>> load_provider_row(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) { return load_provider_row(c, id); });
}

// Two layers are opened in turn: the Result for a database error, then the optional for a missing
// row, which becomes NOT_FOUND here.
Result<ApiProvider> get_provider_or_not_found(db::Connection& conn, std::int64_t id) {
  auto p = load_provider_row(conn, id);
  if (!p) return fail(p.error());
  if (!*p) return fail(provider_not_found(id));
  return std::move(**p);
}

Result<ApiProvider> get_provider_or_not_found(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) { return get_provider_or_not_found(c, id); });
}

// enabled outranks is_default: between id 3 (disabled, default) and id 5 (enabled, not default)
// the answer is 5. A kind whose providers are all disabled still resolves, to its default or else
// its lowest id.
Result<std::optional<std::int64_t>> resolve_provider_id_for_kind(db::Connection& conn,
                                                                 std::string_view kind) {
  return conn.query_i64(
      "SELECT id FROM api_provider WHERE kind = ?1 ORDER BY enabled DESC, is_default DESC, id ASC LIMIT 1",
      kind);
}

Result<std::optional<std::int64_t>> resolve_provider_id_for_kind(db::Database& db, std::string_view kind) {
  return db.with([&](db::Connection& c) { return resolve_provider_id_for_kind(c, kind); });
}

Status check_provider_input(const ApiProviderInput& input) {
  if (utf8::is_blank(input.name)) return fail(AppError::invalid_input("供应商名称不能为空"));
  return check_endpoint(input.endpoint);
}

Result<std::int64_t> create_provider_row(db::Database& db, const ApiProviderInput& input,
                                         const std::optional<std::string>& sealed_key) {
  if (auto ok = check_provider_input(input); !ok) return fail(ok.error());
  // This fallback matches the default of the kind column in the schema. It is fixed once, so the
  // insert and the later count look at the same kind.
  const std::string kind = input.kind.value_or("chat");
  auto id = db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto ok = c.run(
        "INSERT INTO api_provider (name, endpoint, model, api_key_enc, enabled, is_default, kind, extra) "
        "VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        input.name, input.endpoint, input.model, sealed_key, input.enabled.value_or(false),
        input.is_default.value_or(false), kind, input.extra.value_or("{}"));
    if (!ok) return fail(ok.error());
    // The rowid belongs to the connection and to its latest insert, so it is read inside the same
    // callback.
    return c.last_insert_rowid();
  });
  if (!id) return fail(id.error());
  // The insert has already stored the flag on the new row; this call takes it away from the
  // previous default of the kind.
  if (input.is_default.value_or(false)) {
    if (auto ok = set_default_provider_row(db, *id); !ok) return fail(ok.error());
  }
  auto count = db.with([&](db::Connection& c) {
    return c.query_i64("SELECT COUNT(*) FROM api_provider WHERE kind = ?1", kind);
  });
  if (!count) return fail(count.error());
  // The count includes the row just inserted, so 1 means it is the first of its kind. It is then
  // enabled even if the input said false or left it out.
  if (count->value_or(0) == 1) {
    if (auto ok = activate_provider_row(db, *id); !ok) return fail(ok.error());
  }
  return *id;
}

// An absent optional reaches COALESCE as NULL and keeps the stored value. The default flag and the
// key are not written here; set_default_provider_row and set_provider_key_row do that.
Result<bool> update_provider_row(db::Database& db, std::int64_t id, const ApiProviderInput& input) {
  if (auto ok = check_endpoint(input.endpoint); !ok) return fail(ok.error());
  return db.with([&](db::Connection& c) -> Result<bool> {
    auto ok = c.run(
        "UPDATE api_provider SET name = ?2, endpoint = ?3, model = ?4, enabled = COALESCE(?5, enabled), kind "
        "= "
        "COALESCE(?6, kind), extra = COALESCE(?7, extra), updated_at = datetime('now', 'localtime') WHERE id "
        "= ?1",
        id, input.name, input.endpoint, input.model, input.enabled, input.kind, input.extra);
    if (!ok) return fail(ok.error());
    // SQLite counts matched rows even when the new values equal the old ones, so false means that
    // the id does not exist.
    return c.changes() > 0;
  });
}

Status set_default_provider_row(db::Database& db, std::int64_t id) {
  return set_exclusive_flag(
      db, id,
      "UPDATE api_provider SET is_default = 0 WHERE kind = (SELECT kind FROM api_provider WHERE id = ?1)",
      "UPDATE api_provider SET is_default = 1, updated_at = datetime('now', 'localtime') WHERE id = ?1");
}

Status activate_provider_row(db::Database& db, std::int64_t id) {
  return set_exclusive_flag(
      db, id,
      "UPDATE api_provider SET enabled = 0 WHERE kind = (SELECT kind FROM api_provider WHERE id = ?1)",
      "UPDATE api_provider SET enabled = 1, updated_at = datetime('now', 'localtime') WHERE id = ?1");
}

Status set_active_provider_row(db::Database& db, std::int64_t id) {
  // The lookup is what yields NOT_FOUND, since activate_provider_row succeeds without effect on an
  // unknown id.
  if (auto p = get_provider_or_not_found(db, id); !p) return fail(p.error());
  return activate_provider_row(db, id);
}

Status set_provider_key_row(db::Database& db, std::int64_t id, const std::optional<std::string>& sealed_key) {
  return db.with([&](db::Connection& c) -> Status {
    auto ok = c.run(
        "UPDATE api_provider SET api_key_enc = ?2, updated_at = datetime('now', 'localtime') WHERE id = ?1",
        id, sealed_key);
    if (!ok) return ok;
    // The change count describes the latest statement on this connection, so it must be read
    // before anything else runs on it.
    if (c.changes() == 0) return fail(provider_not_found(id));
    return {};
  });
}

// No flag passes to another row when the active or default provider goes;
// resolve_provider_id_for_kind then falls back on its ordering among those left.
Status delete_provider_row(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Status {
    auto ok = c.run("DELETE FROM api_provider WHERE id = ?1", id);
    if (!ok) return ok;
    if (c.changes() == 0) return fail(provider_not_found(id));
    return {};
  });
}

}  // namespace tz
