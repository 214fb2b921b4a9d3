// The window's loopback media server on 127.0.0.1. Media elements cannot play custom-scheme URLs, so stored
// media reaches <video> and <audio> through it ("/<media token>/<encoded absolute path>", with byte ranges).
// It runs on a thread of its own, so a request is never held up by the interface thread and never holds it
// up.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "platform/web_serving.hpp"

namespace tz::shell {

class LoopbackServer {
 public:
  // Starts listening on an unused loopback port. `page_origin` is the only origin whose scripts may read the
  // answers. Nothing (and the reason in `error`) when the server cannot listen.
  static std::unique_ptr<LoopbackServer> start(web::AssetScope scope, std::string page_origin,
                                               std::string* error);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const;
  // The base of media URLs: origin + "/<media token>/".
  std::string media_base() const;

  struct State;

 private:
  LoopbackServer() = default;
  std::unique_ptr<State> state_;
};

}  // namespace tz::shell
