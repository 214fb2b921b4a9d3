// The HTTP client against the loopback fake provider: proxies, redirects, time limits, streaming and the
// requests it refuses to send.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "fake_provider.hpp"

namespace tz::http {
namespace {

using fake::FakeProvider;
using fake::Reply;
using std::chrono::milliseconds;

// A client that never goes through a proxy of the machine running the tests.
Client direct_client(ClientOptions o = {}) {
  o.proxies = ProxySettings{};
  return Client(std::move(o));
}

// Sets the proxy for http alone; https and all stay empty. Without a second argument no host is
// exempt.
ClientOptions with_proxy(std::string http_proxy, std::string no_proxy = {}) {
  ProxySettings p;
  p.http = std::move(http_proxy);
  p.no_proxy = std::move(no_proxy);
  ClientOptions o;
  o.proxies = p;
  return o;
}

// Both limits are written even when absent, so std::nullopt replaces whatever default
// ClientOptions has and a test knows which limit can fire.
ClientOptions limits(std::optional<milliseconds> read, std::optional<milliseconds> total = std::nullopt) {
  ClientOptions o;
  o.read_timeout = read;
  o.total_timeout = total;
  return o;
}

// A port nothing listens on.
int closed_port() {
  // The port comes from a server that was just listening, and stop() runs before the number is
  // returned, so a connection to it finds no listener.
  FakeProvider probe;
  const int p = probe.port();
  probe.stop();
  return p;
}

// ---- proxies ----

TEST(ProxySettings, UpperCaseWinsAndBlankCountsAsUnset) {
  // HTTP_PROXY and http_proxy differ, so the result shows which spelling won; HTTPS_PROXY holds
  // blanks and has to give way to https_proxy.
  std::map<std::string, std::string> env = {{"HTTP_PROXY", "http://upper:1"},
                                            {"http_proxy", "http://lower:1"},
                                            {"HTTPS_PROXY", "  "},
                                            {"https_proxy", "http://secure:2"},
                                            {"all_proxy", "socks5://all:3"},
                                            {"NO_PROXY", "localhost,.internal"}};
  // The lookup answers nullptr for an unset name, as getenv does. The pointers it returns belong
  // to the strings in env, which outlives the call.
  auto s = proxy_settings_from_env([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(s.http, "http://upper:1");
  EXPECT_EQ(s.https, "http://secure:2");
  EXPECT_EQ(s.all, "socks5://all:3");
  EXPECT_EQ(s.no_proxy, "localhost,.internal");

  EXPECT_EQ(proxy_for(s, "http", "example.com"), "http://upper:1");
  EXPECT_EQ(proxy_for(s, "https", "example.com"), "http://secure:2");
  EXPECT_EQ(proxy_for(s, "http", "api.internal"), "");
  ProxySettings only_all;
  only_all.all = "http://all:3";
  EXPECT_EQ(proxy_for(only_all, "https", "example.com"), "http://all:3");
  EXPECT_EQ(proxy_for(ProxySettings{}, "https", "example.com"), "");
}

TEST(ProxySettings, NoProxyMatching) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"EXAMPLE.com", "Api.Example.COM", true},
      {" a.test , b.test ", "b.test", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12::1", true},
      {"10.0.0.0/8", "example.com", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

TEST(HttpClient, SendsThroughTheConfiguredProxyUnlessExempt) {
  FakeProvider proxy, target;
  proxy.set_sticky("*", Reply::text(200, "via proxy"));
  target.set_sticky("*", Reply::text(200, "direct"));

  Client proxied(with_proxy(proxy.base_url()));
  // The .invalid domain is reserved and does not resolve, so the answer has to come through the
  // proxy.
  auto r = proxied.send(get("http://models.example.invalid/v1/models"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("Host").value_or(""), "models.example.invalid");

  Client exempt(with_proxy(proxy.base_url(), "127.0.0.1"));
  auto d = exempt.send(get(target.url("/x")));
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->body, "direct");
  EXPECT_EQ(proxy.request_count(), 1u);
}

// ---- requests that are refused before anything goes out ----

TEST(HttpClient, RefusesOtherSchemesBadUrlsAndUnsafeHeaders) {
  FakeProvider server;
  server.set_sticky("*", Reply::text(200, "ok"));
  Client c = direct_client();
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "gopher://127.0.0.1:70/"}) {
    auto r = c.send(get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, ErrorClass::Builder) << url;
  }
  using namespace std::string_literals;
  // The s suffix keeps the NUL, so the third value is three characters long; as a plain literal it
  // would be cut to k. Line breaks are in the list because one inside a value would start a new
  // header line.
  for (const std::string& bad : {"key\r\nX-Injected: 1"s, "key\n"s, "k\0y"s, "\x7f"s}) {
    Request req = get(server.url("/models"));
    req.bearer(bad);
    auto r = c.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorClass::Builder);
    EXPECT_EQ(r.error().causes.at(0), "failed to parse header value");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ClosedPortIsAConnectFailure) {
  Client c = direct_client();
  auto r = c.send(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/models"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_FALSE(r.error().is_timeout());
  // No response head arrived, so the error is of kind Request and has no status; causes must still
  // hold something that tells why.
  EXPECT_EQ(r.error().kind, ErrorClass::Request);
  EXPECT_FALSE(r.error().status);
  EXPECT_FALSE(r.error().causes.empty());
}

// ---- redirects ----

TEST(HttpClient, RedirectToAnotherHostIsFollowed) {
  FakeProvider a, b;
  const std::string other_host = "http://localhost:" + std::to_string(b.port());
  a.push("/start", Reply::redirect(302, other_host + "/end"));
  b.push("/end", Reply::text(200, "arrived"));
  auto plain = direct_client().send(get(a.url("/start")));
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->body, "arrived");
  EXPECT_EQ(plain->url, other_host + "/end");
}

// Where a redirect leads decides whether the credentials go along: only to the same scheme, host and port.
struct RedirectCase {
  const char* name;
  const char* header;  // the credential sent with the first request
  const char* target;  // "same": a path on the first server; "port": the second server on 127.0.0.1;
                       // "host": the second server as localhost
  bool keeps_credential;
};

// Names the case in test listings.
void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.name;
}

class RedirectCredentials : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectCredentials, GoOnlyToTheirOrigin) {
  const RedirectCase& c = GetParam();
  FakeProvider a, b;
  // The same-origin case uses a bare path, which the client must resolve against the first URL.
  // The other two point at b, which differs from the start by port and, for "host", also by name.
  const std::string target = std::string(c.target) == "same" ? std::string("/moved")
                             : std::string(c.target) == "port"
                                 ? b.url("/moved")
                                 : "http://localhost:" + std::to_string(b.port()) + "/moved";
  a.push("/start", Reply::redirect(307, target));
  // In the same-origin case a receives both requests, and back() below then picks the second.
  FakeProvider& landing = std::string(c.target) == "same" ? a : b;
  landing.push("/moved", Reply::text(200, "arrived"));

