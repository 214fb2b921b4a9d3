// Access tokens, the call audit and the endpoint of the MCP host.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/mcp_token_store.hpp"
#include "services/mcp_host/access_tokens.hpp"
#include "services/mcp_host/host.hpp"

namespace tz::cmd {

void plug_mcp_commands(CommandRegistry& r) {
  r.plug("create_mcp_token", [](CommandContext& c) {
    return reply(create_mcp_token(c.state(), c.text("name"), c.flag("readOnly"), c.opt_ints("projectIds")));
  });
  r.plug("list_mcp_tokens", [](CommandContext& c) { return reply(list_mcp_tokens(c.db())); });
  r.plug("revoke_mcp_token", [](CommandContext& c) { return reply(revoke_mcp_token(c.db(), c.text("id"))); });
  r.plug("delete_mcp_token", [](CommandContext& c) { return reply(delete_mcp_token(c.db(), c.text("id"))); });
  r.plug("list_mcp_audit",
         [](CommandContext& c) { return reply(list_mcp_audit(c.db(), c.opt_i64("limit"))); });
  r.plug("mcp_endpoint_info", [](CommandContext&) -> CommandResult {
    Json out = Json::object();
    if (auto ep = mcp::mcp_endpoint()) {
      out["running"] = true;
      out["url"] = ep->url;
      out["port"] = ep->port;
    } else {
      out["running"] = false;
      out["url"] = nullptr;
      out["port"] = nullptr;
    }
    return out;
  });
}

}  // namespace tz::cmd
