// Media task listings of a shot and of a chapter, and the work's generated cover.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/media_task_store.hpp"
#include "services/app_state.hpp"
#include "services/media/project_cover.hpp"

namespace tz::cmd {

void plug_media_commands(CommandRegistry& r) {
  r.plug("list_media_tasks_for_shot", [](CommandContext& c) {
    return reply(load_shot_media_tasks(c.db(), c.i64("shotId"), c.text("kind")));
  });
  r.plug("list_chapter_media_tasks",
         [](CommandContext& c) { return reply(load_chapter_media_tasks(c.db(), c.i64("chapterId"))); });
  r.plug("generate_project_cover", [](CommandContext& c) {
    return reply(generate_project_cover(c.state(), c.handle(), c.i64("projectId"), c.opt_text("prompt")));
  });
}

}  // namespace tz::cmd
