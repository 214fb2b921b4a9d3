// Every area of commands plugs its bodies into the table here, once.
#include <mutex>

#include "commands/command_context.hpp"
#include "commands/plug.hpp"

namespace tz::cmd {

// Fills the shared registry by handing it to one area after another. The once flag lets one caller
// run the list while concurrent callers wait for it, and later calls return at once. An exception
// leaves the flag unset, so the next call starts the list again.
void plug_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& r = CommandRegistry::instance();
    plug_frame_commands(r);
    plug_system_commands(r);
    plug_provider_commands(r);
    plug_bible_commands(r);
    plug_storyboard_commands(r);
    plug_media_commands(r);
    plug_speech_commands(r);
    plug_project_commands(r);
    plug_chapter_commands(r);
    plug_import_commands(r);
    plug_mcp_commands(r);
    plug_package_commands(r);
    plug_film_commands(r);
    plug_ai_commands(r);
    plug_export_commands(r);
    plug_video_commands(r);
  });
}

}  // namespace tz::cmd
