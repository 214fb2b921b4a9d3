// The command dispatcher: maps a command name to its body, reads its arguments by key, runs the body in its
// execution mode and answers the call exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shared/app_handle.hpp"
#include "shared/json_reader.hpp"

namespace tz {

struct AppState;
namespace json {
class TextSink;
}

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

// How a caller wants one call handled beyond the defaults; the window uses both.
struct CallOptions {
  // The arguments parsed ahead by the caller, off the thread that runs the call: the argument object, or the
  // reader's description of why the text could not be parsed. When set, the call's `payload` is not read.
  std::shared_ptr<const json::Read<json::Value>> parsed_payload;
  // Where a resolved reply's JSON text is written and `respond` called. Unset: on the answering thread. The
  // window runs it on a thread of its own, so writing a large reply never holds the interface thread.
  std::function<void(std::function<void()>)> write_reply;
  // Where a reply the body writes in pieces (a whole book's chapter list) goes as it is written, on the
  // answering thread, instead of whole into `respond`'s text: on success `respond` then gets an empty text.
  // A failure is answered through `respond` as always; the sink may have been begun before it.
  std::shared_ptr<json::TextSink> reply_sink;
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
  bool dispatch_command(CommandCall call, CallOptions options = {});

  static std::string not_found_text(const std::string& name);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tz
