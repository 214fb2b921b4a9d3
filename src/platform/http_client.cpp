/*
 * Runs HTTP exchanges over libcurl, which is driven through its socket interface with the waiting
 * done in poll(). Client::stream checks the request, then loops over hops: it borrows a Slot, runs
 * one request with a Hop as callback state, gives the Slot back, and either returns or prepares
 * the next hop from a redirect. Client::send is built on stream and collects the body under a
 * limit. Idle slots, which keep their connections, are shared between calls under a mutex.
 * Callbacks cannot return errors, so they record the reason in the Hop and stream turns it into a
 * result.
 */
#include "platform/http_client.hpp"
#include "platform/curl_library.hpp"
#include "shared/ascii.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tz::http {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl's functions. Only reached once curl_library::library().get() has answered them on the way in.
const curl_library::Functions& curl() {
  return *curl_library::library().get();
}

// ---- URLs ----

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without IPv6 brackets
  std::string port;
};

// Uses libcurl's own parser, so the host checked here is the one the transfer will see. Unknown
// schemes parse as well; callers apply allowed_scheme afterwards. `why` is written only on failure
// and must not be null.
std::optional<UrlParts> parse_url(const std::string& url, std::string* why) {
  // url_origin comes here directly, without the check stream makes, so the library has to be
  // tested before curl() dereferences its function table.
  if (!curl_library::library().get()) {
    *why = curl_library::library().error();
    return std::nullopt;
  }
  CURLU* u = curl().url();
  if (!u) {
    *why = "out of memory";
    return std::nullopt;
  }
  UrlParts parts;
  CURLUcode rc = curl().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    *why = curl().url_strerror(rc);
    curl().url_cleanup(u);
    return std::nullopt;
  }
  auto part = [&](CURLUPart p) {
    char* v = nullptr;
    std::string out;
    if (curl().url_get(u, p, &v, p == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK && v) out = v;
    curl().free(v);
    return out;
  };
  parts.scheme = ascii::lower(part(CURLUPART_SCHEME));
  parts.host = ascii::lower(part(CURLUPART_HOST));
  parts.port = part(CURLUPART_PORT);
  curl().url_cleanup(u);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  if (parts.host.empty()) {
    *why = "empty host";
    return std::nullopt;
  }
  return parts;
}

bool allowed_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// ---- header checks (the same rules HTTP itself has) ----

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  // With letters and digits these make up HTTP's token characters. Space, colon and line breaks
  // are outside the set, so a name cannot run into its value or the next line. stream puts the
  // method through the same check.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// Refuses control characters except tab, above all CR and LF, which would end the header line in
// the middle of a value. Bytes from 0x80 up pass, so UTF-8 text is accepted, and so is an empty
// value.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Headers that prove who the caller is: they stay with the origin they were sent to.
bool is_credential_header(std::string_view name) {
  const std::string n = ascii::lower(name);
  // The last test matches anywhere in the name, so "x-api-key" and "api-key-id" both count.
  return n == "authorization" || n == "cookie" || n.find("api-key") != std::string::npos;
}

// Plain text comparison is enough because parse_url has lowered scheme and host and filled in the
// default port.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// ---- IP matching for NO_PROXY ----

struct IpAddr {
  int family = 0;
  // Most significant byte first, as inet_pton writes it; an IPv4 address uses the first four
  // bytes.
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<IpAddr> parse_ip(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  IpAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// Compares the leading `bits` bits, highest bit of each byte first: for a /8 prefix, i runs from 0
// to 7 and only byte 0 is looked at. Zero bits match any address. The caller makes sure that both
// addresses have the same family and that `bits` is no larger than its width.
bool prefix_equal(const IpAddr& a, const IpAddr& b, int bits) {
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

// ---- Request / Head ----

Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::bearer(std::string_view key) {
  return header("Authorization", "Bearer " + std::string(key));
}

Request& Request::json(std::string text) {
  // header() appends without replacing, so a content type the caller has already set is kept and
  // no second one is added.
  if (!find_header("content-type")) header("content-type", "application/json");
  body = std::move(text);
  return *this;
}

// The first match wins. The pointer leads into `headers` and is good only until that vector
// changes.
const std::string* Request::find_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii::iequals(n, name)) return &v;
  return nullptr;
}

Request get(std::string url) {
  return Request("GET", std::move(url));
}
Request post(std::string url) {
  return Request("POST", std::move(url));
}

// Returns a copy of the first match; an absent header and an empty one look the same to the
// caller.
std::string Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii::iequals(n, name)) return v;
  return {};
}

