// Commands that are nothing but frame: the cancel commands. (The two job starters live in the dispatcher.)
#include <string>

#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"

namespace tz::cmd {

namespace {

// Cancel commands only raise a flag in the shared state and reply null, without waiting for the
// work to stop. The helper builds bodies that join a prefix and an id into the flag's key: "img:"
// with shotId 42 requests "img:42", which must match the registered key exactly. It captures both
// pointers, not copies of the text, so callers pass string literals, which outlive the registered
// body.
Body cancel_by_key(const char* prefix, const char* id_key) {
  return [prefix, id_key](CommandContext& c) -> CommandResult {
    c.state().cancel_flags.request_cancel(std::string(prefix) + std::to_string(c.i64(id_key)));
    return Json(nullptr);
  };
}

}  // namespace

void plug_frame_commands(CommandRegistry& r) {
  r.plug("cancel_workspace_ai", [](CommandContext& c) -> CommandResult {
    c.state().cancel_flags.request_cancel("ai:workspace");
    return Json(nullptr);
  });
  r.plug("cancel_generate_all_chapters", [](CommandContext& c) -> CommandResult {
    // The dispatcher resets this flag when it starts a job, so a cancel sent while none is running
    // does not carry over to the next one.
    c.state().book_gen_cancel.store(true);
    return Json(nullptr);
  });
  r.plug("cancel_summarize_all_chapters", [](CommandContext& c) -> CommandResult {
    c.state().summary_gen_cancel.store(true);
    return Json(nullptr);
  });
  r.plug("cancel_shot_image", cancel_by_key("img:", "shotId"));
  // The separate prefix keeps chapter 7 ("img-batch:7") apart from shot 7 ("img:7").
  r.plug("cancel_chapter_images", cancel_by_key("img-batch:", "chapterId"));
  r.plug("cancel_shot_video", cancel_by_key("vid:", "shotId"));
  r.plug("cancel_chapter_videos", cancel_by_key("vid-batch:", "chapterId"));
  r.plug("cancel_chapter_audios", cancel_by_key("aud-batch:", "chapterId"));
  r.plug("cancel_ai_storyboard", cancel_by_key("ai:storyboard:", "chapterId"));
}

}  // namespace tz::cmd
