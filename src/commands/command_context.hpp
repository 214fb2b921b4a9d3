// What a command body sees: its already-checked arguments, the shared state and the application handle, and
// the three ways a call can fail.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_table.hpp"
#include "shared/app_handle.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
namespace db {
class Database;
}
namespace json {
class TextSink;
}
}  // namespace tz

namespace tz::cmd {

using Json = nlohmann::ordered_json;

// A failed call: an AppError (turned into a CommandError), a CommandError of the body's own (greet), or a
// plain text rejection (arguments that could not be read).
struct ArgRejection {
  std::string text;
};
using CommandFailure = std::variant<AppError, CommandError, ArgRejection>;
// JSON text a body wrote itself, answered as it is: a long listing written in one pass instead of through a
// JSON tree.
struct JsonText {
  std::string text;
};
// JSON text a body writes when the call is answered, into a sink: a caller that takes a reply in pieces gets
// them as they are written (tz-dev's output), any other the whole text. The body itself only checks its
// arguments; what fails while writing, before the sink is begun, is the call's failure.
struct JsonPieces {
  std::function<Status(json::TextSink&)> write;
};
using CommandValue = std::variant<Json, JsonText, JsonPieces>;
using CommandResult = std::expected<CommandValue, CommandFailure>;

// "invalid args `K` for command `C`: detail"
ArgRejection invalid_args(const std::string& key, const std::string& command, const std::string& detail);

using ArgValue = std::variant<std::monostate, std::int64_t, double, bool, std::string,
                              std::vector<std::string>, std::vector<std::int64_t>, Json>;

class CommandContext {
 public:
  CommandContext(const CommandSpec& spec, std::shared_ptr<AppState> state, AppHandlePtr handle,
                 std::map<std::string, ArgValue> args)
      : spec_(spec), state_(std::move(state)), handle_(std::move(handle)), args_(std::move(args)) {}

  const CommandSpec& spec() const { return spec_; }
  const char* name() const { return spec_.name; }
  AppState& state() const { return *state_; }
  // The database handle of the state, for bodies that call a store directly.
  db::Database& db() const;
  const std::shared_ptr<AppState>& state_ptr() const { return state_; }
  AppHandle& handle() const { return *handle_; }
  const AppHandlePtr& handle_ptr() const { return handle_; }

  // Typed reads of arguments the dispatcher has already checked against the command's table row.
  std::int64_t i64(const char* key) const { return std::get<std::int64_t>(at(key)); }
  std::optional<std::int64_t> opt_i64(const char* key) const { return opt<std::int64_t>(key); }
  std::uint32_t u32(const char* key) const { return static_cast<std::uint32_t>(i64(key)); }
  std::optional<std::uint32_t> opt_u32(const char* key) const {
    auto v = opt<std::int64_t>(key);
    return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
  }
  double num(const char* key) const { return std::get<double>(at(key)); }
  std::optional<double> opt_num(const char* key) const { return opt<double>(key); }
  bool flag(const char* key) const { return std::get<bool>(at(key)); }
  std::optional<bool> opt_flag(const char* key) const { return opt<bool>(key); }
  const std::string& text(const char* key) const { return std::get<std::string>(at(key)); }
  std::optional<std::string> opt_text(const char* key) const { return opt<std::string>(key); }
  const std::vector<std::string>& texts(const char* key) const {
    return std::get<std::vector<std::string>>(at(key));
  }
  std::optional<std::vector<std::string>> opt_texts(const char* key) const {
    return opt<std::vector<std::string>>(key);
  }
  const std::vector<std::int64_t>& ints(const char* key) const {
    return std::get<std::vector<std::int64_t>>(at(key));
  }
  std::optional<std::vector<std::int64_t>> opt_ints(const char* key) const {
    return opt<std::vector<std::int64_t>>(key);
  }
  // The raw JSON of a structured argument (null when an optional one was not given).
  const Json& raw(const char* key) const;

  // Reads a structured argument with a record reader. The reader answers the value or the reader's
  // description of what is wrong; a failure becomes the "invalid args" rejection, before the body has done
  // anything.
  template <class T, class Reader>
  std::expected<T, CommandFailure> record(const char* key, Reader&& reader) const {
    std::expected<T, std::string> r = reader(raw(key));
    if (!r) return std::unexpected(CommandFailure(invalid_args(key, spec_.name, r.error())));
    return std::move(*r);
  }
  template <class T, class Reader>
  std::expected<std::optional<T>, CommandFailure> opt_record(const char* key, Reader&& reader) const {
    if (raw(key).is_null()) return std::optional<T>{};
    auto r = record<T>(key, std::forward<Reader>(reader));
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

 private:
  const ArgValue& at(const char* key) const;
  template <class T>
  std::optional<T> opt(const char* key) const {
    const ArgValue& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }

  const CommandSpec& spec_;
  std::shared_ptr<AppState> state_;
  AppHandlePtr handle_;
  std::map<std::string, ArgValue> args_;
};

using Body = std::function<CommandResult(CommandContext&)>;

// Turns a service result into a command result: a value through its JSON form, void into null.
template <class T>
CommandResult reply(Result<T> r) {
  if (!r) return std::unexpected(CommandFailure(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(std::move(*r));
  }
}

// Unwraps a structured argument inside a body, returning its rejection from the body on failure.
#define TZ_ARG(var, expr)                                      \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto& var = *var##_read

// Plugging bodies into the table. Each area of commands has one plug function, called once at start-up.
class CommandRegistry {
 public:
  static CommandRegistry& instance();
  void plug(const char* name, Body body);
  // Replaces a body and returns the previous one (tests put a controllable body in place for a while).
  Body swap(const char* name, Body body);
  const Body* body(int index) const;
  bool plugged(int index) const;

  // The two background jobs started by generate_all_chapters and summarize_all_chapters.
  using BookJob = std::function<void(AppHandlePtr, std::shared_ptr<AppState>, std::int64_t project_id,
                                     bool skip_failed, bool auto_revise)>;
  using SummaryJob = std::function<void(AppHandlePtr, std::shared_ptr<AppState>, std::int64_t project_id)>;
  BookJob book_job;
  SummaryJob summary_job;

 private:
  CommandRegistry();
  std::vector<Body> bodies_;
};

// Calls every area's plug function once (idempotent).
void plug_all_commands();

}  // namespace tz::cmd
