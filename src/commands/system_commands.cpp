// System and settings commands.
#include <fmt/format.h>

#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "database/config_store.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"

namespace tz {

void to_json(cmd::Json& j, const AppConfig& c) {
  j = cmd::Json{{"key", c.key}, {"value", c.value}};
}

namespace cmd {

void plug_system_commands(CommandRegistry& r) {
  r.plug("greet", [](CommandContext& c) -> CommandResult {
    const std::string& name = c.text("name");
    if (name.empty()) {
      // The one body that answers its own CommandError, so the message carries no prefix.
      return std::unexpected(CommandFailure(CommandError{"INVALID_INPUT", "名称不能为空", std::nullopt}));
    }
    return Json(fmt::format("你好，{}！欢迎使用 TessalyZoriv。", name));
  });
  r.plug("get_system_info", [](CommandContext& c) -> CommandResult {
    auto dir = c.handle().data_dir();
    const std::string data_dir = dir ? utf8::to_valid_lossy(dir->string()) : std::string("unknown");
    Json info;
    info["os"] = "linux";
#if defined(__x86_64__)
    info["arch"] = "x86_64";
#elif defined(__aarch64__)
    info["arch"] = "aarch64";
#else
    info["arch"] = "unknown";
#endif
    info["app_version"] = TZ_APP_VERSION;
    info["data_dir"] = data_dir;
    return info;
  });
  r.plug("get_all_config", [](CommandContext& c) { return reply(get_all_config(c.db())); });
  r.plug("get_config", [](CommandContext& c) { return reply(get_config(c.db(), c.text("key"))); });
  r.plug("set_config",
         [](CommandContext& c) { return reply(set_config(c.db(), c.text("key"), c.text("value"))); });
  r.plug("delete_config", [](CommandContext& c) { return reply(delete_config(c.db(), c.text("key"))); });
}

}  // namespace cmd
}  // namespace tz
