/*
 * Manages the access tokens of the MCP interface and the log of its tool calls. A token is stored
 * with its hash and looked up by that hash while it is not revoked; find_active_mcp_token does not
 * record the use, which is the separate job of touch_mcp_token. Listings return display records
 * without the hash. Audit rows are written with a lighter disk sync than other data and read back
 * newest first.
 */
#include "database/mcp_token_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "shared/json_optional.hpp"
#include "shared/json_reader.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

// Indexes follow the SELECT in list_mcp_tokens, so the two must change together. Flags are stored
// as integers, and any non-zero value reads as true.
Result<McpTokenInfo> map_mcp_token_row(const db::Stmt& st) {
  db::Row row(st);
  McpTokenInfo t;
  t.id = row.text(0);
  t.name = row.text(1);
  t.read_only = row.i64(2) != 0;
  if (auto ids = row.opt_text(3)) t.project_ids = parse_project_ids(*ids);
  t.created_at = row.text(4);
  t.last_used_at = row.opt_text(5);
  t.revoked = row.i64(6) != 0;
  if (auto ok = row.status(); !ok) return fail(ok.error());
  return t;
}

// Tied by position to the SELECT in list_mcp_audit; kind may be NULL, and the other columns are
// read as required values.
Result<McpAuditEntry> map_mcp_audit_row(const db::Stmt& st) {
  db::Row row(st);
  McpAuditEntry e;
  e.id = row.i64(0);
  e.source = row.text(1);
  e.tool = row.text(2);
  e.args = row.text(3);
  e.ok = row.i64(4) != 0;
  e.kind = row.opt_text(5);
  e.created_at = row.text(6);
  if (auto ok = row.status(); !ok) return fail(ok.error());
  return e;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const McpTokenInfo& t) {
  j = OJson::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["read_only"] = t.read_only;
  j["project_ids"] = json::or_null(t.project_ids);
  j["created_at"] = t.created_at;
  j["last_used_at"] = json::or_null(t.last_used_at);
  j["revoked"] = t.revoked;
}

// The plain token text appears only in this form; info is nested through the McpTokenInfo overload
// above and carries neither token nor hash.
void to_json(nlohmann::ordered_json& j, const McpTokenCreated& t) {
  j = OJson::object();
  j["info"] = t.info;
  j["token"] = t.token;
}

void to_json(nlohmann::ordered_json& j, const McpAuditEntry& e) {
  j = OJson::object();
  j["id"] = e.id;
  j["source"] = e.source;
  j["tool"] = e.tool;
  j["args"] = e.args;
  j["ok"] = e.ok;
  j["kind"] = json::or_null(e.kind);
  j["created_at"] = e.created_at;
}

// Gives nothing both for text that is not JSON and for JSON that read_i64_list does not accept;
// [3, 7] gives the ids 3 and 7.
std::optional<std::vector<std::int64_t>> parse_project_ids(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto ids = json::read_i64_list(*v);
  if (!ids) return std::nullopt;
  return std::move(*ids);
}

Status insert_mcp_token(db::Database& db, const std::string& id, const std::string& name,
                        const std::string& token_hash, bool read_only,
                        const std::optional<std::string>& project_ids) {
  return db.with([&](db::Connection& conn) -> Status {
    return conn.run(
        "INSERT INTO mcp_token (id, name, token_hash, read_only, project_ids) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, name, token_hash, std::int64_t{read_only ? 1 : 0}, project_ids);
  });
}

Result<std::vector<McpTokenInfo>> list_mcp_tokens(db::Database& db) {
  return db.with([&](db::Connection& conn) {
    return conn.query_rows(
        "SELECT id, name, read_only, project_ids, created_at, last_used_at, revoked "
        "FROM mcp_token ORDER BY created_at DESC",
        map_mcp_token_row);
  });
}

// The row stays and is still listed with revoked set, but the lookup by hash no longer finds it.
// An unknown id is no error, as with the delete below, which removes the row itself.
Status revoke_mcp_token(db::Database& db, const std::string& id) {
  return db.with(
      [&](db::Connection& conn) { return conn.run("UPDATE mcp_token SET revoked = 1 WHERE id = ?1", id); });
}

Status delete_mcp_token(db::Database& db, const std::string& id) {
  return db.with([&](db::Connection& conn) { return conn.run("DELETE FROM mcp_token WHERE id = ?1", id); });
}

Result<std::vector<McpAuditEntry>> list_mcp_audit(db::Database& db, std::optional<std::int64_t> limit) {
  return db.with([&](db::Connection& conn) {
    // An absent limit means the 50 newest entries. SQLite treats a negative LIMIT as no limit, and
    // 0 returns nothing.
    return conn.query_rows(
        "SELECT id, source, tool, args, ok, kind, created_at FROM mcp_audit ORDER BY id DESC LIMIT ?1",
        map_mcp_audit_row, limit.value_or(50));
  });
}

// No match, whether the hash is unknown or the token revoked, is a success with an empty optional;
// failures while running or reading are errors.
Result<std::optional<McpTokenRow>> find_active_mcp_token(db::Database& db, const std::string& token_hash) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<McpTokenRow>> {
    auto st = conn.prepare(
        "SELECT id, name, read_only, project_ids FROM mcp_token WHERE token_hash = ?1 AND "
        "revoked = 0");
    if (!st) return fail(st.error());
    st->bind(1, token_hash);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<McpTokenRow>();
    db::Row row(*st);
    McpTokenRow t;
    t.id = row.text(0);
    t.name = row.text(1);
    t.read_only = row.i64(2) != 0;
    // Kept as the stored text, unlike in the listing, so a caller can tell NULL from text that
    // does not parse.
    t.project_ids = row.opt_text(3);
    if (auto s = row.status(); !s) return fail(s.error());
    return std::optional<McpTokenRow>(std::move(t));
  });
}

Status touch_mcp_token(db::Database& db, const std::string& id) {
  return db.with([&](db::Connection& conn) {
    return conn.run("UPDATE mcp_token SET last_used_at = datetime('now', 'localtime') WHERE id = ?1", id);
  });
}

// The sync level belongs to the whole connection, so reading, lowering and restoring it share one
// hold of the lock and no other thread's write runs at the lower level. SQLite refuses to change
// this level inside a transaction, so call this outside Database::transaction.
Status insert_mcp_audit(db::Database& db, const std::string& source, const std::string& tool,
                        const std::string& args, bool ok, const std::optional<std::string>& kind) {
  return db.with([&](db::Connection& conn) -> Status {
    // One row per tool call: its commit does not wait for the disk (in WAL mode the database stays whole; a
    // power cut may lose the last rows, and the next commit of the user's data flushes them with it).
    auto level = conn.query_i64("PRAGMA synchronous");
    if (!level) return fail(level.error());
    if (auto ok = conn.exec("PRAGMA synchronous = NORMAL"); !ok) return ok;
    Status inserted =
        conn.run("INSERT INTO mcp_audit (source, tool, args, ok, kind) VALUES (?1, ?2, ?3, ?4, ?5)", source,
                 tool, args, std::int64_t{ok ? 1 : 0}, kind);
    Status restored = conn.exec(fmt::format("PRAGMA synchronous = {}", level->value_or(2)));
    if (!inserted) return inserted;
    return restored;
  });
}

}  // namespace tz
