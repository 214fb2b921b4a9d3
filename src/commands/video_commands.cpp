// Shot clips through the video providers, chapter batches, long clips and still-image clips.
#include <fmt/format.h>

#include "commands/command_context.hpp"
#include "commands/data_dir.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/media/chapter_batch.hpp"
#include "services/media/long_video.hpp"
#include "services/media/still_clip.hpp"
#include "services/media/video_tasks.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Plugs the commands that make clips for a shot or a chapter. The generating bodies run inside
// with_data_dir and take a time stamp for the files of that run. Provider clips get shared
// pointers to state and handle, whereas the still-image clip gets plain references. Runs that can
// be stopped set up their cancel flag or batch entry before the work starts, and that order must
// stay, or an early stop request would find nothing to reach.
void plug_video_commands(CommandRegistry& r) {
  r.plug("preview_shot_video",
         [](CommandContext& c) { return reply(preview_shot_video(c.state(), c.i64("shotId"))); });
  r.plug("generate_shot_video", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      ShotVideoJob job;
      // The job is filled by member name, which keeps the several optional overrides from being
      // mixed up; an absent one stays empty and leaves the choice to the task.
      job.file_tag = time_stamp::compact_now();
      job.shot_id = c.i64("shotId");
      job.prompt_override = c.opt_text("promptOverride");
      job.duration_override = c.opt_u32("durationOverride");
      job.model_override = c.opt_text("modelOverride");
      job.last_frame_shot_id = c.opt_i64("lastFrameShotId");
      job.background = true;
      // A fresh flag: a cancel asked of an earlier run must not stop this one.
      c.state().cancel_flags.register_cancel_flag(fmt::format("vid:{}", job.shot_id));
      return generate_shot_video_task(c.state_ptr(), c.handle_ptr(), dir, job);
    });
  });
  r.plug("generate_chapter_videos", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      const std::int64_t chapter = c.i64("chapterId");
      // The chapter's one clip batch: a second start is answered that it runs, and keeps its stop.
      auto running = begin_chapter_batch(c.state(), BatchKind::Videos, chapter);
      if (!running) return Status(fail(running.error()));
      // An absent "linkNext" counts as false, so clips are linked to the next shot just when the
      // caller asks for it.
      return run_chapter_video_batch(c.state_ptr(), c.handle_ptr(), dir, time_stamp::compact_now(), chapter,
                                     c.opt_text("modelOverride"), c.opt_flag("linkNext").value_or(false));
    });
  });
  r.plug("generate_shot_video_long", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      const std::int64_t shot = c.i64("shotId");
      const std::string stamp = time_stamp::compact_now();
      // The key has the same form as in generate_shot_video, for example "vid:42" for shot 42, so
      // one cancel request by shot reaches whichever kind of run is going. Registering here also
      // gives this run a flag of its own.
      c.state().cancel_flags.register_cancel_flag(fmt::format("vid:{}", shot));
      return generate_long_shot_video(c.state_ptr(), c.handle_ptr(), dir, shot, c.u32("targetSecs"),
                                      c.opt_text("modelOverride"), stamp);
    });
  });
  r.plug("generate_shot_still_video", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // No cancel flag is registered for this clip, and the duration is passed on without a range
      // check.
      return generate_shot_still_video(c.state(), c.handle(), dir, c.i64("shotId"), c.num("duration"),
                                       time_stamp::compact_now());
    });
  });
}

}  // namespace tz::cmd
