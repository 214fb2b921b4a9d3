// The chat client against the fake provider: exact requests of both wire styles, answer reading, the error
// table, and resolving a stored provider.
#include "services/providers/chat.hpp"

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "services/app_state.hpp"
#include "services/providers/provider.hpp"
#include "support/loopback_client.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;

// The flag selects the wire style, and with it the address, the headers and the body. The default
// key is the one the wire tests look for in the headers.
ChatProviderConfig config_for(const std::string& endpoint, bool anthropic, std::string key = "sk-test") {
  return ChatProviderConfig{endpoint, "model-x", std::move(key), anthropic, testing::loopback_client()};
}

// One system and one user message are enough to tell the styles apart: the first keeps both in
// "messages", the other moves the system text to a key of its own.
const std::vector<ChatMessage> kPrompt = {system_message("你是编辑"), user_message("写一句话")};

// Trailing slashes are dropped and an ending already in place is not added twice. The Anthropic
// form adds "/v1" unless the endpoint ends in exactly that, so "/V1" becomes "/V1/v1/messages".
// Spaces are kept as they are, which is why a slash follows the blank in the last case.
TEST(ChatUrls, Rules) {
  struct Case {
    const char* endpoint;
    const char* openai;
    const char* anthropic;
  };
  const Case cases[] = {
      {"https://h/v1/", "https://h/v1/chat/completions", "https://h/v1/messages"},
      {"https://h/v1", "https://h/v1/chat/completions", "https://h/v1/messages"},
      {"https://h/v1/chat/completions/", "https://h/v1/chat/completions",
       "https://h/v1/chat/completions/v1/messages"},
      {"https://h/v1/messages//", "https://h/v1/messages/chat/completions", "https://h/v1/messages"},
      {"https://h", "https://h/chat/completions", "https://h/v1/messages"},
      {"https://h/V1", "https://h/V1/chat/completions", "https://h/V1/v1/messages"},
      {" https://h/api ", " https://h/api /chat/completions", " https://h/api /v1/messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openai_chat_url(c.endpoint), c.openai) << c.endpoint;
    EXPECT_EQ(anthropic_messages_url(c.endpoint), c.anthropic) << c.endpoint;
  }
}

// Unset parameters leave no key in the body. The comparison is on the whole text, so the order of
// the keys counts as well.
TEST(ChatBodies, OpenAiKeysAndNumbers) {
  ChatParams p;
  EXPECT_EQ(build_openai_body("m", {user_message("u")}, p, false),
            R"({"model":"m","messages":[{"role":"user","content":"u"}],"stream":false})");
  // Widened to double, 0.7f is about 0.699999988. The body must carry the short form 0.7 instead.
  p.temperature = 0.7f;
  p.max_tokens = 1024;
  EXPECT_EQ(
      build_openai_body("m", {user_message("u")}, p, true),
      R"({"model":"m","messages":[{"role":"user","content":"u"}],"stream":true,"temperature":0.7,"max_tokens":1024})");
  // JSON has no NaN, so a temperature that is set but not a number is written as null, while the
  // token limit, now reset, loses its key.
  p.temperature = std::numeric_limits<float>::quiet_NaN();
  p.max_tokens.reset();
  EXPECT_EQ(build_openai_body("", {}, p, false),
            R"({"model":"","messages":[],"stream":false,"temperature":null})");
}

// Without a limit from the caller the body asks for 8192 tokens. System messages are joined by a
// blank line. An empty one after "A" still adds the separator, but two empty ones give no "system"
// key at all.
TEST(ChatBodies, AnthropicSystemJoining) {
  EXPECT_EQ(
      build_anthropic_body("m", {system_message("A"), system_message("B"), user_message("u")}, std::nullopt,
                           false),
      R"({"max_tokens":8192,"messages":[{"content":"u","role":"user"}],"model":"m","stream":false,"system":"A\n\nB"})");
  // With only system messages the list stays in the body as an empty array, and the caller's limit
  // of 5 replaces the default.
  EXPECT_EQ(build_anthropic_body("m", {system_message("A"), system_message("")}, 5, true),
            R"({"max_tokens":5,"messages":[],"model":"m","stream":true,"system":"A\n\n"})");
  EXPECT_EQ(
      build_anthropic_body("m", {system_message(""), system_message(""), assistant_message("a")},
                           std::nullopt, false),
      R"({"max_tokens":8192,"messages":[{"content":"a","role":"assistant"}],"model":"m","stream":false})");
  // Only the exact role "system" is lifted out.
  EXPECT_EQ(build_anthropic_body("m", {{"System", "s"}}, std::nullopt, false),
            R"({"max_tokens":8192,"messages":[{"content":"s","role":"System"}],"model":"m","stream":false})");
}

// The endpoint ends in a slash, so this also checks that the client sends to the address the URL
// rules give, without a double slash.
TEST(ChatCompletion, OpenAiRequestOnTheWire) {
  FakeProvider server;
  server.push("/v1/chat/completions", Reply::openai_chat("好的"));
  ChatParams p;
  p.temperature = 0.7f;
  auto reply = chat_completion(config_for(server.url("/v1/"), false), kPrompt, p);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "好的");

  // Exactly one request may arrive: a good answer must not lead to a second call.
  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(
      req.body,
      R"({"model":"model-x","messages":[{"role":"system","content":"你是编辑"},{"role":"user","content":"写一句话"}],"stream":false,"temperature":0.7})");
  EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer sk-test");
  EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
  // The key travels in the Authorization header alone, and no header of the other style may slip
  // in.
  EXPECT_FALSE(req.header("x-api-key"));
  EXPECT_FALSE(req.header("anthropic-version"));
  // With "Expect: 100-continue" a client may hold back the body until the server sends an interim
  // answer.
  EXPECT_FALSE(req.header("Expect"));
}

