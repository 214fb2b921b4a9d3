// Storyboard shot records: listing, creating, editing, reordering, deleting and saving drafted shots.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/storyboard_store.hpp"
#include "services/ai/shot_draft.hpp"
#include "services/app_state.hpp"
#include "services/storyboard/shot_drafts.hpp"

namespace tz::cmd {

// Plugs the commands on a chapter's shot records. Most read an id or a record from the arguments
// and make one store call on the database. Updating has two forms, chosen by whether the caller
// also sends the record it started from, and saving a draft is a write followed by a fresh read.
void plug_storyboard_commands(CommandRegistry& r) {
  r.plug("list_storyboard_shots",
         [](CommandContext& c) { return reply(load_chapter_shots(c.db(), c.i64("chapterId"))); });
  r.plug("create_storyboard_shot", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<StoryboardShotInput>("input", read_storyboard_shot_input));
    return reply(insert_shot(c.db(), input));
  });
  r.plug("update_storyboard_shot", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<StoryboardShotInput>("input", read_storyboard_shot_input));
    // The optional base is read with the same reader as the input, so both records have the same
    // shape. Without it the input is written as it stands; with it the store gets both and can
    // compare them.
    TZ_ARG(base, c.opt_record<StoryboardShotInput>("base", read_storyboard_shot_input));
    if (!base) return reply(update_shot_fields(c.db(), c.i64("id"), input));
    return reply(update_shot_fields_over(c.db(), c.i64("id"), input, *base));
  });
  r.plug("delete_storyboard_shot",
         [](CommandContext& c) { return reply(soft_delete_shot(c.db(), c.i64("id"))); });
  r.plug("clear_chapter_storyboard",
         [](CommandContext& c) { return reply(soft_delete_chapter_shots(c.db(), c.i64("chapterId"))); });
  r.plug("reorder_storyboard_shots", [](CommandContext& c) {
    // The order of "ids" carries the meaning here, so the list is passed on exactly as given.
    return reply(reorder_chapter_shots(c.db(), c.i64("chapterId"), c.ints("ids")));
  });
  r.plug("save_storyboard_from_draft", [](CommandContext& c) -> CommandResult {
    TZ_ARG(shots, c.record<std::vector<ShotDraft>>("shots", read_shot_drafts));
    // Read once and used for both the save and the reload, so the answer is the list of the very
    // chapter written.
    const std::int64_t chapter_id = c.i64("chapterId");
    auto saved = save_shots_from_draft(c.db(), c.i64("projectId"), chapter_id, shots, c.flag("replace"));
    if (!saved) return std::unexpected(CommandFailure(std::move(saved.error())));
    // Loaded again after the save, so the caller gets the stored rows and not an echo of its
    // drafts. A failed save has already returned above.
    return reply(load_chapter_shots(c.db(), chapter_id));
  });
}

}  // namespace tz::cmd
