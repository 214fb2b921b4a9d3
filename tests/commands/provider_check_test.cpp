// The provider tests of the settings pages and the relay's model list, through the dispatcher against the
// fake provider: what is sent, where, with which key, and each refusal before anything is sent.
#include <gtest/gtest.h>

#include "support/ai_fixture.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// "CODE message" of a refused call; "ok" when it succeeded.
std::string outcome(const testing::Reply& r) {
  // The payload of a successful call is dropped here, so a test that cares about the returned
  // value checks r.value itself.
  if (r.ok) return "ok";
  // A refusal without a code shows as "?", and one without a message shows its whole JSON. Both
  // lookups need an object: value() throws on a plain string, so this helper suits refusals that
  // carry a code, not argument errors returned as bare text.
  return r.value.value("code", std::string("?")) + " " + r.value.value("message", r.value.dump());
}

// The strings go in untouched, so blanks and control characters reach the command exactly as a
// test wrote them. The key comes before the kind in the parameters; swapping them still compiles.
Json config_args(const std::string& endpoint, const std::string& model, const std::string& key,
                 const std::string& kind) {
  return {{"endpoint", endpoint}, {"model", model}, {"apiKey", key}, {"kind", kind}};
}

// A stored provider of `kind` without a model, keyless when `key` is empty.
std::int64_t add_provider(AiFixture& ai, const std::string& kind, const std::string& endpoint,
                          const std::string& key) {
  // The row is made through the store function rather than the create command. The model stays
  // empty, which the probed kinds accept, and the endpoint may be blank for tests of that refusal.
  ApiProviderInput in;
  in.name = kind;
  in.endpoint = endpoint;
  in.model = "";
  in.kind = kind;
  // The key is left unset rather than set to an empty string, so the row is stored with no key at
  // all.
  if (!key.empty()) in.api_key = key;
  return create_provider(*ai.fx.state, in).value();
}

// The marker tells an absent header from one sent empty, which lets a test assert that a header
// was not sent.
std::string header(const fake::RecordedRequest& r, std::string_view name) {
  return r.header(name).value_or("<none>");
}

// ---- fetch_orvanta_models ----