std::string redact_url(std::string_view url) {
  std::string s(url);
  if (auto cut = s.find_first_of("?#"); cut != std::string::npos) s.resize(cut);
  const auto scheme_end = s.find("://");
  if (scheme_end != std::string::npos) {
    const auto auth_start = scheme_end + 3;
    const auto path_start = s.find('/', auth_start);
    const auto at = s.rfind('@', path_start == std::string::npos ? s.size() : path_start);
    if (at != std::string::npos && at >= auth_start) s.erase(auth_start, at + 1 - auth_start);
  }
  return s;
}

// ---- proxies ----

ProxySettings proxy_settings_from_env(const std::function<const char*(const char*)>& getenv_fn) {
  // The upper-case name is asked first. A value of blanks counts as unset, so the lower-case name
  // still gets its turn. Without a getenv_fn the process environment is read.
  auto read = [&](const char* upper, const char* lower_name) -> std::string {
    for (const char* name : {upper, lower_name}) {
      const char* v = getenv_fn ? getenv_fn(name) : std::getenv(name);
      if (v && !trim_ascii(v).empty()) return std::string(trim_ascii(v));
    }
    return {};
  };
  ProxySettings s;
  s.http = read("HTTP_PROXY", "http_proxy");
  s.https = read("HTTPS_PROXY", "https_proxy");
  s.all = read("ALL_PROXY", "all_proxy");
  s.no_proxy = read("NO_PROXY", "no_proxy");
  return s;
}

// Walks a comma-separated list until an entry matches. A host that is an IP address is compared
// with addresses and address/prefix entries, any other host with domain names; names are not
// resolved to bridge the two. A malformed entry is skipped without affecting the rest.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host_in) {
  std::string host = ascii::lower(host_in);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const auto host_ip = parse_ip(host);
  std::size_t pos = 0;
  // For "a,b" pos goes 0, 2, 4 and the loop ends, as 4 is past the size of 3. An empty list yields
  // one empty entry, which is skipped.
  while (pos <= no_proxy.size()) {
    auto comma = no_proxy.find(',', pos);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string entry = ascii::lower(trim_ascii(no_proxy.substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (host_ip) {
      std::string addr = entry;
      int bits = -1;
      if (auto slash = entry.find('/'); slash != std::string::npos) {
        addr = entry.substr(0, slash);
        const std::string b = entry.substr(slash + 1);
        if (b.empty() || b.size() > 3 || !std::all_of(b.begin(), b.end(), ::isdigit)) continue;
        bits = std::stoi(b);
      }
      auto net = parse_ip(addr);
      if (!net || net->family != host_ip->family) continue;
      // An entry without a slash has to match in full: 32 bits for IPv4, 128 for IPv6.
      if (bits < 0) bits = net->bits();
      if (bits > net->bits()) continue;
      if (prefix_equal(*net, *host_ip, bits)) return true;
      continue;
    }
    // ".example.com" and "example.com" therefore mean the same: the domain itself and the names
    // below it.
    if (entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The character before the suffix must be a dot. "api.example.com" has 15 characters and the
    // entry 11, so index 3 is checked and is a dot; "badexample.com" has a 'd' at index 2 and does
    // not match.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// The exclusion list comes first, then the proxy for the scheme, then the general one. An empty
// result means a direct connection.
std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host) {
  if (!settings.no_proxy.empty() && no_proxy_matches(settings.no_proxy, host)) return {};
  const std::string s = ascii::lower(scheme);
  if (s == "https" && !settings.https.empty()) return settings.https;
  if (s == "http" && !settings.http.empty()) return settings.http;
  return settings.all;
}

// ---- the client ----

namespace {

// The sockets libcurl wants watched and its timer, as its socket interface reports them. The transfer waits
// in poll() itself and tells libcurl which socket is ready: libcurl then reads at once instead of first
// asking the kernel again whether there is anything to read, which for a streamed answer of many small pieces
// was one extra system call per piece.
struct SocketWatch {
  std::vector<std::pair<curl_socket_t, int>> sockets;  // socket, CURL_POLL_IN / OUT / INOUT
  std::optional<steady_clock::time_point> timer;       // libcurl's next timeout, if any

  // libcurl reports changes rather than a full list, so entries stay here until they are removed
  // or updated. It calls this from within multi_socket_action, which can change `sockets` at that
  // moment; the loop in stream therefore walks its own `ready` list while making those calls.
  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto& list = static_cast<SocketWatch*>(self)->sockets;
    auto it = std::find_if(list.begin(), list.end(), [s](const auto& w) { return w.first == s; });
    if (what == CURL_POLL_REMOVE) {
      if (it != list.end()) list.erase(it);
    } else if (it != list.end()) {
      it->second = what;
    } else {
      list.emplace_back(s, what);
    }
    return 0;
  }
  // A negative delay cancels the timer. Any other is counted from now and stored as a point in
  // time, so 0 is due at once.
  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto& timer = static_cast<SocketWatch*>(self)->timer;
    if (timeout_ms < 0)
      timer.reset();
    else
      timer = steady_clock::now() + milliseconds(timeout_ms);
    return 0;
  }
};

// One easy handle inside its own multi handle; the multi handle keeps the connections for reuse.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  SocketWatch watch;  // lives as long as the multi handle, which keeps reporting to it between transfers
  Slot() {
    easy = curl().easy_init();
    multi = curl().multi_init();
    if (multi) {
      curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &SocketWatch::on_socket);
      curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, &watch);
      curl().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &SocketWatch::on_timer);
      curl().multi_setopt(multi, CURLMOPT_TIMERDATA, &watch);
    }
  }
  // The easy handle goes before the multi handle that may hold its connection. `watch` is a member
  // and outlives this body, so callbacks made during cleanup still find it.
  ~Slot() {
    if (easy) curl().easy_cleanup(easy);
    if (multi) curl().multi_cleanup(multi);
  }
  // libcurl holds the address of `watch`, so a Slot must stay where it was built; it is passed
  // around by unique_ptr.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// Why a hop was ended from this side. None leaves libcurl's result code to decide; Stopped is a
