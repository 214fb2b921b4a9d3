// Works leaving and entering the program as files: the novel export and project packages.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/io/novel_export.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/project/project_media.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Plugs three commands that turn named arguments into calls of the export and import services and
// pass the outcome through reply. Both package commands resolve the app data directory first and
// end with that error before the project or path arguments are read, while the novel export needs
// no directory.
void plug_package_commands(CommandRegistry& r) {
  r.plug("export_novel", [](CommandContext& c) -> CommandResult {
    // Absent options are no error: the optional stays empty and value_or below puts a default
    // ExportOptions in its place.
    TZ_ARG(options, c.opt_record<io::ExportOptions>("options", io::read_export_options));
    return reply(io::export_novel(c.state(), c.i64("projectId"), c.text("format"), c.text("dest"),
                                  options.value_or(io::ExportOptions{})));
  });
  r.plug("export_project_package", [](CommandContext& c) -> CommandResult {
    auto dir = resolve_app_data_dir(c.handle());
    if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
    // The clock is read here and handed in as an argument, so the export gets one fixed moment for
    // the whole package.
    return reply(io::export_project_package(c.state(), *dir, c.i64("projectId"), c.text("dest"),
                                            c.flag("includeMedia"), time_stamp::datetime_now()));
  });
  r.plug("import_project_package", [](CommandContext& c) -> CommandResult {
    auto dir = resolve_app_data_dir(c.handle());
    if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
    return reply(io::import_project_package(c.state(), *dir, c.text("src")));
  });
}

}  // namespace tz::cmd
