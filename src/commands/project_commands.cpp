// Works: listing, editing, the recycle bin, cover and music files, and the style texts.
#include "commands/command_context.hpp"
#include "commands/data_dir.hpp"
#include "commands/plug.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "services/project/project_media.hpp"
#include "services/project/project_purge.hpp"

namespace tz::cmd {

// Plugs the commands on works: each body picks its arguments out of the context by key, calls one
// store or service function and wraps the result for the caller. Plain record changes get just the
// database, while the permanent delete and the file imports get the whole application state.
// Bodies that handle cover or music files run inside with_data_dir, which supplies the data
// directory. The argument keys are a contract with the callers, and they differ: record commands
// use "id", media and style commands use "projectId".
void plug_project_commands(CommandRegistry& r) {
  r.plug("list_projects",
         [](CommandContext& c) { return reply(load_projects(c.db(), c.opt_text("search"))); });
  r.plug("get_project",
         [](CommandContext& c) { return reply(get_project_or_not_found(c.db(), c.i64("id"))); });
  r.plug("create_project", [](CommandContext& c) -> CommandResult {
    // The body names CommandResult as its return type because it has more than one way out: a
    // record that fails to read ends the command here, before the database is touched.
    TZ_ARG(input, c.record<ProjectInput>("input", read_project_input));
    return reply(add_project(c.db(), input));
  });
  r.plug("update_project", [](CommandContext& c) -> CommandResult {
    TZ_ARG(input, c.record<ProjectInput>("input", read_project_input));
    return reply(update_project_fields(c.db(), c.i64("id"), input));
  });
  r.plug("delete_project", [](CommandContext& c) { return reply(delete_project(c.db(), c.i64("id"))); });
  r.plug("list_deleted_projects", [](CommandContext& c) { return reply(load_deleted_projects(c.db())); });
  r.plug("restore_project", [](CommandContext& c) { return reply(restore_project(c.db(), c.i64("id"))); });
  // Takes the state where delete_project above takes the database alone.
  r.plug("hard_delete_project",
         [](CommandContext& c) { return reply(hard_delete_project(c.state(), c.i64("id"))); });

  r.plug("import_project_cover", [](CommandContext& c) {
    // The inner body borrows c by reference, so it has to run before this command returns; it must
    // not be stored for later.
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return import_project_cover(c.state(), dir, c.i64("projectId"), c.text("srcPath"));
    });
  });
  r.plug("read_project_cover", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return read_project_cover(c.state(), dir, c.i64("projectId"));
    });
  });
  r.plug("clear_project_cover",
         [](CommandContext& c) { return reply(clear_project_cover(c.db(), c.i64("projectId"))); });
  r.plug("import_project_bgm", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return import_project_bgm(c.state(), dir, c.i64("projectId"), c.text("srcPath"));
    });
  });
  r.plug("clear_project_bgm",
         [](CommandContext& c) { return reply(clear_project_bgm(c.db(), c.i64("projectId"))); });
  r.plug("set_project_bgm_volume", [](CommandContext& c) {
    // The volume goes on as it was read, with no range check at this level.
    return reply(assign_project_bgm_volume(c.db(), c.i64("projectId"), c.num("volume")));
  });
  r.plug("set_project_art_style", [](CommandContext& c) {
    return reply(assign_project_art_style(c.db(), c.i64("projectId"), c.text("artStyle")));
  });
  r.plug("set_project_style_prompt", [](CommandContext& c) {
    return reply(assign_project_style_prompt(c.db(), c.i64("projectId"), c.text("stylePrompt")));
  });
  r.plug("set_project_style_sample", [](CommandContext& c) {
    return reply(assign_project_style_sample(c.db(), c.i64("projectId"), c.text("styleSample")));
  });
  r.plug("project_has_images",
         [](CommandContext& c) { return reply(project_has_images(c.db(), c.i64("projectId"))); });
}

}  // namespace tz::cmd