// handler's own wish and counts as success; Redirect comes with either Hop::follow or
// Hop::redirect_error set.
enum class Abort { None, Cancelled, TotalTimeout, Stall, Redirect, Stopped };

// State of one hop (one request/answer pair) while libcurl runs it.
struct Hop {
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  CURL* easy = nullptr;
  bool may_follow = true;  // false: hand any redirect back as the answer
  std::string url;

  Head head;
  bool head_done = false;
  std::optional<std::string> follow;  // the redirect target to go on with
  std::optional<Error> redirect_error;
  Abort abort = Abort::None;
  // Starts with the hop, so the read timeout also covers connecting and waiting for the first
  // header.
  steady_clock::time_point last_activity = steady_clock::now();
};

// The absolute URL a Location value points to from `base`; "" when there is none or it cannot be read.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (location.empty()) return {};
  CURLU* u = curl().url();
  if (!u) return {};
  std::string out;
  if (curl().url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl().url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) ==
          CURLUE_OK) {
    char* full = nullptr;
    if (curl().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl().free(full);
  }
  curl().url_cleanup(u);
  return out;
}

bool is_redirect_status(int s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// Receives one header line per call and gathers them in hop->head until the blank line that ends
// the block. Returning a count other than the length makes libcurl end the transfer, so each path
// that returns 0 first sets hop->abort to say why.
size_t on_header_line(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  hop->last_activity = steady_clock::now();
  std::string_view line(data, len);
  // A status line opens a new block, so headers from an earlier informational answer do not mix
  // with the final ones.
  if (line.starts_with("HTTP/")) {
    hop->head.headers.clear();
    return len;
  }
  std::string_view t = trim_ascii(line);
  if (!t.empty()) {
    if (auto colon = t.find(':'); colon != std::string_view::npos)
      hop->head.headers.emplace_back(std::string(trim_ascii(t.substr(0, colon))),
                                     std::string(trim_ascii(t.substr(colon + 1))));
    return len;
  }
  // The blank line ends a header block; informational (1xx) blocks are passed over.
  long code = 0;
  curl().easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return len;
  hop->head.status = static_cast<int>(code);
  hop->head.url = hop->url;
  // A redirect status whose Location is missing or unreadable is not followed; it goes on to the
  // head handler as an ordinary answer.
  if (hop->may_follow && is_redirect_status(hop->head.status)) {
    const std::string target = resolve_location(hop->url, hop->head.header("location"));
    if (!target.empty()) {
      std::string why;
      auto parts = parse_url(target, &why);
      if (!parts || !allowed_scheme(parts->scheme)) {
        Error e;
        e.kind = ErrorClass::Redirect;
        e.text = "error following redirect for url (" + redact_url(hop->url) + ")";
        e.causes.push_back("redirect to a URL that is not http or https");
        hop->redirect_error = std::move(e);
        hop->abort = Abort::Redirect;
        return 0;
      }
      // The transfer ends here, before the redirect's head or body can reach the caller's
      // handlers. stream takes the target from `follow`.
      hop->follow = target;
      hop->abort = Abort::Redirect;
      return 0;
    }
  }
  // Set before the handler runs: from here on a failure belongs to the body, and the error carries
  // the status.
  hop->head_done = true;
  if (hop->on_head && *hop->on_head && !(*hop->on_head)(hop->head)) {
    hop->abort = Abort::Stopped;
    return 0;
  }
  return len;
}

// Follows the same return rule as on_header_line. With an empty chunk handler the body is read and
// dropped.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  hop->last_activity = steady_clock::now();
  if (hop->abort != Abort::None) return 0;
  if (hop->on_chunk && *hop->on_chunk && len > 0 && !(*hop->on_chunk)(std::string_view(data, len))) {
    hop->abort = Abort::Stopped;
    return 0;
  }
  return len;
}