  Request req = post(a.url("/start"));
  // x-trace is an ordinary header that has to arrive in each case, so a client that drops every
  // header on a change of origin fails too.
  req.header(c.header, "sk-secret-0123456789").header("x-trace", "kept").json(R"({"a":1})");
  auto r = direct_client().send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "arrived");
  const auto moved = landing.requests().back();
  EXPECT_EQ(moved.path, "/moved");
  EXPECT_EQ(moved.method, "POST");  // 307 keeps method and body
  EXPECT_EQ(moved.body, R"({"a":1})");
  EXPECT_EQ(moved.header("x-trace").value_or(""), "kept");
  EXPECT_EQ(moved.header(c.header).has_value(), c.keeps_credential);
}

const RedirectCase kRedirectCases[] = {
    {"BearerSameOrigin", "Authorization", "same", true},
    {"ApiKeySameOrigin", "x-api-key", "same", true},
    {"BearerOtherPort", "Authorization", "port", false},
    {"ApiKeyOtherPort", "x-api-key", "port", false},
    {"CookieOtherPort", "Cookie", "port", false},
    {"GoogleKeyOtherPort", "x-goog-api-key", "port", false},
    {"BearerOtherHost", "Authorization", "host", false},
    {"ApiKeyOtherHost", "x-api-key", "host", false},
};

