// Making access tokens for outside AI clients: the plain token is handed out once, only its digest is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/mcp_token_store.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

// Stores a new token (name trimmed; blank refused with "token 名称不能为空") and answers its row with the
// plain token. No work list reaches every work; an empty one is refused.
Result<McpTokenCreated> create_mcp_token(AppState& state, std::string_view name, bool read_only,
                                         const std::optional<std::vector<std::int64_t>>& project_ids);

}  // namespace tz
