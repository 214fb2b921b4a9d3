// Chapters, the outline import, chapter text saves and chapter versions.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/chapter_store.hpp"
#include "database/version_store.hpp"
#include "services/app_state.hpp"
#include "services/project/chapter_saves.hpp"
#include "services/project/outline_import.hpp"

namespace tz::cmd {

// Registers handlers that differ in what they pass on: reads and plain version edits get the
// database or state, while commands that change a chapter's text or presence also get the handle.
void plug_chapter_commands(CommandRegistry& r) {
  r.plug("list_chapters", [](CommandContext& c) -> CommandResult {
    // Returns a writer instead of a finished value; the list is produced when the sink is
    // supplied. The arguments are therefore read now and captured by value, along with
    // state_ptr(), because the writer must not refer to `c`, which may be gone by then. Both flags
    // count as false when left out.
    return JsonPieces{[state = c.state_ptr(), id = c.i64("projectId"), deleted = c.opt_flag("deleted").value_or(false),
                       heads = c.opt_flag("heads").value_or(false)](json::TextSink& sink) {
      return write_chapter_list(*state, id, deleted, heads, sink);
    }};
  });
  r.plug("get_chapter", [](CommandContext& c) { return reply(chapter_with_digest(c.state(), c.i64("id"))); });
  r.plug("create_chapter", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<ChapterInput>("input", read_chapter_input));
    // `after` stays optional down to the service; no position is chosen here.
    return reply(create_chapter_at(c.state(), input, c.opt_i64("after")));
  });
  r.plug("update_chapter", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<ChapterInput>("input", read_chapter_input));
    // The braces fill the options by position, so base, fields and keep must stay in this order.
    // Missing ones are passed as missing, not as false or empty.
    return reply(update_chapter_as_asked(c.state(), c.handle(), c.i64("id"), input,
                                         {c.opt_text("base"), c.opt_texts("fields"), c.opt_flag("keep")}));
  });
  r.plug("save_chapter_content", [](CommandContext& c) {
    return reply(save_chapter_text(c.state(), c.handle(), c.i64("id"), c.text("content")));
  });
  r.plug("delete_chapter", [](CommandContext& c) {
    // One command serves both directions: without `undo` it deletes, with `undo` true it restores.
    return reply(
        delete_or_restore_chapter(c.state(), c.handle(), c.i64("id"), c.opt_flag("undo").value_or(false)));
  });
  r.plug("create_chapters_from_outline", [](CommandContext& c) {
    return reply(add_chapters_from_outline(c.state(), c.i64("projectId"), c.text("outline")));
  });

  r.plug("snapshot_chapter", [](CommandContext& c) {
    return reply(take_chapter_snapshot(c.db(), c.i64("chapterId"), c.text("source")));
  });
  r.plug("list_chapter_versions",
         [](CommandContext& c) { return reply(load_chapter_versions(c.db(), c.i64("chapterId"))); });
  r.plug("get_chapter_version", [](CommandContext& c) {
    return reply(get_chapter_version_or_not_found(c.db(), c.i64("versionId")));
  });
  r.plug("restore_chapter_version", [](CommandContext& c) {
    // Restoring goes through the state and handle, unlike the other version commands, which need
    // only the database.
    return reply(restore_chapter_version_announced(c.state(), c.handle(), c.i64("versionId")));
  });
  r.plug("delete_chapter_version",
         [](CommandContext& c) { return reply(delete_chapter_version(c.db(), c.i64("versionId"))); });
}

}  // namespace tz::cmd
