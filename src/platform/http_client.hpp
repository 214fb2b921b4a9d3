// The one HTTP client of the program (over libcurl): every provider call, download and model list goes
// through it. Only http and https are spoken, also after redirects; TLS peers are verified against the
// system's roots; proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY (either case).
//
// Three time limits, each optional: connecting, the whole exchange (every redirect hop included), and a
// per-read limit that covers the wait for the answer head and each wait for the next piece of the body, so
// a long streamed answer is never cut while data keeps coming.
//
// Redirects are followed by the client itself, so every header sent is its own choice: credentials
// (Authorization, Cookie and any *api-key header) go only to the scheme, host and port they were first sent
// to; a redirect elsewhere is followed without them, and they are not sent again for the rest of the chain.
//
// A whole answer read by `send` is held in memory: one longer than `max_body` fails instead of growing
// without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/clock.hpp"

namespace tz::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What went wrong, in the classes callers word their messages by.
enum class ErrorClass {
  Builder,   // the request could not be built (bad URL, scheme, header value)
  Request,   // sending the request or waiting for the answer head
  Redirect,  // following redirects (too many, or to a scheme other than http/https)
  Body,      // reading the answer body
  Decode,    // decoding the answer body (content encoding)
};

struct Error {
  ErrorClass kind = ErrorClass::Request;
  bool timeout = false;    // one of the client's time limits ran out
  bool connect = false;    // no connection could be made (name lookup, TCP connect, proxy, TLS handshake)
  bool cancelled = false;  // the request's stop check answered true
  // The status of the answer when its head had arrived before the failure.
  std::optional<int> status;
  std::string text;                 // the error's own text
  std::vector<std::string> causes;  // its underlying causes, outermost first

  bool is_timeout() const { return timeout; }
  bool is_connect() const { return connect; }
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Looked at while the exchange runs (about every 50 ms); true abandons it with a cancelled error.
  StopCheck stop;

  Request() = default;
  Request(std::string m, std::string u) : method(std::move(m)), url(std::move(u)) {}

  Request& header(std::string name, std::string value);
  Request& bearer(std::string_view key);  // Authorization: Bearer {key}
  Request& json(std::string text);        // body with content-type application/json
  // The first header of that name (case-insensitive), if any.
  const std::string* find_header(std::string_view name) const;
};

Request get(std::string url);
Request post(std::string url);

struct Head {
  int status = 0;
  Headers headers;
  std::string url;  // the URL that answered (after redirects)
  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Response : Head {
  std::string body;
};

// Proxy settings as read from the environment (empty texts mean unset).
struct ProxySettings {
  std::string http;      // HTTP_PROXY / http_proxy
  std::string https;     // HTTPS_PROXY / https_proxy
  std::string all;       // ALL_PROXY / all_proxy
  std::string no_proxy;  // NO_PROXY / no_proxy
};

// Upper-case names win over lower-case ones; blank values count as unset. `getenv` is swappable for tests.
ProxySettings proxy_settings_from_env(const std::function<const char*(const char*)>& getenv = nullptr);
// Whether a host is exempt by a NO_PROXY list: "*" exempts all; a name exempts itself and its subdomains
// (a leading "." is ignored); an IP address or CIDR block exempts matching literal addresses.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);
// The proxy URL for a request to `scheme`://`host`, or "" to connect directly.
std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

// The most `send` buffers of one answer body.
inline constexpr std::size_t kMaxBufferedBody = std::size_t{64} << 20;

struct ClientOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  int max_redirects = 10;
  std::size_t max_body = kMaxBufferedBody;
  // Unset: read from the environment when the client is built.
  std::optional<ProxySettings> proxies;
  // Asked before each redirect is followed, with the target URL; false ends the exchange with a Redirect
  // error whose cause says the target was refused.
  std::function<bool(std::string_view url)> allow_redirect;
  // A PEM file of the certificate authorities to trust instead of the system's roots (a private server).
  std::optional<std::string> ca_file;
};

// Called once with the head of the final answer; false ends the exchange without reading the body.
using HeadHandler = std::function<bool(const Head&)>;
// Called with each piece of the body as it arrives; false ends the exchange early (not an error).
using ChunkHandler = std::function<bool(std::string_view)>;

// Cheap to copy; copies share one pool of connections. Safe to use from many threads at once.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  // The whole answer. A failure after the head carries the status in the error; a body longer than
  // `max_body` is a Body failure.
  std::expected<Response, Error> send(const Request& req) const;
  // The answer piece by piece; answers the head of the final answer.
  std::expected<Head, Error> stream(const Request& req, const HeadHandler& on_head,
                                    const ChunkHandler& on_chunk) const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A URL without user information, query and fragment, for error texts (keys sometimes travel in queries).
std::string redact_url(std::string_view url);

// The scheme (lower case) and host (lower case, without IPv6 brackets) of a URL as the client reads it;
// nothing when the client would refuse to parse it.
struct UrlOrigin {
  std::string scheme;
  std::string host;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

}  // namespace tz::http
