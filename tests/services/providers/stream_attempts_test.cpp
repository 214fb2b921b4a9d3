// The attempt loop around one streamed chat request, against the fake provider on a manual clock: which
// failures are tried again, what the breaker counts, and how a cancel ends the call.
#include "services/providers/stream_attempts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_provider.hpp"
#include "services/providers/provider_error.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;
using std::chrono::milliseconds;

// The outcome is decided by the replies queued on the fake provider, so one short message serves
// all tests.
const std::vector<ChatMessage> kPrompt = {user_message("写")};

// The clock comes before the breaker because the breaker is given its address. Waits between
// attempts are recorded on the manual clock, so the tests can read their lengths afterwards.
struct AttemptFixture : ::testing::Test {
  ManualClock clock;
  CircuitBreaker breaker{&clock};
  FakeProvider server;

  ChatProviderConfig config() {
    http::ClientOptions o;
    o.proxies = http::ProxySettings{};
    // This limit runs in real time, since the HTTP client is not given the manual clock.
    o.read_timeout = milliseconds(2000);
    return ChatProviderConfig{server.base_url(), "m", "k", false, http::Client(o)};
  }
  // The plan holds pointers to the fixture's breaker and clock, so it must not outlive the test.
  // Callbacks are left unset for each test to add.
  StreamAttemptPlan plan(bool retry_after_text) {
    StreamAttemptPlan p;
    // The places are filled with the attempt number, the reason and the wait in milliseconds, in
    // that order.
    p.retry_warning = "第 {} 次失败（{}），{}ms 后重试";
    p.retry_after_text = retry_after_text;
    p.breaker = &breaker;
    p.clock = &clock;
    return p;
  }
};

