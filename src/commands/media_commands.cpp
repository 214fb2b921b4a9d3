// Media task listings of a shot and of a chapter.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/media_task_store.hpp"
#include "services/app_state.hpp"

namespace tz::cmd {

void plug_media_commands(CommandRegistry& r) {
  r.plug("list_media_tasks_for_shot", [](CommandContext& c) {
    return reply(load_shot_media_tasks(c.db(), c.i64("shotId"), c.text("kind")));
  });
  r.plug("list_chapter_media_tasks",
         [](CommandContext& c) { return reply(load_chapter_media_tasks(c.db(), c.i64("chapterId"))); });
}

}  // namespace tz::cmd