// The system text leaves "messages" for its own key, and the key goes in x-api-key instead of a
// bearer token.
TEST(ChatCompletion, AnthropicRequestOnTheWire) {
  FakeProvider server;
  server.push("/v1/messages", Reply::anthropic_chat("好的"));
  ChatParams p;
  p.temperature = 0.3f;  // not sent in this style
  auto reply = chat_completion(config_for(server.url("/v1"), true), kPrompt, p);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "好的");

  const auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(
      req.body,
      R"({"max_tokens":8192,"messages":[{"content":"写一句话","role":"user"}],"model":"model-x","stream":false,"system":"你是编辑"})");
  // The version header belongs to this style's protocol and goes out with each request, although
  // the configuration has no field for it.
  EXPECT_EQ(req.header("x-api-key").value_or(""), "sk-test");
  EXPECT_EQ(req.header("anthropic-version").value_or(""), "2023-06-01");
  EXPECT_EQ(req.header("content-type").value_or(""), "application/json");
  EXPECT_FALSE(req.header("Authorization"));
}

// The two readers differ in strictness. In the OpenAI style each choice needs a message, so a
// second choice without one spoils a usable first, and a number as content is an error. The
// Anthropic reader takes what text it finds: the "tool_use" block is passed over, "a" and "b" are
// joined to "ab", and a missing or flat content gives an empty answer.
TEST(ChatAnswers, Reading) {
  struct Case {
    bool anthropic;
    const char* body;
    std::optional<std::string> reply;  // nullopt: a Decode error
  };
  const Case cases[] = {
      {false, R"({"choices":[]})", ""},
      {false, R"({"choices":[{"message":{"content":null}}]})", ""},
      {false, R"({"choices":[{"message":{}}]})", ""},
      {false, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}],"usage":{}})", "a"},
      {false, R"({"choices":[{"message":{"content":"a"}},{"index":1}]})", std::nullopt},
      {false, R"({"choices":[{"index":0}]})", std::nullopt},
      {false, R"({"error":{"message":"quota"}})", std::nullopt},
      {false, "not json", std::nullopt},
      {false, R"({"choices":[{"message":{"content":5}}]})", std::nullopt},
      {true,
       R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","text":"x"},{"type":"text","text":"b"}]})",
       "ab"},
      {true, R"({"id":"m"})", ""},
      {true, R"({"content":"flat"})", ""},
      {true, R"({"content":[{"type":"text","text":7}]})", ""},
      {true, "<html>", std::nullopt},
  };
  FakeProvider server;
  for (const auto& c : cases) {
    // The wildcard is needed because the two styles post to different paths under the same base
    // address.
    server.push("*", Reply::json(200, c.body));
    auto r = chat_completion(config_for(server.base_url(), c.anthropic), kPrompt, {});
    if (c.reply) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().display();
      EXPECT_EQ(*r, *c.reply) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // The HTTP exchange itself succeeded with 200, so the error is of the Decode kind and
      // carries no status.
      EXPECT_EQ(r.error().provider_error_kind(), ProviderErrorKind::Decode) << c.body;
      EXPECT_FALSE(r.error().status());
      EXPECT_TRUE(r.error().display().starts_with("响应解析失败: 解析响应失败: ")) << r.error().display();
    }
  }
}

