// The command dispatcher: maps a command name to its body, reads its arguments by key, runs the body in its
// execution mode and answers the call exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shared/app_handle.hpp"

namespace tz {

struct AppState;

// The answer of one call: resolved with a JSON value, or rejected with a JSON value (a CommandError object,
// or a JSON string when the call never reached a body).
using Responder = std::function<void(bool ok, std::string json)>;

struct CommandCall {
  std::string name;
  // JSON text of the argument object (empty text is read as {}).
  std::string payload;
  // The page sent a raw byte payload instead of JSON arguments.
  bool bytes_payload = false;
  // Called once, from the interface thread (sync commands) or a worker thread (tasks). The shell marshals it.
  Responder respond;
  AppHandlePtr handle;
};

class Dispatcher {
 public:
  Dispatcher();
  ~Dispatcher();

  // Registers the state built by the start-up hook. Calls before it answer the "not registered" guard text.
  void set_state(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

  // True when the name is a command (the call is answered now or by a task); false when it is not, in which
  // case the caller answers "Command {} not found" itself (see not_found_text).
  bool dispatch_command(CommandCall call);

  static std::string not_found_text(const std::string& name);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tz
