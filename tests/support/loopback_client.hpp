// An HTTP client for a fake provider on loopback: never through a proxy, a short limit on connecting, and the
// read and total limits a test asks for.
#pragma once

#include <chrono>
#include <optional>

#include "platform/http_client.hpp"

namespace tz::testing {

inline http::Client loopback_client(std::optional<std::chrono::milliseconds> read_limit = std::nullopt,
                                    std::optional<std::chrono::milliseconds> total_limit = std::nullopt) {
  http::ClientOptions o;
  o.proxies = http::ProxySettings{};
  o.connect_timeout = std::chrono::seconds(5);
  o.read_timeout = read_limit;
  o.total_timeout = total_limit;
  return http::Client(o);
}

}  // namespace tz::testing