// Sorts out the failures to reach a server or agree on TLS with it, proxies included. A timeout is
// not listed, because its code does not tell which phase it struck; stream decides that from the
// connect time.
bool is_connect_code(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

struct Impl;

}  // namespace

struct Client::Impl {
  ClientOptions options;
  ProxySettings proxies;
  std::mutex mutex;
  // Slots not in use at the moment. A running transfer has taken its slot out of the list, so two
  // threads do not share a handle and the mutex need not be held during a transfer.
  std::vector<std::unique_ptr<Slot>> idle;

  // Takes the slot returned last, whose connections have been idle the shortest. A new one is
  // built after the lock is released; its handles may be null, which the caller must test.
  std::unique_ptr<Slot> acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    return std::make_unique<Slot>();
  }
  void release(std::unique_ptr<Slot> s) {
    std::lock_guard lock(mutex);
    // Up to 16 idle slots are kept. One beyond that is destroyed, and its connections close with
    // it.
    if (idle.size() < 16) idle.push_back(std::move(s));
  }
};

Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  // Must come before the move below, which empties `options`. Without explicit settings the
  // environment is read once, here, and later changes to it have no effect on this client.
  impl_->proxies = options.proxies ? *options.proxies : proxy_settings_from_env();
  impl_->options = std::move(options);
}

const ClientOptions& Client::options() const {
  return impl_->options;
}

namespace {

Error builder_error(std::string cause) {
  Error e;
  e.kind = ErrorClass::Builder;
  e.text = "builder error";
  e.causes.push_back(std::move(cause));
  return e;
}

// Drops empty texts and a repeat of the previous one, since libcurl's error buffer may say the
// same as its general text for the code.
void add_cause(Error& e, std::string text) {
  text = std::string(trim_ascii(text));
  if (text.empty()) return;
  if (!e.causes.empty() && e.causes.back() == text) return;
  e.causes.push_back(std::move(text));
}

}  // namespace

