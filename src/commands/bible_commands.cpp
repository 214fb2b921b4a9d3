// The story bible: characters, world-building entries, timeline events and the import of a draft.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/character_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_import.hpp"

namespace tz::cmd {

// Registers handlers for three kinds of entry that follow one pattern: list by `projectId`, create
// from `input`, update by `id` plus `input`, delete by `id`. These work on c.db() directly; only
// the draft import at the end is given the application state.
void plug_bible_commands(CommandRegistry& r) {
  r.plug("list_characters",
         [](CommandContext& c) { return reply(load_characters(c.db(), c.i64("projectId"))); });
  r.plug("create_character", [](CommandContext& c) -> CommandResult {
    // The same reader serves create and update, so a field added to or made mandatory in
    // read_character_input affects both commands.
    TZ_ARG(input, c.record<CharacterInput>("input", read_character_input));
    return reply(add_character(c.db(), input));
  });
  r.plug("update_character", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<CharacterInput>("input", read_character_input));
    // The id travels beside the record, not inside it. `input` is read in its own statement first,
    // before `id` is looked up.
    return reply(update_character_fields(c.db(), c.i64("id"), input));
  });
  r.plug("delete_character",
         [](CommandContext& c) { return reply(soft_delete_character(c.db(), c.i64("id"))); });
  // This and the next three commands each target one aspect of a character, so the caller need not
  // send a full CharacterInput. They key on `characterId`, whereas update and delete use `id`;
  // callers depend on that difference.
  r.plug("set_character_image_prompt", [](CommandContext& c) {
    return reply(assign_character_image_prompt(c.db(), c.i64("characterId"), c.text("imagePrompt")));
  });
  r.plug("set_character_voice", [](CommandContext& c) {
    return reply(assign_character_voice(c.db(), c.i64("characterId"), c.text("voiceId")));
  });
  r.plug("set_character_voice_style", [](CommandContext& c) {
    return reply(assign_character_voice_style(c.db(), c.i64("characterId"), c.text("voiceStyle")));
  });
  // Takes no value besides the character, since clearing is a command of its own and not an
  // assignment of an empty text.
  r.plug("clear_character_ref_image",
         [](CommandContext& c) { return reply(clear_character_ref_image(c.db(), c.i64("characterId"))); });

  r.plug("list_worldbuilding",
         [](CommandContext& c) { return reply(load_worldbuilding(c.db(), c.i64("projectId"))); });
  r.plug("create_worldbuilding", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<WorldbuildingInput>("input", read_worldbuilding_input));
    return reply(add_worldbuilding(c.db(), input));
  });
  r.plug("update_worldbuilding", [](CommandContext& c) -> CommandResult {
    // Create and update share this reader, as with characters.
    TZ_ARG(input, c.record<WorldbuildingInput>("input", read_worldbuilding_input));
    return reply(update_worldbuilding_fields(c.db(), c.i64("id"), input));
  });
  r.plug("delete_worldbuilding",
         [](CommandContext& c) { return reply(soft_delete_worldbuilding(c.db(), c.i64("id"))); });

  // Timeline entries are listed per project, but updated and deleted by their own id alone,
  // without a project to check against in the handler.
  r.plug("list_timeline", [](CommandContext& c) { return reply(load_timeline(c.db(), c.i64("projectId"))); });
  r.plug("create_timeline", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<TimelineInput>("input", read_timeline_input));
    return reply(add_timeline(c.db(), input));
  });
  r.plug("update_timeline", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<TimelineInput>("input", read_timeline_input));
    return reply(update_timeline_fields(c.db(), c.i64("id"), input));
  });
  r.plug("delete_timeline",
         [](CommandContext& c) { return reply(soft_delete_timeline(c.db(), c.i64("id"))); });

  // The project is named outside the draft, so the same draft can be imported into whichever
  // project the caller picks. The whole draft goes to the service in one call, and the handler
  // gives back a single result for it.
  r.plug("create_bible_from_draft", [](CommandContext& c) -> CommandResult {
    TZ_ARG(draft, c.record<SettingDraft>("draft", read_setting_draft));
    return reply(add_bible_from_draft(c.state(), c.i64("projectId"), draft));
  });
}

}  // namespace tz::cmd
