// AI writing commands: each body reads its request and calls the one service the MCP tools share.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/outline_stream.hpp"

namespace tz::cmd {

void plug_ai_commands(CommandRegistry& r) {
  r.plug("ai_generate_outline", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<OutlineRequest>("request", read_outline_request));
    return reply(generate_outline_stream(c.state(), c.handle(), request));
  });
}

}  // namespace tz::cmd
