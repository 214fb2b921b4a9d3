// Keys a provider echoes back in its refusals: the mask itself, then every provider call that quotes an
// answer (chat in both styles, the stream in both styles, the probe) and the warn line of the retry loop.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_provider.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider_error.hpp"
#include "services/providers/retry.hpp"
#include "services/providers/stream.hpp"
#include "shared/log.hpp"
#include "support/loopback_client.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;

struct MaskCase {
  const char* name;
  const char* text;
  const char* key;
  const char* masked;
};

// Names the case in test listings.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class MaskApiKey : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskApiKey, HidesKeysOnly) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(mask_api_key(c.text, c.key), c.masked);
}

const MaskCase kMaskCases[] = {
    {"WholeKey", "invalid key tz-live-3f9a8c7d, check it", "tz-live-3f9a8c7d", "invalid key ***, check it"},
    {"EveryOccurrence", "k=Q7wZ9pLx k2=Q7wZ9pLx", "Q7wZ9pLx", "k=*** k2=***"},
    {"KeyGivenWithBlanks", "bad Q7wZ9pLx", "  Q7wZ9pLx\t", "bad ***"},
    {"OtherSkKey", "Incorrect API key provided: sk-proj-abcdef0123.", "unrelated-key",
     "Incorrect API key provided: ***."},
    {"PartlyHiddenSkKey", "key sk-proj-****************wxyz is wrong", "", "key *** is wrong"},
    {"SkRunInsideAWordIsNoKey", "a risk-taking task-list", "", "a risk-taking task-list"},
    {"ShortSkRunIsNoKey", "flag sk-abc set", "", "flag sk-abc set"},
    {"ShortKeyIsNotMasked", "the key abc is wrong", "abc", "the key abc is wrong"},
    {"NoKeyNoChange", "供应商服务端错误", "", "供应商服务端错误"},
    {"AnthropicKey", "{\"message\":\"bad x-api-key sk-ant-api03-XYZ_12-ab\"}", "sk-ant-api03-XYZ_12-ab",
     "{\"message\":\"bad x-api-key ***\"}"},
};

INSTANTIATE_TEST_SUITE_P(ProviderError, MaskApiKey, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every provider call that quotes an answer ----

// A key without the "sk-" shape, so only the configured key can hide it.
constexpr const char* kKey = "tz-live-3f9a8c7d6e5b4a39";

ChatProviderConfig config_for(const FakeProvider& server, bool anthropic) {
  return ChatProviderConfig{server.base_url(), "m", kKey, anthropic,
                            testing::loopback_client(std::chrono::seconds(10))};
}

const std::vector<ChatMessage> kPrompt = {user_message("hi")};

enum class Call { Chat, Stream, Probe };

struct EchoCase {
  const char* name;
  Call call;
  bool anthropic;
  Reply reply;
};

// The key sits right where a quote of 200 characters is cut: nothing of it may survive the cut.
std::string echo_at_the_cut() {
  return std::string(190, 'x') + kKey;
}

// Names the case in test listings.
void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(KeyEcho, ErrorTextShowsTheMaskOnly) {
  const EchoCase& c = GetParam();
  FakeProvider server;
  server.set_sticky("*", c.reply);
  std::string text;
  switch (c.call) {
    case Call::Chat: {
      auto r = chat_completion(config_for(server, c.anthropic), kPrompt, {});
      ASSERT_FALSE(r);
      text = r.error().display();
      break;
    }
    case Call::Stream: {
      auto r = stream_chat_completion(config_for(server, c.anthropic), kPrompt, {}, nullptr);
      ASSERT_FALSE(r);
      text = r.error().display();
      break;
    }
    case Call::Probe: {
      auto r = probe_provider_endpoint(server.base_url(), kKey,
                                       testing::loopback_client(std::chrono::seconds(10)));
      ASSERT_FALSE(r);
      text = r.error().display();
      break;
    }
  }
  EXPECT_EQ(text.find("tz-live"), std::string::npos) << text;
  EXPECT_EQ(text.find("4a39"), std::string::npos) << text;
  EXPECT_NE(text.find("***"), std::string::npos) << text;
}

std::string anthropic_refusal() {
  return std::string(
             R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )") +
         kKey + R"("}})";
}

const EchoCase kEchoCases[] = {
    {"ChatOpenAi", Call::Chat, false, Reply::text(401, std::string("Incorrect API key provided: ") + kKey)},
    {"ChatOpenAiAtTheCut", Call::Chat, false, Reply::text(401, echo_at_the_cut())},
    {"ChatAnthropic", Call::Chat, true, Reply::json(401, anthropic_refusal())},
    {"StreamOpenAiAtTheCut", Call::Stream, false, Reply::text(403, echo_at_the_cut())},
    {"StreamAnthropic", Call::Stream, true, Reply::json(401, anthropic_refusal())},
    {"StreamAnthropicErrorEvent", Call::Stream, true,
     Reply::anthropic_sse(
         {R"({"type":"error","error":{"type":"x","message":"bad key )" + std::string(kKey) + R"("}})"})},
    {"Probe", Call::Probe, false, Reply::text(401, std::string("bad key ") + kKey)},
    {"ProbeAtTheCut", Call::Probe, false, Reply::text(401, echo_at_the_cut())},
};

INSTANTIATE_TEST_SUITE_P(Provider, KeyEcho, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyEcho, RetryWarningShowsTheMaskOnly) {
  std::mutex mutex;
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel level, std::string_view, std::string_view msg) {
    std::lock_guard lock(mutex);
    if (level <= LogLevel::Warn) lines.emplace_back(msg);
  });
  FakeProvider server;
  server.push_all("*",
                  {Reply::text(500, std::string("upstream refused key ") + kKey), Reply::openai_chat("ok")});
  ManualClock clock;
  CircuitBreaker breaker{&clock};
  auto r = chat_with_retry(config_for(server, false), kPrompt, {}, 2, RetryEnv{&breaker, &clock, {}});
  set_log_sink(nullptr);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find(kKey), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("upstream refused key ***"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tz
