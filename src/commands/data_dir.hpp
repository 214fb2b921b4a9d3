// Commands that work on files find the application data folder through the window shell first.
#pragma once

#include <filesystem>
#include <utility>

#include "commands/command_context.hpp"
#include "services/project/project_media.hpp"

namespace tz::cmd {

// Runs `f(data_dir)` and replies its result; a data folder the shell cannot resolve is the reply.
template <class F>
CommandResult with_data_dir(CommandContext& c, F&& f) {
  auto dir = resolve_app_data_dir(c.handle());
  if (!dir) return std::unexpected(CommandFailure(std::move(dir.error())));
  return reply(std::forward<F>(f)(*dir));
}

}  // namespace tz::cmd
