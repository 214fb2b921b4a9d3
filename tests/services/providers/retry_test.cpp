// Retries, backoff and the circuit breaker, on a manual clock so the waits take no time.
#include "services/providers/retry.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fake_provider.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/log.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;
using std::chrono::milliseconds;

// A short read time-out only where a test plays a server that never answers: elsewhere a busy machine
// could turn a slow answer into a time-out and an extra attempt.
ChatProviderConfig config_for(const FakeProvider& server, milliseconds read_timeout = milliseconds(30000)) {
  http::ClientOptions o;
  o.proxies = http::ProxySettings{};
  o.read_timeout = read_timeout;
  return ChatProviderConfig{server.base_url(), "m", "k", false, http::Client(o)};
}

const std::vector<ChatMessage> kPrompt = {user_message("hi")};

// Collects the warn lines written while it lives.
class WarnLog {
 public:
  WarnLog() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view msg) {
      std::lock_guard lock(mutex_);
      if (level == LogLevel::Warn && target == "tessaly_zoriv_lib::services::ai") lines_.emplace_back(msg);
    });
  }
  ~WarnLog() { set_log_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct RetryFixture : ::testing::Test {
  ManualClock clock;
  CircuitBreaker breaker{&clock};
  FakeProvider server;
  RetryEnv env() { return RetryEnv{&breaker, &clock, {}}; }
};

TEST_F(RetryFixture, ServerErrorsThenSuccessAfterBackoff) {
  WarnLog log;
  server.push_all("*", {Reply::text(500, "e1"), Reply::text(500, "e2"), Reply::openai_chat("third time")});
  auto r = chat_with_retry(config_for(server), kPrompt, {}, 3, env());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "third time");
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(breaker.consecutive_failures(), 0u);  // the success reset the count

  const auto sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_GE(sleeps[0], milliseconds(1000));
  EXPECT_LT(sleeps[0], milliseconds(2000));
  EXPECT_GE(sleeps[1], milliseconds(2000));
  EXPECT_LT(sleeps[1], milliseconds(4000));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "整章生成第 1 次失败（供应商服务端错误（HTTP 500）: e1），" +
                          std::to_string(sleeps[0].count()) + "ms 后重试");
  EXPECT_TRUE(lines[1].starts_with("整章生成第 2 次失败（供应商服务端错误（HTTP 500）: e2），"));
}

TEST_F(RetryFixture, LastRetryableFailureIsReturnedAfterBeingCounted) {
  Reply silent = Reply::openai_chat("late");
  silent.head_delay_ms = 30000;
  server.set_sticky("*", silent);
  auto r = chat_with_retry(config_for(server, milliseconds(300)), kPrompt, {}, 3, env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().provider_error_kind(), ProviderErrorKind::Timeout);
  // The client gave up on the third request without an answer; the server may take its time to note it.
  EXPECT_TRUE(server.wait_requests(3, 10000));
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  EXPECT_EQ(breaker.consecutive_failures(), 3u);
}

TEST_F(RetryFixture, FinalErrorsAreNotRetriedNorCounted) {
  for (Reply reply : {Reply::text(400, "bad"), Reply::json(200, "not json")}) {
    server.push("*", reply);
    auto r = chat_with_retry(config_for(server), kPrompt, {}, 5, env());
    ASSERT_FALSE(r);
    EXPECT_FALSE(is_retryable(r.error()));
  }
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(breaker.consecutive_failures(), 0u);
}

TEST_F(RetryFixture, ZeroAttemptsMakesOneRequest) {
  server.set_sticky("*", Reply::text(502, "down"));
  auto r = chat_with_retry(config_for(server), kPrompt, {}, 0, env());
  ASSERT_FALSE(r);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(breaker.consecutive_failures(), 1u);
}

TEST_F(RetryFixture, BreakerOpensRefusesWithoutRequestAndCloses) {
  server.set_sticky("*", Reply::text(503, "busy"));
  // Five retryable failures, spread over calls, open the breaker; the fifth ends its call with the breaker's
  // text on the next attempt, without a sixth request.
  ASSERT_FALSE(chat_with_retry(config_for(server), kPrompt, {}, 2, env()));
  ASSERT_FALSE(chat_with_retry(config_for(server), kPrompt, {}, 2, env()));
  auto opening = chat_with_retry(config_for(server), kPrompt, {}, 3, env());
  ASSERT_FALSE(opening);
  EXPECT_EQ(server.request_count(), 5u);
  EXPECT_EQ(opening.error().display(), "AI 供应商连续多次失败，已暂时熔断（约 30 秒后自动恢复），请稍后再试");
  EXPECT_EQ(to_command_error(opening.error()).code, "INTERNAL");

  clock.advance(milliseconds(20000));
  auto refused = chat_with_retry(config_for(server), kPrompt, {}, 2, env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), circuit_open_error().display());
  EXPECT_EQ(server.request_count(), 5u);

  // After the open period calls pass again (half-open); the first retryable failure reopens it at once.
  clock.advance(milliseconds(30000));
  ASSERT_FALSE(chat_with_retry(config_for(server), kPrompt, {}, 1, env()));
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_TRUE(breaker.is_open());

  clock.advance(milliseconds(30000));
  server.push("*", Reply::openai_chat("back"));
  auto ok = chat_with_retry(config_for(server), kPrompt, {}, 1, env());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(breaker.consecutive_failures(), 0u);
  EXPECT_FALSE(breaker.is_open());
}

TEST_F(RetryFixture, StopDuringBackoffEndsAsCancelled) {
  server.set_sticky("*", Reply::text(500, "e"));
  RetryEnv e = env();
  // The stop comes with the pause after the first answer (the clock notes a pause before it asks the stop).
  e.stop = [this] { return !clock.sleeps().empty(); };
  auto r = chat_with_retry(config_for(server), kPrompt, {}, 3, e);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::Cancelled));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST(CircuitBreaker, CountsSaturateAndEachFailurePushesTheEndOut) {
  ManualClock clock;
  CircuitBreaker b(&clock);
  for (int i = 0; i < 4; ++i) b.record_failure();
  EXPECT_TRUE(b.allow());
  b.record_success();
  EXPECT_EQ(b.consecutive_failures(), 0u);
  for (int i = 0; i < 5; ++i) b.record_failure();
  EXPECT_FALSE(b.allow());
  clock.advance(milliseconds(29000));
  b.record_failure();  // open again for a full period from now
  clock.advance(milliseconds(29000));
  EXPECT_FALSE(b.allow());
  clock.advance(milliseconds(1000));
  EXPECT_TRUE(b.allow());
  EXPECT_EQ(b.consecutive_failures(), 6u);
}

TEST(RetryBackoff, BaseDoublesUpToTheCapPlusSubSecondJitter) {
  ManualClock clock;
  const auto epoch = std::chrono::system_clock::time_point{};
  clock.set_wall(epoch + std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));
  const std::uint64_t bases[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000};
  for (std::uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(retry_backoff_ms(i, clock), bases[i] + 123'456'789 % bases[i]) << i;
  EXPECT_EQ(retry_backoff_ms(10, clock), 64000u + 123'456'789u % 64000u);

  clock.set_wall(epoch - std::chrono::seconds(5));  // before the epoch: no jitter
  EXPECT_EQ(retry_backoff_ms(0, clock), 1000u);

  const auto real = retry_backoff_ms(10);
  EXPECT_GE(real, 64000u);
  EXPECT_LE(real, 127999u);
}

}  // namespace
}  // namespace tz