// Runs the loop once per row and compares requests sent, result, breaker count, waits and
// warnings.
TEST_F(AttemptFixture, WhichFailuresAreTriedAgain) {
  struct Case {
    const char* name;
    bool retry_after_text;
    std::vector<Reply> replies;
    std::size_t requests;
    std::optional<std::string> text;  // nullopt: the call fails
    std::optional<ProviderErrorKind> kind;
    // Consecutive failures after the call, not the number seen during it: a success at the end
    // brings it back to 0.
    std::uint32_t breaker_count;
    std::size_t waits;
  };
  // Three 503 replies use up the attempts: three requests, two waits between them and a count of
  // 3. A 400 is neither repeated nor counted. The "never" replies are there so that a wrong extra
  // request would get an answer and show up in the count.
  const Case cases[] = {
      {"two 503 then a stream",
       false,
       {Reply::chat_error(503, "busy"), Reply::chat_error(503, "busy"), Reply::chat_text("第一章正文")},
       3,
       "第一章正文",
       std::nullopt,
       0,
       2},
      {"three 503",
       false,
       {Reply::chat_error(503, "a"), Reply::chat_error(503, "b"), Reply::chat_error(503, "c")},
       3,
       std::nullopt,
       ProviderErrorKind::ServerError,
       3,
       2},
      {"cut after a delta, no retry after text",
       false,
       {Reply::chat_text("半截正文").dropped(), Reply::chat_text("never")},
       1,
       std::nullopt,
       ProviderErrorKind::Network,
       1,
       0},
      {"cut after a delta, retried when allowed",
       true,
       {Reply::chat_text("半截正文").dropped(), Reply::chat_text("整章")},
       2,
       "整章",
       std::nullopt,
       0,
       1},
      {"refused request",
       true,
       {Reply::chat_error(400, "bad"), Reply::chat_text("never")},
       1,
       std::nullopt,
       ProviderErrorKind::ClientError,
       0,
       0},
      {"429 then a stream",
       false,
       {Reply::chat_error(429, "slow down"), Reply::chat_text("ok")},
       2,
       "ok",
       std::nullopt,
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    breaker.reset();
    testing::WarnLog log;
    // Server and breaker are reset for each row but the clock is not, so earlier sleeps have to be
    // skipped.
    const auto before = clock.sleeps().size();
    server.push_all("*", c.replies);
    std::string shown;
    auto p = plan(c.retry_after_text);
    // Returning false lets the stream go on; true would stop it.
    p.on_piece = [&](std::string_view piece) {
      shown += piece;
      return false;
    };
    auto r = stream_with_attempts(config(), kPrompt, {}, p);
    EXPECT_EQ(server.request_count(), c.requests);
    if (c.text) {
      ASSERT_TRUE(r) << r.error().display();
      // Only the last attempt counts: after a cut and a retry the text is "整章", without the "半截正文"
      // that was already delivered.
      EXPECT_EQ(r->text, *c.text);
      EXPECT_FALSE(r->cancelled);
    } else {
      ASSERT_FALSE(r);
      ASSERT_TRUE(r.error().is(AppError::Kind::Provider)) << r.error().display();
      EXPECT_EQ(r.error().provider_error_kind(), *c.kind);
    }
    EXPECT_EQ(breaker.consecutive_failures(), c.breaker_count);
    auto sleeps = clock.sleeps();
    // Must be an ASSERT, because the loop below indexes the sleeps by this count.
    ASSERT_EQ(sleeps.size() - before, c.waits);
    // For two waits this means 1000 to 1999 ms and then 2000 to 3999 ms.
    for (std::size_t i = 0; i < c.waits; ++i) {
      // The wait after attempt i lies in [1000 << i, 2000 << i).
      EXPECT_GE(sleeps[before + i].count(), 1000 << i);
      EXPECT_LT(sleeps[before + i].count(), 2000 << i);
    }
    auto lines = log.lines();
    // One warning belongs to each wait, so a failure that is not followed by another attempt
    // writes none.
    ASSERT_EQ(lines.size(), c.waits);
    if (c.waits > 0) {
      EXPECT_EQ(lines[0].rfind("第 1 次失败（", 0), 0u) << lines[0];
    }
  }
}

TEST_F(AttemptFixture, OpenBreakerSendsNothing) {
  // Reaching the threshold opens the breaker before the call, so the queued reply must stay
  // unused.
  for (std::uint32_t i = 0; i < CircuitBreaker::kThreshold; ++i) breaker.record_failure();
  server.push("*", Reply::chat_text("never"));
  auto r = stream_with_attempts(config(), kPrompt, {}, plan(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), circuit_open_error().display());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AttemptFixture, BreakerOpensPartWayThroughTheAttempts) {
  // One failure short of the threshold: the 503 from the first attempt opens the breaker, and the
  // second attempt is refused. The caller gets the breaker's error and not the 503.
  for (std::uint32_t i = 0; i < CircuitBreaker::kThreshold - 1; ++i) breaker.record_failure();
  server.push_all("*", {Reply::chat_error(503, "a"), Reply::chat_text("never")});
  auto r = stream_with_attempts(config(), kPrompt, {}, plan(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), circuit_open_error().display());
  EXPECT_EQ(server.request_count(), 1u);
}

// The blocks share one fixture, so each one resets what it counts. A cancel is returned as a
// result with cancelled set, not as an error.
TEST_F(AttemptFixture, CancelEndsTheCall) {
  {
    SCOPED_TRACE("stop after the second piece: the text so far, a success for the breaker");
    // Puts the count at 1, so that the success recorded by the stop shows as a fall to 0.
    breaker.record_failure();
    server.push("*", Reply::chat_pieces({"一", "二", "三", "四"}));
    int pieces = 0;
    auto p = plan(false);
    // The piece on which the callback asks to stop still belongs to the text, which gives "一二".
    p.on_piece = [&](std::string_view) { return ++pieces == 2; };
    auto r = stream_with_attempts(config(), kPrompt, {}, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "一二");
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(breaker.consecutive_failures(), 0u);
  }
  {
    SCOPED_TRACE("set before the first attempt: no request");
    server.reset();
    auto p = plan(true);
    p.cancelled = [] { return true; };
    // Has the loop ask for a cancel before it sends anything, the first attempt included.
    p.check_before_attempt = true;
    auto r = stream_with_attempts(config(), kPrompt, {}, p);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(server.request_count(), 0u);
  }
  {
    SCOPED_TRACE("set during the wait between attempts: no second request");
    server.reset();
    server.push_all("*", {Reply::chat_error(503, "busy"), Reply::chat_text("never")});
    bool cancel = false;
    auto p = plan(false);
    p.cancelled = [&] { return cancel; };
    // The retry warning is written just before the wait: the writer presses stop then.
    set_log_sink([&](LogLevel, std::string_view, std::string_view) { cancel = true; });
    auto r = stream_with_attempts(config(), kPrompt, {}, p);
    // The sink refers to the local cancel flag, so it has to be removed before the block ends.
    set_log_sink(nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(server.request_count(), 1u);
  }
  {
    SCOPED_TRACE("set while a provider that sent its head stays silent: a stop, nothing for the breaker");
    server.reset();
    breaker.reset();
    // Starts the count at 1, so that either a success, giving 0, or a failure, giving 2, would be
    // noticed.
    breaker.record_failure();
    server.push_all("*", {Reply::chat_text("迟到").gap(120000), Reply::chat_text("never")});
    // Atomic because the presser thread sets it while the call reads it.
    std::atomic<bool> cancel{false};
    auto p = plan(true);
    p.cancelled = [&] { return cancel.load(); };
    std::thread presser([&] {
      std::this_thread::sleep_for(milliseconds(300));
      cancel = true;
    });
    // A read limit far beyond the stop: only the stop can end this attempt in time.
    auto cfg = config();
    // Starts from the client's present options, so that only the read limit changes.
    http::ClientOptions o = cfg.client.options();
    o.read_timeout = milliseconds(60000);
    cfg.client = http::Client(o);
    auto r = stream_with_attempts(cfg, kPrompt, {}, p);
    // Joined before the first ASSERT: a failed one returns at once, and destroying a thread that
    // was not joined ends the whole program.
    presser.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(breaker.consecutive_failures(), 1u);
  }
}

// An answer that stops at the length limit is a result marked as cut, in both wire formats. The
// plan allows retries after text, and still only one request is sent.
TEST_F(AttemptFixture, CutAnswerIsMarkedAndNotRetried) {
  for (bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    server.reset();
    server.push_all("*", {Reply::chat_text("写到一半").cut_at_limit(), Reply::chat_text("never")});
    auto cfg = config();
    cfg.anthropic = anthropic;
    auto r = stream_with_attempts(cfg, kPrompt, {}, plan(true));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->text, "写到一半");
    EXPECT_TRUE(r->cut);
    EXPECT_FALSE(r->cancelled);
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace tz