// Each pass of the outer loop performs one request and then returns or rewrites url, parts,
// method, body and headers for the next. A handler that answers false ends the exchange with the
// head as a success, so the caller has to remember that it stopped. An HTTP error status is
// likewise a normal result, not an Error.
std::expected<Head, Error> Client::stream(const Request& req, const HeadHandler& on_head,
                                          const ChunkHandler& on_chunk) const {
  const ClientOptions& opt = impl_->options;

  if (!curl_library::library().get()) return std::unexpected(builder_error(curl_library::library().error()));
  // Everything that can be refused is refused before anything goes out.
  std::string why;
  auto first = parse_url(req.url, &why);
  if (!first) return std::unexpected(builder_error("invalid URL: " + why));
  if (!allowed_scheme(first->scheme)) return std::unexpected(builder_error("URL scheme is not allowed"));
  for (const auto& [name, value] : req.headers) {
    if (!valid_header_name(name)) return std::unexpected(builder_error("invalid HTTP header name"));
    if (!valid_header_value(value)) return std::unexpected(builder_error("failed to parse header value"));
  }
  std::string method = req.method.empty() ? std::string("GET") : req.method;
  // Changes ASCII letters only, whatever the locale. The comparisons with "GET", "HEAD" and "POST"
  // below depend on it.
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!valid_header_name(method)) return std::unexpected(builder_error("invalid HTTP method"));

  const auto started = steady_clock::now();
  // One deadline for the whole chain of redirects, whereas the read timeout starts afresh with
  // each hop.
  std::optional<steady_clock::time_point> deadline;
  if (opt.total_timeout) deadline = started + *opt.total_timeout;

  std::string url = req.url;
  UrlParts parts = *first;
  // The caller's body, not a copy: an image request can carry tens of megabytes of reference pictures.
  const std::string* body = req.body ? &*req.body : nullptr;
  Headers headers = req.headers;

  for (int hop_index = 0;; ++hop_index) {
    auto slot = impl_->acquire();
    if (!slot->easy || !slot->multi) return std::unexpected(builder_error("could not create a transfer"));
    CURL* e = slot->easy;
    // A reused handle still carries the last request's options, with callback data pointing to a
    // Hop that is gone. The reset clears them; connections belong to the multi handle and survive.
    curl().easy_reset(e);
    slot->errbuf[0] = 0;

    Hop hop;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;
    hop.easy = e;
    hop.url = url;
    hop.may_follow = true;

    curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, slot->errbuf);
    // Keeps libcurl from using signals for timeouts, which would be process-wide and upset other
    // threads.
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are handled by this loop, so that allow_redirect is asked and credentials are
    // removed before the next request goes out.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The given file takes the place of the default certificates: clearing the directory keeps
    // libcurl from accepting roots found there too.
    if (opt.ca_file) {
      curl().easy_setopt(e, CURLOPT_CAINFO, opt.ca_file->c_str());
      curl().easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // Otherwise a proxy's answer to CONNECT would pass through on_header_line and be taken for the
    // server's head.
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    if (opt.connect_timeout)
      curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(opt.connect_timeout->count()));
    // An empty proxy text turns libcurl's own environment reading off: the settings above decide alone.
    const std::string proxy = proxy_for(impl_->proxies, parts.scheme, parts.host);
    curl().easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

    curl_slist* list = nullptr;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
      if (ascii::iequals(name, "content-type")) has_content_type = true;
      // libcurl reads "Name:" with nothing after it as an order to leave the header out; "Name;"
      // is its way to send an empty one.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl().slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no form content type invented for raw bodies.
    list = curl().slist_append(list, "Expect:");
    if (body && !has_content_type) list = curl().slist_append(list, "Content-Type:");
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, list);

    if (method == "GET" && !body) {
      curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (body || method == "POST") {
        curl().easy_setopt(e, CURLOPT_POST, 1L);
        // The size is given explicitly because a body may contain zero bytes. libcurl does not
        // copy the data set below, so the caller's request must stay unchanged until stream
        // returns.
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, body ? body->data() : "");
      }
      // Other methods with a body, such as PUT, are set up as a POST and only have their verb
      // replaced here.
      if (method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = CURLE_OK;
    curl().multi_add_handle(slot->multi, e);
    curl_off_t last_uploaded = 0;
    SocketWatch& watch = slot->watch;
    std::vector<pollfd> ready;  // the sockets the last wait found ready; none the first time round
    std::vector<pollfd> fds;
    // One round passes the ready sockets to libcurl, lets it handle due timers, looks for the end,
    // checks cancellation and the time limits, and then waits in poll() for the next event.
    while (true) {
      int running = 0;
      CURLMcode mc = CURLM_OK;
      for (const pollfd& p : ready) {
        int events = 0;
        // A hang-up counts as readable, so libcurl reads what is left and finds the end of the
        // connection itself.
        if (p.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
        if (p.revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
        if (events != 0 && mc == CURLM_OK)
          mc = curl().multi_socket_action(slot->multi, p.fd, events, &running);
      }
      // Its timer is due, or nothing was ready: libcurl looks at every transfer (it starts a new one this
      // way, and a wait that found nothing leaves it to time out whatever has to). The timer is one-shot:
      // once due it is forgotten here, since libcurl reports a new one only when its next expiry differs, and
      // a due timer kept would make every later wait a zero-length poll.
      const bool timer_due = watch.timer && steady_clock::now() >= *watch.timer;
      if (timer_due) watch.timer.reset();
      if (mc == CURLM_OK && (ready.empty() || timer_due))
        mc = curl().multi_socket_action(slot->multi, CURL_SOCKET_TIMEOUT, 0, &running);
      if (mc != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      // Nothing is running any more, so the transfer is over; its result arrives as a message, not
      // as a return value of the calls above.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl().multi_info_read(slot->multi, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      const auto now = steady_clock::now();
      // The callbacks notice only incoming data. Without this a long upload would look like
      // silence and run into the read timeout.
      curl_off_t uploaded = 0;
      curl().easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
      if (uploaded != last_uploaded) {
        last_uploaded = uploaded;
        hop.last_activity = now;
      }
      if (req.stop && req.stop()) {
        hop.abort = Abort::Cancelled;
        break;
      }
      if (deadline && now >= *deadline) {
        hop.abort = Abort::TotalTimeout;
        break;
      }
      if (opt.read_timeout && now - hop.last_activity >= *opt.read_timeout) {
        hop.abort = Abort::Stall;
        break;
      }
      // The longest wait, so req.stop is asked again after about 50 ms even on a silent
      // connection.
      auto wait = milliseconds(50);
      // The cast cuts off fractions: with 0.4 ms left it gives 0, and the loop would spin until
      // the deadline. The added millisecond makes the wait 1 ms. The read timeout below is treated
      // alike.
      if (deadline)
        wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*deadline - now) + milliseconds(1));
      if (opt.read_timeout)
        wait = std::min(
            wait, std::chrono::duration_cast<milliseconds>(*opt.read_timeout - (now - hop.last_activity)) +
                      milliseconds(1));
      if (watch.timer) {
        // Rounded up: a deadline less than a millisecond away is waited out, not polled for in a loop
        // (libcurl asks to be called again at once until its own clock reaches it).
        const auto until = std::chrono::ceil<milliseconds>(*watch.timer - now);
        // The lower bound also keeps the value from going negative, which poll() would take as a
        // wait without end.
        wait = std::min(wait, std::max(until, timer_due ? milliseconds(1) : milliseconds(0)));
      }
      ready.clear();
      fds.clear();
      for (const auto& [fd, what] : watch.sockets) {
        short events = 0;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
        fds.push_back({fd, events, 0});
      }
      int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
      // A timeout or an interrupted poll leaves `ready` empty, which makes the next round call
      // libcurl with CURL_SOCKET_TIMEOUT.
      if (n > 0) {
        for (const pollfd& p : fds)
          if (p.revents != 0) ready.push_back(p);
      }
    }
    // Whatever is needed from the slot is read before release, after which another thread may take
    // and reset it. The header list is freed only once the handle is detached, since libcurl uses
    // it without copying.
    curl_off_t connect_us = 0;
    curl().easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl().multi_remove_handle(slot->multi, e);
    curl().slist_free_all(list);
    const std::string errbuf = slot->errbuf;
    impl_->release(std::move(slot));

    Error err;
    if (hop.head_done) err.status = hop.head.status;
    const std::string where = redact_url(url);
    auto transport_text = [&](ErrorClass k) {
      switch (k) {
        case ErrorClass::Builder:
          return std::string("builder error");
        case ErrorClass::Request:
          return "error sending request for url (" + where + ")";
        case ErrorClass::Redirect:
          return "error following redirect for url (" + where + ")";
        case ErrorClass::Body:
          return std::string("error reading a body from connection");
        case ErrorClass::Decode:
          return std::string("error decoding response body");
      }
      return std::string();
    };

    // The abort reason is examined before rc, which says little in these cases: a callback that
    // returned 0 shows up as a write error, and leaving the loop early keeps rc at CURLE_OK.
    switch (hop.abort) {
      case Abort::Stopped:
        return hop.head;
      case Abort::Redirect:
        if (hop.redirect_error) return std::unexpected(*hop.redirect_error);
        break;  // follow below
      case Abort::Cancelled:
        err.cancelled = true;
        err.kind = hop.head_done ? ErrorClass::Body : ErrorClass::Request;
        err.text = transport_text(err.kind);
        add_cause(err, "request cancelled");
        return std::unexpected(err);
      case Abort::TotalTimeout:
      case Abort::Stall:
        err.timeout = true;
        err.connect = connect_us == 0;
        err.kind = hop.head_done ? ErrorClass::Body : ErrorClass::Request;
        err.text = transport_text(err.kind);
        add_cause(err, "operation timed out");
        add_cause(
            err, hop.abort == Abort::Stall
                     ? "no data received for " + std::to_string(opt.read_timeout->count()) + " ms"
                     : "the exchange took longer than " + std::to_string(opt.total_timeout->count()) + " ms");
        return std::unexpected(err);
      case Abort::None:
        break;
    }

    if (hop.abort == Abort::None) {
      if (rc == CURLE_OK) return hop.head;
      err.timeout = rc == CURLE_OPERATION_TIMEDOUT;
      err.connect = is_connect_code(rc) || (err.timeout && connect_us == 0 && !hop.head_done);
      // The codes with a class of their own come first. A bad content encoding, for one, can show
      // up after the head and would otherwise be filed as a body error.
      if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
        err.kind = ErrorClass::Builder;
      else if (rc == CURLE_TOO_MANY_REDIRECTS)
        err.kind = ErrorClass::Redirect;
      else if (rc == CURLE_BAD_CONTENT_ENCODING)
        err.kind = ErrorClass::Decode;
      else if (hop.head_done)
        err.kind = ErrorClass::Body;
      else
        err.kind = ErrorClass::Request;
      err.text = transport_text(err.kind);
      add_cause(err, curl().easy_strerror(rc));
      add_cause(err, errbuf);
      return std::unexpected(err);
    }

    // Following a redirect.
    if (hop_index + 1 > opt.max_redirects) {
      // With max_redirects at 3, hops 0 to 2 may lead on and a redirect from hop 3 ends here; with
      // 0 the first redirect does.
      err.kind = ErrorClass::Redirect;
      err.text = transport_text(err.kind);
      add_cause(err, "too many redirects");
      return std::unexpected(err);
    }
    const int status = hop.head.status;
    // After these statuses a POST goes on as a GET without its body, so the headers describing
    // that body go too. 307 and 308 repeat method and body unchanged.
    if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      body = nullptr;
      std::erase_if(headers, [](const auto& h) {
        return ascii::iequals(h.first, "content-type") || ascii::iequals(h.first, "content-length");
      });
    }
    // Asked before anything is sent to the target, and given the full URL; only the error text
    // shortens it.
    if (opt.allow_redirect && !opt.allow_redirect(*hop.follow)) {
      err.kind = ErrorClass::Redirect;
      err.text = transport_text(err.kind);
      add_cause(err, "redirect target refused: " + redact_url(*hop.follow));
      return std::unexpected(err);
    }
    url = *hop.follow;
    auto next = parse_url(url, &why);
    if (!next) return std::unexpected(builder_error("invalid redirect URL: " + why));
    // Another scheme, host or port is another party: it gets no credentials of ours, not even when the
    // chain later comes back.
    if (!same_origin(*next, parts))
      std::erase_if(headers, [](const auto& h) { return is_credential_header(h.first); });
    // The next comparison is with this hop, not with the first one. Headers erased above stay
    // erased for the rest of the chain.
    parts = *next;
  }
}

