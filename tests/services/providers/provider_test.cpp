#include "services/providers/provider.hpp"

#include <gtest/gtest.h>

#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

TEST(ProviderLookupTest, NotConfiguredMessagesByKind) {
  StateFixture f;
  struct Case {
    const char* kind;
    const char* missing;
    const char* endpoint;
    const char* key;
  };
  const Case cases[] = {
      {"chat", "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用",
       "聊天供应商未配置端点，请在 设置 → 聊天 补全", "聊天供应商尚未配置 API Key，请在 设置 → 聊天 填写"},
      {"image", "尚未配置生图供应商，请在 设置 → 生图 添加并启用",
       "生图供应商未配置端点，请在 设置 → 生图 补全", "生图供应商尚未配置 API Key，请在 设置 → 生图 填写"},
      {"video", "尚未配置视频供应商，请在 设置 → 视频 添加并启用",
       "视频供应商未配置端点，请在 设置 → 视频 补全", "视频供应商尚未配置 API Key，请在 设置 → 视频 填写"},
      {"tts", "尚未配置配音供应商，请在 设置 → 配音 添加并启用",
       "配音供应商未配置端点，请在 设置 → 配音 补全", "配音供应商尚未配置 API Key，请在 设置 → 配音 填写"},
  };
  for (const auto& k : cases) {
    auto expect_not_configured = [&](const Result<ResolvedProvider>& r, const char* text) {
      ASSERT_FALSE(r) << k.kind;
      auto ce = to_command_error(r.error());
      EXPECT_EQ(ce.code, "PROVIDER_NOT_CONFIGURED");
      EXPECT_EQ(ce.kind, std::optional<std::string>(k.kind));
      EXPECT_EQ(ce.message, text);
    };
    expect_not_configured(resolve_provider_for_kind(*f.state, k.kind), k.missing);
    auto id = create_provider(*f.state, {"P", " \u3000 ", "m", k.kind, {}, {}, {}, {}});
    ASSERT_TRUE(id);
    expect_not_configured(resolve_provider_for_kind(*f.state, k.kind), k.endpoint);
    // The endpoint is checked before the key, and only when asked for.
    expect_not_configured(resolve_provider_for_kind(*f.state, k.kind, false), k.key);
    ASSERT_TRUE(update_provider_row(f.state->db, *id, {"P", "https://p", "m", {}, {}, {}, {}, {}}));
    expect_not_configured(resolve_provider_for_kind(*f.state, k.kind), k.key);
    ASSERT_TRUE(set_provider_key(*f.state, *id, " sk "));
    auto ok = resolve_provider_for_kind(*f.state, k.kind);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->api_key, "sk");
    EXPECT_EQ(ok->provider.id, *id);
  }
  auto chat = f.state->db.with([](db::Connection& c) { return require_chat_provider_id(c); });
  ASSERT_TRUE(chat);
  EXPECT_EQ(provider_row_missing_error("video").display(), "未找到: 视频供应商不存在");
}

TEST(ProviderProtocolTest, StyleFromExtraThenEndpoint) {
  struct Case {
    const char* extra;
    const char* endpoint;
    bool anthropic;
  };
  const Case cases[] = {
      {"{}", "https://API.ANTHROPIC.com", true},
      {R"({"protocol":"openai"})", "https://api.anthropic.com", false},
      {R"({"protocol":"openai_compatible"})", "https://anthropic", false},
      {R"({"protocol":"anthropic"})", "https://x", true},
      {R"({"protocol":"Anthropic"})", "https://x", false},
      {R"({"protocol":"Anthropic"})", "https://anthropic.x", true},
      {R"({"protocol":1})", "https://x", false},
      {"not json", "https://anthropic.x", true},
      {"", "https://x", false},
  };
  for (const auto& k : cases) EXPECT_EQ(is_anthropic_protocol(k.extra, k.endpoint), k.anthropic) << k.extra;

  EXPECT_EQ(parse_protocol_override(" Anthropic "), ChatProtocol::Anthropic);
  EXPECT_EQ(parse_protocol_override("OPENAI"), ChatProtocol::OpenAi);
  EXPECT_EQ(parse_protocol_override("openai_compatible\n"), ChatProtocol::OpenAi);
  EXPECT_EQ(parse_protocol_override("claude"), std::nullopt);
  EXPECT_EQ(parse_protocol_override(""), std::nullopt);
}

}  // namespace
}  // namespace tz
