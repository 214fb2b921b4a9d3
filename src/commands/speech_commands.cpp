// Voice-overs of a shot and of a chapter, and the voice preview.
#include "commands/command_context.hpp"
#include "commands/data_dir.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/tts/dubbing.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Plugs the voice commands: two build a request from the arguments and run it inside
// with_data_dir, and the preview calls its service directly without a directory. The requests
// carry a time stamp taken when the command runs.
void plug_speech_commands(CommandRegistry& r) {
  r.plug("generate_shot_audio", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // Filled by position, so the values must follow the order of the struct's members.
      const ShotAudioRequest req{c.i64("shotId"), c.opt_text("modelOverride"), time_stamp::compact_now()};
      return synthesize_shot_audio(c.state(), c.handle(), dir, req);
    });
  });
  r.plug("generate_chapter_audios", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // One stamp is taken for the whole chapter, so all of its shots share it.
      const ChapterAudioRequest req{c.i64("chapterId"), c.flag("allowUnconfigured"),
                                    c.opt_text("modelOverride"), time_stamp::compact_now()};
      return dub_chapter(c.state(), c.handle(), dir, req);
    });
  });
  r.plug("preview_tts_voice", [](CommandContext& c) {
    // A missing style is flattened to a plain text here, while a missing model override stays
    // distinguishable from a given one.
    return reply(preview_tts_voice(c.state(), c.text("voice"), c.opt_text("voiceStyle").value_or(""),
                                   c.opt_text("modelOverride")));
  });
}

}  // namespace tz::cmd
