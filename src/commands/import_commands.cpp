// Novel imports: the split preview, how much of a file is text, one novel into a new work, and the batch
// preview and import.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/io/batch_import.hpp"
#include "services/io/novel_import.hpp"

namespace tz::cmd {

void plug_import_commands(CommandRegistry& r) {
  r.plug("import_split_preview", [](CommandContext& c) {
    return reply(io::import_split_preview(c.text("path"), c.text("rule"), c.opt_text("custom")));
  });
  r.plug("inspect_novel_file",
         [](CommandContext& c) { return reply(io::inspect_novel_file(c.text("path"))); });
  r.plug("import_novel", [](CommandContext& c) {
    return reply(io::import_novel(c.state(), c.text("title"), c.opt_text("genre"), c.text("path"),
                                  c.text("rule"), c.opt_text("custom")));
  });
  r.plug("batch_import_preview", [](CommandContext& c) -> CommandResult {
    TZ_ARG(mode, c.record<io::ImportMode>("mode", io::read_import_mode));
    return Json(io::batch_import_preview(c.texts("paths"), mode, c.text("rule"), c.opt_text("custom")));
  });
  r.plug("batch_import", [](CommandContext& c) -> CommandResult {
    TZ_ARG(req, c.record<io::BatchImportRequest>("req", io::read_batch_import_request));
    return Json(io::batch_import(c.state(), req));
  });
}

}  // namespace tz::cmd
