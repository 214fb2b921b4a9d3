// System and settings commands.
#include <fmt/format.h>

#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/config_store.hpp"
#include "services/app_state.hpp"
#include "services/system_info.hpp"

namespace tz::cmd {

// Plugs the greeting, the system information and the key and value settings. The settings bodies
// pass store results through reply, whereas the first two build their Json themselves. Settings
// are addressed by a free text key that is handed to the store unchecked.
void plug_system_commands(CommandRegistry& r) {
  r.plug("greet", [](CommandContext& c) -> CommandResult {
    const std::string& name = c.text("name");
    // Just a name of length zero is refused; one made of spaces passes and is greeted as it is.
    if (name.empty()) {
      // The one body that answers its own CommandError, so the message carries no prefix.
      return std::unexpected(CommandFailure(CommandError{"INVALID_INPUT", "名称不能为空", std::nullopt}));
    }
    return Json(fmt::format("你好，{}！欢迎使用 TessalyZoriv。", name));
  });
  // The return type is spelled out because the body yields a Json, which has to be converted into
  // a CommandResult.
  r.plug("get_system_info",
         [](CommandContext& c) -> CommandResult { return Json(system_info(c.handle().data_dir())); });
  r.plug("get_all_config", [](CommandContext& c) { return reply(get_all_config(c.db())); });
  r.plug("get_config", [](CommandContext& c) { return reply(get_config(c.db(), c.text("key"))); });
  r.plug("set_config",
         [](CommandContext& c) { return reply(set_config(c.db(), c.text("key"), c.text("value"))); });
  r.plug("delete_config", [](CommandContext& c) { return reply(delete_config(c.db(), c.text("key"))); });
}

}  // namespace tz::cmd
