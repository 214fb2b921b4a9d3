/*
 * Settles which provider serves a request and builds its chat configuration within a single
 * db.with call, so the chosen id and the record it names are read through the same connection with
 * no gap between them.
 */
#include "services/providers/chat_setup.hpp"

#include "services/app_state.hpp"
#include "services/providers/provider.hpp"

namespace tz {

Result<ChatProviderConfig> resolve_request_chat(AppState& state, std::optional<std::int64_t> provider_id,
                                                const std::optional<std::string>& model) {
  return state.db.with([&](db::Connection& conn) -> Result<ChatProviderConfig> {
    std::int64_t id = 0;
    if (provider_id) {
      id = *provider_id;
    } else {
      auto chosen = require_chat_provider_id(conn);
      if (!chosen) return fail(chosen.error());
      id = *chosen;
    }
    return resolve_chat_config_with_model(conn, state.cipher, id, model);
  });
}

}  // namespace tz