TEST(FetchOrvantaModels, SortsTheRelaysListWithTheBearerKey) {
  AiFixture ai;
  // Each entry tries one sorting rule. " gpt-4o " is trimmed, "sensevoice-asr" ends up in none of
  // the four lists, the numeric id 7 is skipped without failing the call, and "sd3" with its
  // mixed-case endpoint type lands under image.
  ai.fake.push("GET /v1/models",
               Reply::json(200, R"({"object":"list","data":[{"id":" gpt-4o "},{"id":"cosyvoice-tts"},)"
                                R"({"id":"sensevoice-asr"},{"id":"kling-v2-i2v"},{"id":7},)"
                                R"({"id":"sd3","supported_endpoint_types":["Image-Generation"]}]})"));
  // Both arguments need cleaning: the key loses its surrounding blanks, and all three trailing
  // slashes go before "/models" is added, so "/v1///" is requested as "/v1/models".
  auto r =
      ai.call("fetch_orvanta_models", {{"apiKey", "  sk-relay-0001 "}, {"endpoint", ai.fake.url("/v1///")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"({"chat":["gpt-4o"],"image":["sd3"],"video":["kling-v2-i2v"],"tts":["cosyvoice-tts"]})");
  ASSERT_EQ(ai.fake.request_count(), 1u);
  const auto req = ai.fake.requests()[0];
  EXPECT_EQ(req.method + " " + req.path, "GET /v1/models");
  EXPECT_EQ(header(req, "Authorization"), "Bearer sk-relay-0001");

  // A valid JSON reply with no "data" is not an error. It gives the same four lists, each empty,
  // so the caller can read every key without checking for it.
  ai.fake.push("GET /v1/models", Reply::json(200, R"({"object":"list"})"));
  auto empty = ai.call("fetch_orvanta_models", {{"apiKey", "k"}, {"endpoint", ai.fake.url("/v1")}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value.dump(), R"({"chat":[],"image":[],"video":[],"tts":[]})");
}

TEST(FetchOrvantaModels, Refusals) {
  AiFixture ai;
  const std::string key = "sk-relay-secret-123456";
  // The relay echoes the key it was sent: the message quotes the body, never the key.
  ai.fake.push("GET /v1/models",
               Reply::json(401, R"({"error":"invalid key )" + key + R"("})" + std::string(300, 'x')));
  // Both replies wait on the same route and are handed out in the order pushed, so the first call
  // below gets the 401 and the second the HTML page.
  ai.fake.push("GET /v1/models", Reply::text(200, "<html>gateway</html>"));
  auto unauthorised = ai.call("fetch_orvanta_models", {{"apiKey", key}, {"endpoint", ai.fake.url("/v1")}});
  // The masked text is 27 characters long, so 173 of the x's fit into the 200 quoted. Masking
  // therefore comes before cutting: cutting first would have counted the 22 characters of the key
  // instead of "***" and left only 154.
  const std::string quoted = R"({"error":"invalid key ***"})";
  EXPECT_EQ(outcome(unauthorised),
            "INTERNAL 拉取模型 HTTP 401: " + quoted + std::string(200 - quoted.size(), 'x') + "…");
  auto not_json = ai.call("fetch_orvanta_models", {{"apiKey", key}, {"endpoint", ai.fake.url("/v1")}});
  // Only the prefix is compared, because the rest is the parser's own wording.
  EXPECT_TRUE(outcome(not_json).starts_with("INTERNAL 模型列表解析失败: ")) << outcome(not_json);
  EXPECT_EQ(ai.fake.request_count(), 2u);

  // A key of blanks and tabs counts as missing and is refused as bad input, unlike the malformed
  // key below, which fails as a transport error.
  EXPECT_EQ(outcome(ai.call("fetch_orvanta_models", {{"apiKey", " \t "}, {"endpoint", ai.fake.url("/v1")}})),
            "INVALID_INPUT 参数无效: 请先填写 API Key 再拉取模型");
  // A key that would split the header sends nothing.
  auto split =
      ai.call("fetch_orvanta_models", {{"apiKey", "sk-1\r\nX-Evil: 1"}, {"endpoint", ai.fake.url("/v1")}});
  EXPECT_TRUE(outcome(split).starts_with("INTERNAL 拉取模型失败: ")) << outcome(split);
  EXPECT_EQ(outcome(split).find("X-Evil"), std::string::npos);
  EXPECT_EQ(ai.fake.request_count(), 2u);

  // The port is taken from a fake that is destroyed at the end of the block, so nothing listens
  // there any more and the connection is refused at once. The number has to outlive the block,
  // hence its declaration outside.
  int port = 0;
  {
    fake::FakeProvider gone;
    port = gone.port();
  }
  auto closed = ai.call("fetch_orvanta_models",
                        {{"apiKey", key}, {"endpoint", "http://127.0.0.1:" + std::to_string(port) + "/v1"}});
  EXPECT_TRUE(outcome(closed).starts_with("INTERNAL 拉取模型失败: 连接失败(端点不可达/DNS/TLS): "))
      << outcome(closed);
}

// ---- test_provider_config ----

TEST(TestProviderConfig, ChatSendsOnePingWithTheKeyAsTyped) {
  AiFixture ai;
  ai.fake.push("POST /v1/chat/completions", Reply::chat_text("p"));
  // The form's values are tested as they are, without a stored provider. Success returns null, so
  // the absence of an error is the whole answer.
  auto r = ai.call("test_provider_config", config_args(ai.fake.url("/v1"), "m-1", "sk-form-1", "chat"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(ai.fake.request_count(), 1u);
  const auto req = ai.fake.requests()[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(header(req, "Authorization"), "Bearer sk-form-1");
  // The body is compared as text, so an added field, a changed value or another key order fails
  // the test. One token at temperature zero keeps the ping small.
  EXPECT_EQ(ai.body(0).dump(),
            R"({"model":"m-1","messages":[{"role":"user","content":"ping"}],"stream":false,)"
            R"("temperature":0.0,"max_tokens":1})");

  // An endpoint naming Anthropic is pinged in its style: x-api-key, no temperature.
  ai.fake.push("POST /anthropic/v1/messages", Reply::chat_text("p"));
  // This endpoint has no "/v1", yet the request goes to "/anthropic/v1/messages": the version
  // segment is added for this style.
  ASSERT_TRUE(
      ai.call("test_provider_config", config_args(ai.fake.url("/anthropic"), "c-1", "sk-a", "chat")).ok);
  const auto anthropic = ai.fake.requests().at(1);
  EXPECT_EQ(anthropic.path, "/anthropic/v1/messages");
  EXPECT_EQ(header(anthropic, "x-api-key"), "sk-a");
  EXPECT_EQ(header(anthropic, "Authorization"), "<none>");
  EXPECT_EQ(ai.body(1).dump(),
            R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],"model":"c-1","stream":false})");

  // A failed ping keeps the provider error's code; an echoed key is masked.
  ai.fake.push("POST /v1/chat/completions", Reply::chat_error(401, "bad key sk-form-secret-99"));
  // The reply repeats the key inside the provider's error message, so the check below fails if
  // that message is passed on unmasked.
  auto refused =
      ai.call("test_provider_config", config_args(ai.fake.url("/v1"), "m-1", "sk-form-secret-99", "chat"));
  EXPECT_EQ(refused.value["code"], "PROVIDER_CLIENT_ERROR");
  EXPECT_EQ(outcome(refused).find("sk-form-secret-99"), std::string::npos) << outcome(refused);
}

TEST(TestProviderConfig, OtherKindsProbeTheEndpoint) {
  AiFixture ai;
  ai.fake.push("GET /v1/models", Reply::json(200, R"({"data":[]})"));
  // A probe needs no model, drops the trailing slash of the endpoint and trims the key. The blanks
  // around " sk-video \t" would otherwise end up in the Authorization header compared below.
  EXPECT_EQ(
      outcome(ai.call("test_provider_config", config_args(ai.fake.url("/v1/"), "", " sk-video \t", "video"))),
      "ok");
  ASSERT_EQ(ai.fake.request_count(), 1u);
  EXPECT_EQ(ai.fake.requests()[0].method + " " + ai.fake.requests()[0].path, "GET /v1/models");
  EXPECT_EQ(header(ai.fake.requests()[0], "Authorization"), "Bearer sk-video");

  // Any kind but exactly "chat" is probed, model or not.
  ai.fake.push("GET /v1/models", Reply::text(401, std::string(300, 'y')));
  // The capital C is enough to leave the chat path: a chat ping would have been a POST to the
  // completions route. The 300 characters of the error body are cut to 200 and an ellipsis is
  // added.
  EXPECT_EQ(outcome(ai.call("test_provider_config", config_args(ai.fake.url("/v1"), "m", "k", "Chat"))),
            "INTERNAL 连接测试 HTTP 401: " + std::string(200, 'y') + "…");
  EXPECT_EQ(ai.fake.request_count(), 2u);

  // Volcano speech endpoints are judged by their path alone.
  EXPECT_EQ(outcome(ai.call("test_provider_config",
                            config_args("https://openspeech.bytedance.com/api/v1/tts", "", "k", "tts"))),
            "ok");
  EXPECT_EQ(outcome(ai.call("test_provider_config",
                            config_args("https://openspeech.bytedance.com/api/v1", "", "k", "tts"))),
            "INTERNAL 火山语音配音端点应为 https://openspeech.bytedance.com/api/v1/tts");
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

TEST(TestProviderConfig, RefusedBeforeAnythingIsSent) {
  AiFixture ai;
  // The fake is up and has a usable address, so a case that slipped through would be counted at
  // the end.
  const std::string url = ai.fake.url("/v1");
  struct Case {
    Json args;
    const char* expected;  // a prefix for the transport refusals
  };
  // The blank checks have an order that shows in the second row: endpoint, key and model are all
  // empty, and only the endpoint is reported. The row with key "sk-1\r\n" shows that a chat ping
  // does not trim its key, while a probe does.
  const Case cases[] = {
      {config_args(" \t", "m", "k", "chat"), "INVALID_INPUT 参数无效: 请先填写 API 端点"},
      {config_args("", "", "", "video"), "INVALID_INPUT 参数无效: 请先填写 API 端点"},
      {config_args(url, "m", "  ", "chat"), "INVALID_INPUT 参数无效: 请先填写 API Key 再测试"},
      {config_args(url, "  ", "k", "chat"), "INVALID_INPUT 参数无效: 请先填写模型名"},
      // The request builder refuses a key or an endpoint that would split the request; a model holding a
      // control character is refused the same way.
      {config_args(url, "m", "sk-1\r\n", "chat"), "PROVIDER_NETWORK 网络错误: 请求失败: builder error"},
      {config_args(url, "m", "sk-1\r\nX-Evil: 1", "chat"),
       "PROVIDER_NETWORK 网络错误: 请求失败: builder error"},
      {config_args(url, "m\nx", "k", "chat"), "PROVIDER_NETWORK 网络错误: 请求失败: builder error"},
      {config_args(url + "\r\nHost: evil", "m", "k", "chat"),
       "PROVIDER_NETWORK 网络错误: 请求失败: builder error"},
      // The probe trims the key; one that would still split the header fails without a request.
      {config_args(url, "", "sk-1\r\nX-Evil: 1", "video"), "INTERNAL 连接失败: "},
      {config_args(url + "\r\nHost: evil", "", "k", "image"), "INTERNAL 连接失败: "},
  };
  // Full texts and prefixes share one comparison, since a complete message is also a prefix of
  // itself. The arguments are printed on failure because the loop hides which row was running.
  for (const auto& c : cases) {
    const std::string got = outcome(ai.call("test_provider_config", c.args));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.args.dump() << "\n  got: " << got;
    EXPECT_EQ(got.find("X-Evil"), std::string::npos) << got;
  }
  // One count after the loop covers every row, because all of them use the same fake.
  EXPECT_EQ(ai.fake.request_count(), 0u);
}

// ---- test_provider_connection ----

TEST(TestProviderConnection, StoredProviders) {
  AiFixture ai;
  // The stored row supplies endpoint, model and key; the command receives nothing but the id.
  const auto chat = ai.add_chat(false, "stored-model", "sk-stored");
  ai.fake.push("POST /v1/chat/completions", Reply::chat_text("p"));
  EXPECT_EQ(outcome(ai.call("test_provider_connection", {{"id", chat}})), "ok");
  EXPECT_EQ(header(ai.fake.requests().at(0), "Authorization"), "Bearer sk-stored");
  EXPECT_EQ(ai.body(0)["model"], "stored-model");
  EXPECT_EQ(ai.body(0)["max_tokens"], 1);

  EXPECT_EQ(outcome(ai.call("test_provider_connection", {{"id", 9999}})),
            "NOT_FOUND 未找到: 供应商 '9999' 不存在");

  // The fake's list of requests grows through the whole test, so this probe is looked up at index
  // 1, after the chat ping at 0.
  const auto tts = add_provider(ai, "tts", ai.fake.url("/v1"), "sk-tts");
  ai.fake.push("GET /v1/models", Reply::json(200, "{}"));
  EXPECT_EQ(outcome(ai.call("test_provider_connection", {{"id", tts}})), "ok");
  EXPECT_EQ(header(ai.fake.requests().at(1), "Authorization"), "Bearer sk-tts");
  // A blank endpoint can be stored; it is refused only when the provider is tested.
  EXPECT_EQ(outcome(ai.call("test_provider_connection", {{"id", add_provider(ai, "image", "  ", "sk-i")}})),
            "INVALID_INPUT 参数无效: 该供应商未配置端点");
  EXPECT_EQ(outcome(ai.call("test_provider_connection",
                            {{"id", add_provider(ai, "video", ai.fake.url("/v1"), "")}})),
            "INVALID_INPUT 参数无效: 该供应商尚未配置 API Key");
  // A chat provider without a key is not configured, and the interface sends the user to its page.
  const auto keyless = add_provider(ai, "chat", ai.fake.url("/v1"), "");
  auto r = ai.call("test_provider_connection", {{"id", keyless}});
  EXPECT_EQ(outcome(r), "PROVIDER_NOT_CONFIGURED 聊天供应商尚未配置 API Key，请在 设置 → 聊天 填写");
  // The error also carries the kind as its own field, so a caller need not read it out of the
  // message.
  EXPECT_EQ(r.value["kind"], "chat");
  // The two successful tests account for both requests; the unknown id and the three incomplete
  // providers sent none.
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

// ---- test_provider_share ----

TEST(TestProviderShare, PingsWithTheSharesKeyAndTheGivenModel) {
  AiFixture ai;
  const auto id = ai.add_chat(false, "share-model", "sk-shared-1");
  // With a null passphrase the share can be read without one, so the calls below pass none.
  const std::string share = ai.call("export_provider_config", {{"id", id}, {"passphrase", nullptr}}).value;
  auto args = [&](const std::string& endpoint, const std::string& model, const std::string& protocol) {
    return Json{{"share", share}, {"endpoint", endpoint}, {"model", model}, {"protocol", protocol}};
  };
  ai.fake.push("POST /v1/chat/completions", Reply::chat_text("p"));
  // The empty endpoint falls back to the one inside the share, and the typed model is trimmed and
  // used in place of "share-model".
  EXPECT_EQ(outcome(ai.call("test_provider_share", args("", " typed-model ", ""))), "ok");
  EXPECT_EQ(ai.fake.requests().at(0).path, "/v1/chat/completions");
  EXPECT_EQ(header(ai.fake.requests().at(0), "Authorization"), "Bearer sk-shared-1");
  EXPECT_EQ(ai.body(0)["model"], "typed-model");

  // The protocol chosen by the user wins over the endpoint; the endpoint argument over the share's.
  ai.fake.push("POST /other/v1/messages", Reply::chat_text("p"));
  // The protocol is read without regard to case or surrounding blanks. Nothing in "/other" hints
  // at this style, so the path and the x-api-key header come from the argument alone.
  EXPECT_EQ(outcome(ai.call("test_provider_share", args(ai.fake.url("/other"), "c", " Anthropic "))), "ok");
  EXPECT_EQ(ai.fake.requests().at(1).path, "/other/v1/messages");
  EXPECT_EQ(header(ai.fake.requests().at(1), "x-api-key"), "sk-shared-1");
  EXPECT_FALSE(ai.body(1).contains("temperature"));

  // A blank model is refused although the share holds "share-model": unlike the endpoint, it is
  // not filled in from the share.
  EXPECT_EQ(outcome(ai.call("test_provider_share", args("", " ", ""))),
            "INVALID_INPUT 参数无效: 请填写模型名再测试");
  const std::string sealed = ai.call("export_provider_config", {{"id", id}, {"passphrase", "pw"}}).value;
  EXPECT_EQ(outcome(ai.call("test_provider_share",
                            {{"share", sealed}, {"endpoint", ""}, {"model", "m"}, {"protocol", ""}})),
            "INVALID_INPUT 参数无效: 该分享串已加密，请输入分享口令");
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

TEST(TestProviderShare, KeylessEndpointlessAndOtherKinds) {
  AiFixture ai;
  // Each call stores one more provider and exports it, because a share can be made only from a
  // stored row here.
  auto share_of = [&](const std::string& kind, const std::string& endpoint, const std::string& key) {
    const auto id = add_provider(ai, kind, endpoint, key);
    return ai.call("export_provider_config", {{"id", id}, {"passphrase", nullptr}}).value.get<std::string>();
  };
  auto args = [](const std::string& share, const std::string& endpoint) {
    return Json{{"share", share}, {"endpoint", endpoint}, {"model", ""}, {"protocol", ""}};
  };
  // The model is blank too, yet the missing key is what gets reported, so the key is checked
  // before the model.
  EXPECT_EQ(outcome(ai.call("test_provider_share", args(share_of("chat", ai.fake.url("/v1"), ""), ""))),
            "INVALID_INPUT 参数无效: 分享串不含 API Key，无法测试");
  const std::string endpointless = share_of("image", "", "sk-img");
  // An endpoint of blanks counts as not given, and the share has none to fall back on.
  EXPECT_EQ(outcome(ai.call("test_provider_share", args(endpointless, "  "))),
            "INVALID_INPUT 参数无效: 请填写 API 端点再测试");
  // The probe adds just "/models" to the endpoint given, with no version segment, so "/img"
  // becomes "/img/models".
  ai.fake.push("GET /img/models", Reply::json(200, "{}"));
  EXPECT_EQ(outcome(ai.call("test_provider_share", args(endpointless, ai.fake.url("/img")))), "ok");
  EXPECT_EQ(header(ai.fake.requests().at(0), "Authorization"), "Bearer sk-img");
  // The prefix is recognised, so the text gets as far as decoding, where "!!" is not base64.
  EXPECT_EQ(outcome(ai.call("test_provider_share", args("tessalycomic-provider-v1.!!", ""))),
            "INVALID_INPUT 参数无效: 分享串损坏（base64 解码失败）");
  EXPECT_EQ(ai.fake.request_count(), 1u);
}

}  // namespace
}  // namespace tz
