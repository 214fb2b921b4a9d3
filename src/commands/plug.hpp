// The plug functions of the command areas (one per file of bodies).
#pragma once

namespace tz::cmd {

// Declares one plug function per command area, so the code that fills the table needs none of the
// bodies. The registry is merely declared ahead, which is enough for a reference parameter. A new
// area needs a line here and a call in plug_all_commands.
class CommandRegistry;

void plug_frame_commands(CommandRegistry& r);
void plug_system_commands(CommandRegistry& r);
void plug_provider_commands(CommandRegistry& r);
void plug_bible_commands(CommandRegistry& r);
void plug_storyboard_commands(CommandRegistry& r);
void plug_media_commands(CommandRegistry& r);
void plug_speech_commands(CommandRegistry& r);
void plug_project_commands(CommandRegistry& r);
void plug_chapter_commands(CommandRegistry& r);
void plug_import_commands(CommandRegistry& r);
void plug_mcp_commands(CommandRegistry& r);
void plug_package_commands(CommandRegistry& r);
void plug_film_commands(CommandRegistry& r);
void plug_ai_commands(CommandRegistry& r);
void plug_export_commands(CommandRegistry& r);
void plug_video_commands(CommandRegistry& r);

}  // namespace tz::cmd