// Accepts any scheme the parser can read, not just http and https. The port is left out of the
// result, so this is coarser than same_origin.
std::optional<UrlOrigin> url_origin(std::string_view url) {
  std::string why;
  auto parts = parse_url(std::string(url), &why);
  if (!parts) return std::nullopt;
  return UrlOrigin{parts->scheme, parts->host};
}

std::expected<Response, Error> Client::send(const Request& req) const {
  Response out;
  const std::size_t max_body = impl_->options.max_body;
  bool too_long = false;
  auto head = stream(
      req,
      [&](const Head& h) {
        static_cast<Head&>(out) = h;
        return true;
      },
      [&](std::string_view piece) {
        // Written as a subtraction because a sum could overflow; the body never exceeds max_body,
        // so the difference cannot wrap. With a limit of 100 and 90 bytes held, a piece of 11 is
        // refused whole, while one of 10 still fits.
        if (piece.size() > max_body - out.body.size()) {
          too_long = true;
          return false;
        }
        out.body.append(piece);
        return true;
      });
  if (!head) return std::unexpected(head.error());
  // stream reports a stop by the handler as success, so this flag alone tells a cut-off body from
  // a complete one.
  if (too_long) {
    Error e;
    e.kind = ErrorClass::Body;
    e.status = head->status;
    e.text = "response body longer than " + std::to_string(max_body) + " bytes";
    return std::unexpected(std::move(e));
  }
  static_cast<Head&>(out) = *head;
  return out;
}

}  // namespace tz::http
