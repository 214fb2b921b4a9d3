// Storyboard shot records: listing, creating and editing shots.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"

namespace tz::cmd {

void plug_storyboard_commands(CommandRegistry& r) {
  r.plug("list_storyboard_shots",
         [](CommandContext& c) { return reply(load_chapter_shots(c.db(), c.i64("chapterId"))); });
  r.plug("create_storyboard_shot", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<StoryboardShotInput>("input", read_storyboard_shot_input));
    return reply(insert_shot(c.db(), input));
  });
  r.plug("update_storyboard_shot", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<StoryboardShotInput>("input", read_storyboard_shot_input));
    return reply(update_shot_fields(c.db(), c.i64("id"), input));
  });
}

}  // namespace tz::cmd
