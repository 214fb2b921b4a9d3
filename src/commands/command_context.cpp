/*
 * Connects table rows to running code: CommandContext looks up arguments by key, and the registry
 * singleton keeps one body slot per row, so an index from find_command addresses both the row and
 * its body. Bodies must be plugged before they are looked up; an empty slot yields a null pointer.
 * Unknown keys and names throw std::logic_error.
 */
#include "commands/command_context.hpp"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "services/app_state.hpp"

namespace tz::cmd {

ArgRejection invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
  return ArgRejection{fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
}

db::Database& CommandContext::db() const {
  return state_->db;
}

const ArgValue& CommandContext::at(const char* key) const {
  auto it = args_.find(key);
  if (it == args_.end()) {
    // A body asking for a key its table row does not declare is a programming error.
    throw std::logic_error(fmt::format("command {} has no argument {}", spec_.name, key));
  }
  return it->second;
}

// Any value that holds no Json, such as an omitted argument's monostate, gives the shared static
// null. The returned reference therefore never points at a temporary, and opt_record can test
// is_null().
const Json& CommandContext::raw(const char* key) const {
  static const Json null_value;
  const ArgValue& v = at(key);
  if (const Json* j = std::get_if<Json>(&v)) return *j;
  return null_value;
}

CommandRegistry& CommandRegistry::instance() {
  static CommandRegistry registry;
  return registry;
}

CommandRegistry::CommandRegistry() : bodies_(command_table().size()) {}

void CommandRegistry::plug(const char* name, Body body) {
  int index = find_command(name);
  if (index < 0) throw std::logic_error(fmt::format("plugging unknown command {}", name));
  bodies_[index] = std::move(body);
}

Body CommandRegistry::swap(const char* name, Body body) {
  int index = find_command(name);
  if (index < 0) throw std::logic_error(fmt::format("plugging unknown command {}", name));
  std::swap(bodies_[index], body);
  // After the exchange the parameter holds the previous body, which is empty if none was plugged.
  return body;
}

const Body* CommandRegistry::body(int index) const {
  // A -1 from find_command converts to a huge unsigned index, so at() throws std::out_of_range
  // instead of reading outside the vector.
  const Body& b = bodies_.at(index);
  return b ? &b : nullptr;
}

bool CommandRegistry::plugged(int index) const {
  // Job rows count without a body, since the registry holds their work in book_job and
  // summary_job.
  return static_cast<bool>(bodies_.at(index)) || command_table().at(index).mode == Mode::Job;
}

}  // namespace tz::cmd
