// The command bridge between the page and the program. The page posts each call as one message to the
// script message handler "tz": a header line (page key, kind, name, bytes flag, parcel id, bulk flag) and the
// argument JSON. Commands go to the dispatcher, shell operations to the services; every call is answered
// once, and calls are handled in the order they arrive.
//
// Commands run on the bridge's own command thread, one at a time and in arrival order (shell operations,
// which touch the window, stay on the interface thread and wait for the commands sent before them). Large
// data never crosses the interface thread as text: it takes the bulk lane of the window's page extension
// (page_extension/), one sealed memory file per message. Arguments above the page's inline limit arrive
// ahead of their call and are parsed on a worker; replies above kInlineReplyBytes are written on the
// bridge's own writer thread and handed to the page whole. The interface thread only hands calls over and
// posts the finished messages.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "shared/app_handle.hpp"

namespace tz::shell {

class Services;

// Replies longer than this take the bulk lane when the page has it.
inline constexpr std::size_t kInlineReplyBytes = 256 * 1024;

class CommandBridge {
 public:
  struct Host {
    Dispatcher* dispatcher = nullptr;
    // The calls' application handle; the bridge does not own the shell.
    std::function<AppHandlePtr()> handle;
  };

  explicit CommandBridge(Host host);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // False when no random source gave the page key.
  bool ready() const;
  // The per-run key the page's injected script holds; calls without it are refused.
  const std::string& page_key() const;

  // Receives the page's calls on `ucm` and its bulk data from `view`. Calls are accepted only while `view`
  // shows the app origin.
  void attach(WebKitUserContentManager* ucm, WebKitWebView* view, Services* services);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tz::shell
