// JSON answers: cutting the block out of what the model wrapped around it, and the one repair round against
// the fake provider (what the second request carries, what ends in the log, and the final labelled error).
#include "services/ai/json_answer.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fake_provider.hpp"
#include "shared/log.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;

// The expected blocks fix the rule: once the fence and outer white space are gone, the cut runs
// from the first opening bracket of the shape to its last closing one. Nothing checks that the
// result is valid JSON, so "[1] 与 {"x":[2]" is a correct answer here. With no such pair in the
// right order, the trimmed text comes back whole.
TEST(ExtractJsonBlock, Cases) {
  struct Case {
    const char* answer;
    JsonShape shape;
    const char* block;
  };
  const Case cases[] = {
      {"```json\n{\"a\":1}\n```", JsonShape::Object, "{\"a\":1}"},
      {"  \u3000```\n[1,2]\n```\n", JsonShape::Array, "[1,2]"},
      // Upper-case tag: only the backquotes go, the bracket cut finds the block.
      {"```JSON\n{\"a\":1}\n```", JsonShape::Object, "{\"a\":1}"},
      {"好的，如下：{\"a\":{\"b\":2}} 希望有用。", JsonShape::Object, "{\"a\":{\"b\":2}}"},
      {"[{\"a\":1},{\"a\":2}]", JsonShape::Object, "{\"a\":1},{\"a\":2}"},
      {"} 然后 {", JsonShape::Object, "} 然后 {"},
      {"没有括号", JsonShape::Array, "没有括号"},
      {"", JsonShape::Object, ""},
      {"```json```", JsonShape::Object, ""},
      {"结果 [1] 与 {\"x\":[2]}", JsonShape::Array, "[1] 与 {\"x\":[2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_block(c.answer, c.shape), c.block) << c.answer;
}

// Adjacent literals are joined into one sentence, so only the spaces inside the quotation marks
// count. The shape word appears twice, each time directly after "JSON".
TEST(JsonRepairRequest, ShapeWordRightAfterJson) {
  EXPECT_EQ(json_repair_request(JsonShape::Object),
            "你上面的输出不是合法的 JSON对象，无法被程序解析。请严格只重新输出合法的 "
            "JSON对象，不要任何解释、前后缀文字或 "
            "Markdown 代码围栏。");
  EXPECT_EQ(json_repair_request(JsonShape::Array),
            "你上面的输出不是合法的 JSON数组，无法被程序解析。请严格只重新输出合法的 "
            "JSON数组，不要任何解释、前后缀文字或 "
            "Markdown 代码围栏。");
}

struct Card {
  std::string name;
  std::string role;
};

// A missing name makes the read fail, and that failure is what sends an answer that parses well
// into the repair round. A missing role is accepted and becomes an empty string.
json::Read<Card> read_card(const json::Value& v) {
  json::ObjectReader r(v, "Card", {"name", "role"});
  Card c;
  c.name = r.req<std::string>("name");
  c.role = r.def<std::string>("role", "");
  return r.finish(std::move(c));
}

class JsonAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so it must not outlive the fixture; TearDown replaces it for that
    // reason. Warnings are kept as "target|message", the form the tests compare with.
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      if (level == LogLevel::Warn) warnings_.push_back(std::string(target) + "|" + std::string(message));
    });
    // The environment holds plain pointers to fixture members, so breaker, clock and environment
    // live and die together.
    env_.breaker = &breaker_;
    env_.clock = &clock_;
  }
  void TearDown() override { set_log_sink({}); }

  ChatProviderConfig config() {
    http::ClientOptions o;
    o.proxies = http::ProxySettings{};
    return ChatProviderConfig{server_.base_url(), "m", "k", false, http::Client(o)};
  }

  // The temperature applies to the first request only, since the repair request goes out with 0.2.
  // The label "角色卡" turns up again in the warning and in the final error.
  Result<Card> ask(std::optional<float> temperature = 0.5f) {
    return request_json_answer<Card>(config(), prompt_, "角色卡", JsonShape::Object, temperature, read_card,
                                     env_);
  }

  // Returns a copy made under the lock, so the caller can compare it while the sink stays free to
  // add more.
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  FakeProvider server_;
  ManualClock clock_;
  // Takes the address of clock_, so clock_ has to stay declared before it.
  CircuitBreaker breaker_{&clock_};
  RetryEnv env_;
  const std::vector<ChatMessage> prompt_ = {system_message("你是设定助手"), user_message("给我一张角色卡")};
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(JsonAnswerTest, FencedAnswerReadOnFirstRequest) {
  server_.push("*", Reply::openai_chat("```json\n{\"name\":\"林舟\",\"role\":\"主角\"}\n```"));
  auto card = ask();
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->name, "林舟");
  EXPECT_EQ(card->role, "主角");
  // One request and no warning together show that the fence was removed locally, without spending
  // a repair round.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(JsonAnswerTest, UnreadableThenValidGivesTheRecordAfterOneRepair) {
  // The cut succeeds here and gives {"name": 林舟}; it is the value without quotation marks that
  // fails to parse.
  const std::string first = "抱歉，我来试试：{\"name\": 林舟}";
  server_.push("*", Reply::openai_chat(first));
  server_.push("*", Reply::openai_chat("{\"name\":\"林舟\"}"));
  auto card = ask(0.7f);
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->name, "林舟");

  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Bodies are compared as text, so key order and number format count too: 0.7f has to be written
  // as 0.7, not as the widened 0.699999988.
  EXPECT_EQ(
      reqs[0].body,
      R"({"model":"m","messages":[{"role":"system","content":"你是设定助手"},{"role":"user","content":"给我一张角色卡"}],"stream":false,"temperature":0.7})");
  // The caller's messages, the first answer as it came back, the repair request; temperature 0.2, no
  // max_tokens.
  EXPECT_EQ(
      reqs[1].body,
      R"({"model":"m","messages":[{"role":"system","content":"你是设定助手"},{"role":"user","content":"给我一张角色卡"},{"role":"assistant","content":"抱歉，我来试试：{\"name\": 林舟}"},{"role":"user","content":"你上面的输出不是合法的 JSON对象，无法被程序解析。请严格只重新输出合法的 JSON对象，不要任何解释、前后缀文字或 Markdown 代码围栏。"}],"stream":false,"temperature":0.2})");
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "tessaly_zoriv_lib::services::ai|角色卡 JSON 解析失败，发起一次修复重试"});
}

