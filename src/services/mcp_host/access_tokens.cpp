/*
 * Creates an access token from a name, a read-only flag and an optional list of works. Input is
 * checked before anything is drawn or stored; then a random token and a separate random id are
 * made, and the row is written with the token's SHA-256 digest. The id, not the token, finds the
 * row again for the answer.
 */
#include "services/mcp_host/access_tokens.hpp"

#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"

namespace tz {

Result<McpTokenCreated> create_mcp_token(AppState& state, std::string_view name, bool read_only,
                                         const std::optional<std::vector<std::int64_t>>& project_ids) {
  const std::string trimmed(utf8::trim(name));
  if (trimmed.empty()) return fail(AppError::invalid_input("token 名称不能为空"));
  // No list means every work; an empty list cannot be stored apart from that, so it is refused rather than
  // silently widened to every work.
  if (project_ids && project_ids->empty())
    return fail(AppError::invalid_input("作品范围不能为空：不限作品时请不传 projectIds（或传 null）"));
  std::optional<std::string> ids_text;
  if (project_ids) ids_text = nlohmann::ordered_json(*project_ids).dump();

  auto token = crypto::random_token();
  if (!token) return fail(AppError::custom("系统随机源不可用"));
  auto id_bytes = crypto::random_bytes(16);
  if (!id_bytes) return fail(AppError::custom("系统随机源不可用"));
  const std::string id = crypto::to_hex(*id_bytes);

  if (auto stored = insert_mcp_token(state.db, id, trimmed, crypto::sha256_hex(*token), read_only, ids_text);
      !stored) {
    return fail(stored.error());
  }

  auto listed = list_mcp_tokens(state.db);
  if (!listed) return fail(listed.error());
  McpTokenCreated created;
  created.token = std::move(*token);
  for (auto& t : *listed) {
    if (t.id == id) {
      created.info = std::move(t);
      return created;
    }
  }
  // The row was stored but is not in the list, so the answer is built from the input: the plain
  // token cannot be recovered from its digest and would otherwise be lost.
  created.info.id = id;
  created.info.name = trimmed;
  created.info.read_only = read_only;
  if (project_ids) created.info.project_ids = *project_ids;
  return created;
}

}  // namespace tz
