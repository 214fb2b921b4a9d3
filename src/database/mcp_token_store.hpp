// Access tokens for outside AI clients and the audit of their tool calls: the records and the statements on
// the mcp_token and mcp_audit tables.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct McpTokenInfo {
  std::string id;
  std::string name;
  bool read_only = false;
  std::optional<std::vector<std::int64_t>> project_ids;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool revoked = false;
};

struct McpTokenCreated {
  McpTokenInfo info;
  std::string token;  // the plain token, shown once
};

struct McpAuditEntry {
  std::int64_t id = 0;
  std::string source;
  std::string tool;
  std::string args;
  bool ok = false;
  std::optional<std::string> kind;
  std::string created_at;
};

// What the endpoint needs of an unrevoked token row found by its digest.
struct McpTokenRow {
  std::string id;
  std::string name;
  bool read_only = false;
  std::optional<std::string> project_ids;
};

void to_json(nlohmann::ordered_json& j, const McpTokenInfo& t);
void to_json(nlohmann::ordered_json& j, const McpTokenCreated& t);
void to_json(nlohmann::ordered_json& j, const McpAuditEntry& e);

// The JSON array of 64-bit integers held by `text`, or nothing when it is not one.
std::optional<std::vector<std::int64_t>> parse_project_ids(std::string_view text);

// Stores a token row; the plain token never reaches the table, only its digest.
Status insert_mcp_token(db::Database& db, const std::string& id, const std::string& name,
                        const std::string& token_hash, bool read_only,
                        const std::optional<std::string>& project_ids);
// Newest first.
Result<std::vector<McpTokenInfo>> list_mcp_tokens(db::Database& db);
Status revoke_mcp_token(db::Database& db, const std::string& id);
Status delete_mcp_token(db::Database& db, const std::string& id);
// Newest first; `limit` 50 when absent, a negative limit lists every row.
Result<std::vector<McpAuditEntry>> list_mcp_audit(db::Database& db, std::optional<std::int64_t> limit);

// The unrevoked token whose digest is `token_hash`, if any.
Result<std::optional<McpTokenRow>> find_active_mcp_token(db::Database& db, const std::string& token_hash);
Status touch_mcp_token(db::Database& db, const std::string& id);
Status insert_mcp_audit(db::Database& db, const std::string& source, const std::string& tool,
                        const std::string& args, bool ok, const std::optional<std::string>& kind);

}  // namespace tz