INSTANTIATE_TEST_SUITE_P(HttpClient, RedirectCredentials, ::testing::ValuesIn(kRedirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, CredentialsLeftBehindStayBehindWhenTheChainComesBack) {
  FakeProvider a, b;
  // The chain goes from a to b and back to a. The hop to b removes the token, and the return to a
  // does not restore it, although a is where it was first sent.
  a.push("/start", Reply::redirect(302, b.url("/bounce")));
  b.push("/bounce", Reply::redirect(302, a.url("/home")));
  a.push("/home", Reply::text(200, "home"));
  Request req = get(a.url("/start"));
  req.bearer("sk-secret-0123456789");
  auto r = direct_client().send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "home");
  EXPECT_FALSE(b.requests().back().header("Authorization"));
  EXPECT_FALSE(a.requests().back().header("Authorization"));
}

TEST(HttpClient, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  FakeProvider a;
  a.push("/submit", Reply::redirect(303, "/result"));
  a.push("/result", Reply::text(200, "done"));
  auto r = direct_client().send(post(a.url("/submit")).json("{}"));
  ASSERT_TRUE(r) << r.error().text;
  const auto last = a.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.body, "");
  // Content-Type described the JSON body, so it has to go when the body goes.
  EXPECT_FALSE(last.header("content-type"));
}

TEST(HttpClient, RedirectsOnlyToHttpAndHttpsAndNotForever) {
  FakeProvider a;
  Client c = direct_client();
  for (const char* target : {"ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    a.push("/get", Reply::redirect(302, target));
    auto r = c.send(get(a.url("/get")));
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().kind, ErrorClass::Redirect) << target;
  }
  // The sticky reply sends the client back to the same path again and again, so the chain ends by
  // the client's own limit on redirects.
  a.set_sticky("/loop", Reply::redirect(302, "/loop"));
  auto loop = c.send(get(a.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ErrorClass::Redirect);
  EXPECT_EQ(a.request_count(), 2u + 11u);  // the first request and ten redirects followed
}

// ---- time limits ----

TEST(HttpClient, PerReadLimitRestartsWithEveryPiece) {
  FakeProvider server;
  server.push("/drip", Reply::split(200, "abcdef", 1, 500));  // a piece every 0.5 s for 3 s
  // The limit of 1000 ms is longer than a gap of 500 ms but shorter than the whole body takes; a
  // limit that did not restart would cut it off.
  Client c = direct_client(limits(milliseconds(1000)));
  auto r = c.send(get(server.url("/drip")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "abcdef");
}

TEST(HttpClient, PerReadLimitCoversTheHeadAndEachPiece) {
  FakeProvider server;
  Client c = direct_client(limits(milliseconds(300)));

  Reply silent = Reply::text(200, "late");
  // The head is held back for 30 s, far beyond the limit of 300 ms, so the timeout strikes before
  // a status is known.
  silent.head_delay_ms = 30000;
  server.push("/silent", silent);
  auto head = c.send(get(server.url("/silent")));
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is_timeout());
  EXPECT_FALSE(head.error().status);
  EXPECT_EQ(head.error().kind, ErrorClass::Request);

  Reply stall;
  // Here the head and the first piece arrive and the second is late. The error is then of kind
  // Body and carries status 200, and the piece already received has been handed to the caller.
  stall.chunks = {{"first", 0}, {"second", 30000}};
  server.push("/stall", stall);
  std::string got;
  auto body = c.stream(get(server.url("/stall")), nullptr, [&](std::string_view p) {
    got.append(p);
    return true;
  });
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().is_timeout());
  EXPECT_EQ(body.error().status, 200);
  EXPECT_EQ(body.error().kind, ErrorClass::Body);
  EXPECT_EQ(got, "first");
}

