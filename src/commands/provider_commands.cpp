// AI provider commands: records, keys, share strings, the relay configuration and model list, and the
// provider tests.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/provider_check.hpp"
#include "services/providers/relay.hpp"
#include "services/providers/share.hpp"

namespace tz::cmd {

// Plugs the commands for provider records, their keys, share strings, the relay and the connection
// tests. Each body reads its arguments by key and makes one service call, whose result reply
// wraps. Two kinds of call stand side by side: some name a stored provider by "id", others carry
// endpoint, model and key or share text in the arguments and so work before anything is saved.
// Changes that involve a key get the whole state, while plain row reads and switches get the
// database.
void plug_provider_commands(CommandRegistry& r) {
  r.plug("list_providers", [](CommandContext& c) { return reply(list_provider_rows(c.db())); });
  r.plug("get_provider",
         [](CommandContext& c) { return reply(get_provider_or_not_found(c.db(), c.i64("id"))); });
  r.plug("create_provider", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<ApiProviderInput>("input", read_api_provider_input));
    return reply(create_provider(c.state(), input));
  });
  r.plug("update_provider", [](CommandContext& c) -> CommandResult {
    // Read before the id is used, so a malformed record ends the command without a write.
    TZ_ARG(input, c.record<ApiProviderInput>("input", read_api_provider_input));
    return reply(update_provider(c.state(), c.i64("id"), input));
  });
  r.plug("set_provider_key",
         [](CommandContext& c) { return reply(set_provider_key(c.state(), c.i64("id"), c.text("key"))); });
  r.plug("reveal_provider_key",
         [](CommandContext& c) { return reply(reveal_provider_key(c.state(), c.i64("id"))); });
  r.plug("set_default_provider",
         [](CommandContext& c) { return reply(set_default_provider(c.state(), c.i64("id"))); });
  r.plug("set_active_provider",
         [](CommandContext& c) { return reply(set_active_provider_row(c.db(), c.i64("id"))); });
  r.plug("delete_provider",
         [](CommandContext& c) { return reply(delete_provider_row(c.db(), c.i64("id"))); });

  r.plug("export_provider_config", [](CommandContext& c) {
    // The passphrase stays optional all the way down, so the service can tell a missing one from
    // one that was given.
    return reply(export_provider_config(c.state(), c.i64("id"), c.opt_text("passphrase")));
  });
  r.plug("import_provider_config", [](CommandContext& c) {
    return reply(import_provider_config(c.state(), c.text("share"), c.opt_text("passphrase")));
  });
  // Handed nothing but the share text: no state and no database go in, so a preview depends on no
  // stored provider.
  r.plug("preview_provider_share",
         [](CommandContext& c) { return reply(preview_provider_share(c.text("share"))); });
  r.plug("import_provider_share", [](CommandContext& c) {
    // Name, endpoint, model and protocol are all plain texts passed by position, so the compiler
    // would accept two of them swapped; keep the order in step with the service's parameters.
    return reply(import_provider_share(c.state(), c.text("share"), c.text("name"), c.text("endpoint"),
                                       c.text("model"), c.text("protocol")));
  });

  r.plug("save_orvanta_config", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<OrvantaConfigInput>("input", read_orvanta_config_input));
    return reply(save_orvanta_config(c.state(), input));
  });
  r.plug("fetch_orvanta_models", [](CommandContext& c) {
    // The key comes from the arguments and not from a stored row, which lets a model list be
    // fetched before the configuration is saved.
    return reply(fetch_orvanta_models(c.text("apiKey"), c.opt_text("endpoint")));
  });

  r.plug("test_provider_config", [](CommandContext& c) {
    // The unsaved counterpart of test_provider_connection below: everything to be tested comes in
    // the arguments, with no id.
    return reply(test_provider_config(c.text("endpoint"), c.text("model"), c.text("apiKey"), c.text("kind")));
  });
  r.plug("test_provider_connection",
         [](CommandContext& c) { return reply(test_provider_connection(c.state(), c.i64("id"))); });
  r.plug("test_provider_share", [](CommandContext& c) {
    return reply(
        test_provider_share(c.text("share"), c.text("endpoint"), c.text("model"), c.text("protocol")));
  });
}

}  // namespace tz::cmd
