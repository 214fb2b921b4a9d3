// ffmpeg provisioning and chapter films.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/film_task_store.hpp"
#include "services/app_state.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/film_assembly.hpp"
#include "services/project/project_media.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Registers the bodies that report on and provide ffmpeg, and that build, cancel and list chapter
// films. Those that need the data folder resolve it themselves and return the error as the reply
// before doing any work. Cancelling runs through the cancel_flags of the shared state: assembly
// receives a pointer to them, and the cancel body requests the key that film_cancel_key makes from
// the chapter id.
void plug_film_commands(CommandRegistry& r) {
  // The return type is spelled out because the body returns both an unexpected and a Json, from
  // which a lambda cannot deduce one type.
  r.plug("ffmpeg_status", [](CommandContext& c) -> CommandResult {
    auto dir = resolve_app_data_dir(c.handle());
    if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
    return Json(ffmpeg::get_ffmpeg_status(*dir));
  });
  r.plug("ensure_ffmpeg", [](CommandContext& c) -> CommandResult {
    auto dir = resolve_app_data_dir(c.handle());
    if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
    return reply(ffmpeg::ensure_ffmpeg_binary(c.db(), *dir, c.handle()));
  });
  r.plug("generate_chapter_film", [](CommandContext& c) -> CommandResult {
    auto dir = resolve_app_data_dir(c.handle());
    if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
    // A missing or null transition becomes "fade" and a missing transitionSecs 0.3; an explicit 0
    // stays 0, since value_or replaces only an absent value.
    return reply(
        film::assemble_chapter_film(c.db(), *dir, c.handle(), c.i64("projectId"), c.i64("chapterId"),
                                    time_stamp::compact_now(), c.opt_text("transition").value_or("fade"),
                                    c.opt_num("transitionSecs").value_or(0.3), &c.state().cancel_flags));
  });
  r.plug("cancel_chapter_film", [](CommandContext& c) -> CommandResult {
    c.state().cancel_flags.request_cancel(film::film_cancel_key(c.i64("chapterId")));
    return Json(nullptr);
  });
  r.plug("list_film_tasks",
         [](CommandContext& c) { return reply(load_film_tasks(c.db(), c.i64("chapterId"))); });
}

}  // namespace tz::cmd