// The status decides the kind: 429 is rate limiting, 503 a server error, 404 a client error. The
// same 503 body is shown whole in the OpenAI style, while the Anthropic style takes "Overloaded"
// out of it. Plain text is shown unchanged in both.
TEST(ChatCompletion, ErrorTable) {
  FakeProvider server;
  const std::string anthropic_error =
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  struct Case {
    bool anthropic;
    Reply reply;
    ProviderErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {false, Reply::text(429, "slow down"), ProviderErrorKind::RateLimited,
       "供应商限流（HTTP 429）: slow down"},
      {false, Reply::json(503, anthropic_error), ProviderErrorKind::ServerError,
       "供应商服务端错误（HTTP 503）: " + anthropic_error},
      {true, Reply::json(503, anthropic_error), ProviderErrorKind::ServerError,
       "供应商服务端错误（HTTP 503）: Overloaded"},
      {false, Reply::text(404, "404 page not found"), ProviderErrorKind::ClientError,
       "请求被拒绝（HTTP 404）: 404 page not found"},
      {true, Reply::text(404, "Not Found"), ProviderErrorKind::ClientError,
       "请求被拒绝（HTTP 404）: Not Found"},
  };
  for (const auto& c : cases) {
    server.push("*", c.reply);
    auto r = chat_completion(config_for(server.base_url(), c.anthropic), kPrompt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().provider_error_kind(), c.kind);
    // The status stays on the error as a number too, so callers need not read it out of the
    // message.
    EXPECT_EQ(r.error().status(), c.reply.status);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(ChatCompletion, TransportFailures) {
  // A closed port: Network, context "请求失败", no status.
  int port = 0;
  {
    // The inner scope ends the server but keeps its port number, which gives an address where
    // nothing listens any more.
    FakeProvider gone;
    port = gone.port();
  }
  auto closed = chat_completion(config_for("http://127.0.0.1:" + std::to_string(port), false), kPrompt, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().provider_error_kind(), ProviderErrorKind::Network);
  EXPECT_FALSE(closed.error().status());
  EXPECT_TRUE(closed.error().display().starts_with(
      "网络错误: 请求失败: error sending request for url (http://127.0.0.1:"))
      << closed.error().display();
  // The underlying cause follows the request error behind this marker. Its wording is not
  // compared, only its presence.
  EXPECT_NE(closed.error().display().find(" —— 底层原因: "), std::string::npos);
  EXPECT_EQ(to_command_error(closed.error()).code, "PROVIDER_NETWORK");

  // A server that never answers, under an injected read limit: Timeout.
  FakeProvider server;
  Reply silent = Reply::openai_chat("late");
  // The 30-second delay is a hundred times the 300 ms limit set below, so the client's limit must
  // be what ends the wait.
  silent.head_delay_ms = 30000;
  server.push("*", silent);
  ChatProviderConfig cfg = config_for(server.base_url(), false);
  // Only the client is replaced. The address, model and key stay as the helper made them.
  cfg.client = testing::loopback_client(std::chrono::milliseconds(300));
  auto timed = chat_completion(cfg, kPrompt, {});
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().provider_error_kind(), ProviderErrorKind::Timeout);
  EXPECT_TRUE(timed.error().display().starts_with("请求超时: 请求失败: ")) << timed.error().display();
  EXPECT_EQ(to_command_error(timed.error()).code, "PROVIDER_TIMEOUT");
}

// A CR LF within a header value would end that header and begin another. Both styles are tried
// because they put the key in different headers.
TEST(ChatCompletion, KeyWithLineBreakSendsNothing) {
  FakeProvider server;
  server.set_sticky("*", Reply::openai_chat("x"));
  for (bool anthropic : {false, true}) {
    auto r = chat_completion(config_for(server.base_url(), anthropic, "sk-1\r\nX-Evil: 1"), kPrompt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().provider_error_kind(), ProviderErrorKind::Network);
    EXPECT_TRUE(r.error().display().starts_with("网络错误: 请求失败: ")) << r.error().display();
  }
  // The sticky reply would have answered any request, so a count of zero shows that the failure
  // came before anything was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

// The body is 35 bytes of opening, 900 of text and 5 of closing, 940 in all. The limit is 939, so
// a single byte too many is enough to turn the whole answer into an error, and no shortened text
// is returned.
TEST(ChatCompletion, AnswerPastTheBufferLimitIsADecodeError) {
  FakeProvider server;
  const std::string whole = R"({"choices":[{"message":{"content":")" + std::string(900, 'x') + R"("}}]})";
  server.push("*", Reply::split(200, whole, 100));
  ChatProviderConfig cfg = config_for(server.base_url(), false);
  // The options are copied and a new client is built from them, so the other settings of the
  // loopback client stay in force.
  http::ClientOptions o = cfg.client.options();
  o.max_body = whole.size() - 1;
  cfg.client = http::Client(o);
  auto r = chat_completion(cfg, kPrompt, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().provider_error_kind(), ProviderErrorKind::Decode);
  EXPECT_EQ(r.error().display(), "响应解析失败: 解析响应失败: response body longer than " +
                                     std::to_string(whole.size() - 1) + " bytes");
}

// The body limit is 64 MiB, or 67108864 bytes. There is no limit on the total time, so a long
// answer is bounded only by the 240-second read limit, while an unreachable host is given up after
// 15 seconds.
TEST(ChatCompletion, ChatClientOutlastsSlowAnswersButNotTheConnectLimit) {
  const http::Client c = build_chat_http_client();
  EXPECT_EQ(c.options().max_body, std::size_t{64} << 20);
  EXPECT_EQ(c.options().connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(c.options().read_timeout, std::chrono::seconds(240));
  EXPECT_FALSE(c.options().total_timeout);
}

// ---- resolving a stored provider ----

std::int64_t add_provider(AppState& state, std::string endpoint, std::optional<std::string> key,
                          std::string model = "stored-model",
                          std::optional<std::string> extra = std::nullopt) {
  ApiProviderInput in;
  in.name = "p";
  in.endpoint = std::move(endpoint);
  in.model = std::move(model);
  in.kind = "chat";
  in.api_key = std::move(key);
  in.extra = std::move(extra);
  auto id = create_provider(state, in);
  // ASSERT_TRUE would not compile here, as it returns without a value. After a failure the helper
  // goes on and gives back id 0.
  EXPECT_TRUE(id) << id.error().display();
  return id.value_or(0);
}

// The lookup runs inside the database call and gets the cipher along with the connection. Leaving
// out the model means the stored one is used.
Result<ChatProviderConfig> resolve(AppState& state, std::int64_t id, std::optional<std::string> model = {}) {
  return state.db.with(
      [&](db::Connection& c) { return resolve_chat_config_with_model(c, state.cipher, id, model); });
}

TEST(ChatResolution, ProviderRecordBecomesAConfiguration) {
  testing::StateFixture f;
  AppState& st = *f.state;

  // This must come before the first provider is added, since it checks the answer for an empty
  // table.
  auto none = st.db.with([&](db::Connection& c) { return require_chat_provider_id(c); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用");

  // No protocol is given with this record, so the Anthropic style expected below has to follow
  // from its endpoint.
  const auto full = add_provider(st, "https://api.anthropic.example/v1", "sk-a");
  auto cfg = resolve(st, full);
  ASSERT_TRUE(cfg) << cfg.error().display();
  EXPECT_EQ(cfg->api_key, "sk-a");
  EXPECT_EQ(cfg->model, "stored-model");
  EXPECT_TRUE(cfg->anthropic);
  // A model named by the caller wins over the stored one and is trimmed first. One made only of
  // spaces counts as not given.
  EXPECT_EQ(resolve(st, full, std::string("  other  "))->model, "other");
  EXPECT_EQ(resolve(st, full, std::string("   "))->model, "stored-model");

  // An explicit protocol in the extra settings decides the style even though the host name
  // contains "anthropic". The empty model is passed on as it is and is not an error.
  const auto forced = add_provider(st, "https://anthropic.example", "k", "", R"({"protocol":"openai"})");
  EXPECT_FALSE(resolve(st, forced)->anthropic);
  EXPECT_EQ(resolve(st, forced)->model, "");

  // A blank endpoint is reported before the missing key.
  const auto blank = add_provider(st, "  ", std::nullopt);
  auto b = resolve(st, blank);
  ASSERT_FALSE(b);
  EXPECT_EQ(to_command_error(b.error()).code, "PROVIDER_NOT_CONFIGURED");
  EXPECT_EQ(b.error().display(), "聊天供应商未配置端点，请在 设置 → 聊天 补全");

  // With the endpoint filled in, the missing key is what gets reported, under a message of its
  // own.
  const auto keyless = add_provider(st, "https://h", std::nullopt);
  auto k = resolve(st, keyless);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().display(), "聊天供应商尚未配置 API Key，请在 设置 → 聊天 填写");

  // An unknown id is a "not found" error that names the id, unlike the errors for a record that
  // exists but is incomplete.
  auto missing = resolve(st, 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "未找到: 供应商 '9999' 不存在");
}

}  // namespace
}  // namespace tz
