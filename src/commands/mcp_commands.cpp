// Access tokens, the call audit, the endpoint of the MCP host, and the bridge's entry in AI clients.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/mcp_token_store.hpp"
#include "services/mcp_host/access_tokens.hpp"
#include "services/mcp_host/client_setup.hpp"
#include "services/mcp_host/host.hpp"
#include "services/project/project_media.hpp"

namespace tz::cmd {

// Registers the bodies for access tokens, the call audit, endpoint information and client setup.
// Token and audit bodies pass the state or its database to the store and token functions, while
// the rest call into mcp. Outcomes go through reply, except the endpoint and sidecar information,
// which is turned straight into Json.
void plug_mcp_commands(CommandRegistry& r) {
  r.plug("create_mcp_token", [](CommandContext& c) {
    // A missing or null projectIds is passed on as an empty optional, while [] arrives as a
    // present, empty list; create_mcp_token can tell the two apart.
    return reply(create_mcp_token(c.state(), c.text("name"), c.flag("readOnly"), c.opt_ints("projectIds")));
  });
  r.plug("list_mcp_tokens", [](CommandContext& c) { return reply(list_mcp_tokens(c.db())); });
  r.plug("revoke_mcp_token", [](CommandContext& c) { return reply(revoke_mcp_token(c.db(), c.text("id"))); });
  r.plug("delete_mcp_token", [](CommandContext& c) { return reply(delete_mcp_token(c.db(), c.text("id"))); });
  r.plug("list_mcp_audit",
         [](CommandContext& c) { return reply(list_mcp_audit(c.db(), c.opt_i64("limit"))); });
  r.plug("mcp_endpoint_info", [](CommandContext&) -> CommandResult { return Json(mcp::mcp_endpoint_info()); });

  r.plug("resolve_sidecar_info",
         [](CommandContext&) -> CommandResult { return Json(mcp::resolve_sidecar_info()); });
  r.plug("setup_mcp_for_client", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<mcp::SetupInput>("input", mcp::read_setup_input));
    // The data folder result is passed on unopened, so a failed lookup does not end the command
    // here as it would under with_data_dir; setup_mcp_for_client receives the error along with the
    // input.
    return reply(mcp::setup_mcp_for_client(c.state(), resolve_app_data_dir(c.handle()), input));
  });
  r.plug("mcp_client_status", [](CommandContext&) { return reply(mcp::mcp_client_status()); });
  r.plug("remove_mcp_from_client",
         [](CommandContext& c) { return reply(mcp::remove_mcp_from_client(c.text("client"))); });
  r.plug("discover_claude_targets", [](CommandContext&) { return reply(mcp::discover_claude_targets()); });
}

}  // namespace tz::cmd