TEST(HttpClient, WholeExchangeLimitCutsASlowBody) {
  FakeProvider server;
  server.push("/drip", Reply::split(200, "abcdefgh", 1, 300));
  // Pieces come 300 ms apart and eight of them need over 2 s, so the total of 800 ms runs out
  // while data is still flowing. No per-read limit is set, which leaves the total as the one that
  // fires.
  Client c = direct_client(limits(std::nullopt, milliseconds(800)));
  auto r = c.send(get(server.url("/drip")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
}

// ---- streaming ----

TEST(HttpClient, StreamHandsOverPiecesAndStopsWhenAsked) {
  FakeProvider server;
  server.push("/sse", Reply::sse({"one", "two", "three"}, 50));
  Client c = direct_client();
  int heads = 0;
  std::vector<std::string> pieces;
  auto r = c.stream(
      get(server.url("/sse")),
      [&](const Head& h) {
        ++heads;
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.header("content-type"), "text/event-stream");
        return true;
      },
      [&](std::string_view p) {
        pieces.emplace_back(p);
        // True asks for more. The first piece gives 1 < 2 and goes on, the second gives 2 < 2 and
        // stops; the stream then ends as a success, without "three".
        return pieces.size() < 2;
      });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(heads, 1);
  // The 50 ms between events lets each arrive as its own piece; sent together they could come as
  // one.
  EXPECT_EQ(pieces, (std::vector<std::string>{"data: one\n\n", "data: two\n\n"}));
}

TEST(HttpClient, StopCheckCancelsAWaitingExchange) {
  FakeProvider server;
  Reply silent = Reply::text(200, "late");
  silent.head_delay_ms = 30000;
  server.push("/silent", silent);
  std::atomic<int> asked{0};
  Request req = get(server.url("/silent"));
  // Asked repeatedly while the client waits for the head: the first three calls answer false, the
  // fourth true and cancels.
  req.stop = [&] { return ++asked > 3; };
  auto r = direct_client().send(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_FALSE(r.error().is_timeout());
}

TEST(HttpClient, BrokenConnectionMidBodyIsABodyError) {
  FakeProvider server;
  Reply broken;
  broken.chunks = {{"partial", 0}};
  // The connection breaks after the one piece, when the head with its 200 is already in, so the
  // failure belongs to the body.
  broken.reset = true;
  server.push("/broken", broken);
  auto r = direct_client().send(get(server.url("/broken")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorClass::Body);
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_EQ(r.error().status, 200);
}

TEST(HttpClient, BufferedBodyStopsAtTheLimit) {
  FakeProvider server;
  const std::string body(4096, 'x');
  ClientOptions o;
  // The limit is inclusive: 4096 bytes fit a limit of 4096, and the same body fails at 4095.
  o.max_body = body.size();
  server.push("/fits", Reply::split(200, body, 1000));
  auto fits = direct_client(o).send(get(server.url("/fits")));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body, body);

  o.max_body = body.size() - 1;
  // In pieces of 1000 bytes the first four come to 4000, still within 4095, and the last 96 go
  // over it. The limit therefore has to hold for the sum, not for single pieces.
  server.push("/long", Reply::split(200, body, 1000));
  auto r = direct_client(o).send(get(server.url("/long")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorClass::Body);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_EQ(r.error().text, "response body longer than 4095 bytes");
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  EXPECT_EQ(kMaxBufferedBody, std::size_t{64} << 20);
  EXPECT_EQ(ClientOptions{}.max_body, kMaxBufferedBody);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakeProvider server;
  server.set_sticky("*", Reply::json(201, R"({"ok":true})"));
  Request req("PUT", server.url("/things/1?x=1"));
  // header() returns the request itself, so body is set on req.
  req.header("X-Custom", "v a l").body = "raw bytes";
  auto r = direct_client().send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.path, "/things/1");
  EXPECT_EQ(seen.query, "x=1");
  EXPECT_EQ(seen.body, "raw bytes");
  EXPECT_EQ(seen.header("x-custom").value_or(""), "v a l");
  // No form content type is invented for a raw body, and no 100-continue round trip is asked for.
  EXPECT_FALSE(seen.header("content-type"));
  EXPECT_FALSE(seen.header("expect"));
}

TEST(HttpClient, RedactUrlDropsCredentialsQueryAndFragment) {
  EXPECT_EQ(redact_url("https://user:pw@api.example.com/v1/x?key=secret#f"), "https://api.example.com/v1/x");
  // The port is part of the address and not a credential, so it stays.
  EXPECT_EQ(redact_url("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080/a");
}

}  // namespace
}  // namespace tz::http