TEST_F(JsonAnswerTest, UnreadableFirstAnswersLeadToRepair) {
  // Empty, a closing brace before the opening one, two objects side by side, a missing required field.
  const char* firsts[] = {"", "} 与 {", "[{\"name\":\"a\"},{\"name\":\"b\"}]", "{\"role\":\"配角\"}"};
  for (const char* first : firsts) {
    // Clears the request count of the previous round; without it the check for two requests would
    // hold only in the first round.
    server_.reset();
    server_.push("*", Reply::openai_chat(first));
    server_.push("*", Reply::openai_chat("{\"name\":\"b\"}"));
    auto card = ask();
    ASSERT_TRUE(card) << first << ": " << card.error().display();
    EXPECT_EQ(card->name, "b");
    EXPECT_EQ(server_.request_count(), 2u) << first;
  }
}

TEST_F(JsonAnswerTest, BothUnreadableGivesTheLabelledError) {
  // This is 10 characters of prose and 250 x, 260 in all, long enough to be cut when the error
  // quotes it.
  const std::string second = "仍然不是 JSON：" + std::string(250, 'x');
  server_.push("*", Reply::openai_chat("no"));
  server_.push("*", Reply::openai_chat(second));
  auto card = ask();
  ASSERT_FALSE(card);
  EXPECT_TRUE(card.error().is(AppError::Kind::Custom));
  EXPECT_EQ(to_command_error(card.error()).code, "INTERNAL");
  const std::string msg = card.error().display();
  EXPECT_TRUE(msg.starts_with("角色卡解析失败（已修复重试）: ")) << msg;
  // The quote stops at 200 characters, not bytes: "仍然不是 JSON：" takes 10 of them (20 bytes), which
  // leaves 190 x before the ellipsis. It comes from the second answer; the first one, "no", is not
  // what ends the message.
  const std::string quoted = "；模型原文: 仍然不是 JSON：" + std::string(200 - 10, 'x') + "…";
  EXPECT_TRUE(msg.ends_with(quoted)) << msg;
  // The reader's own error text sits between the two.
  EXPECT_NE(msg.find("at line 1 column"), std::string::npos) << msg;
  // A second unreadable answer ends the call; there is no third request.
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(JsonAnswerTest, ProviderErrorsComeBackUnchanged) {
  // On the repair request: that provider error, not the labelled one (no retry of a refusal).
  server_.push("*", Reply::openai_chat("no"));
  server_.push("*", Reply::text(400, "bad request"));
  auto card = ask();
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().provider_error_kind(), ProviderErrorKind::ClientError);
  // The full text is compared, so a "角色卡" label added in front would fail here.
  EXPECT_EQ(card.error().display(), "请求被拒绝（HTTP 400）: bad request");

  // On the first request, after its two attempts.
  server_.reset();
  // Two replies are queued because a 503 is tried again, unlike the 400 above. The count of two
  // below therefore means two attempts at the first request, not a repair.
  server_.push("*", Reply::text(503, "down"));
  server_.push("*", Reply::text(503, "down"));
  auto first = ask();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().provider_error_kind(), ProviderErrorKind::ServerError);
  EXPECT_EQ(server_.request_count(), 2u);
  // One pause lies between the two attempts and none follows the last. It is recorded by the
  // manual clock.
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

TEST_F(JsonAnswerTest, ArrayShapeRepairsWithTheArrayWord) {
  server_.push("*", Reply::openai_chat("好的"));
  server_.push("*", Reply::openai_chat("```json\n[{\"name\":\"a\"},{\"name\":\"b\"}]\n```"));
  // The same card reader is wrapped by list_of to read each element, and the array shape makes the
  // cut look for square brackets.
  auto cards = request_json_answer<std::vector<Card>>(config(), prompt_, "设定集", JsonShape::Array,
                                                      std::nullopt, json::list_of<Card>(read_card), env_);
  ASSERT_TRUE(cards) << cards.error().display();
  ASSERT_EQ(cards->size(), 2u);
  EXPECT_EQ((*cards)[1].name, "b");
  const auto reqs = server_.requests();
  // With nullopt the key is left out altogether, rather than sent as null or as a default.
  EXPECT_EQ(reqs[0].body.find("temperature"), std::string::npos);
  EXPECT_NE(reqs[1].body.find("JSON数组，无法被程序解析。请严格只重新输出合法的 JSON数组，"),
            std::string::npos);
}

}  // namespace
}  // namespace tz
