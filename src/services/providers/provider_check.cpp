/*
 * Tries out a provider with one real HTTP call and turns the outcome into a Status. The three test
 * functions start from form texts, a stored row or a share string, and refuse blank required
 * fields before any request goes out. Their paths then meet in two exits: send_ping for the "chat"
 * kind and probe_provider_endpoint for the others. The chat configs built here all carry the
 * client from build_probe_http_client.
 */
#include "services/providers/provider_check.hpp"

#include "database/provider_store.hpp"
#include "services/app_state.hpp"
#include "services/providers/crypto.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/share.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr std::string_view kChatKind = "chat";

// Copies the views into strings, so the config does not depend on the caller's buffers. Nothing is
// trimmed here; test_provider_share trims its texts before it calls.
ChatProviderConfig typed_config(std::string_view endpoint, std::string_view model, std::string_view key,
                                bool anthropic) {
  return ChatProviderConfig{std::string(endpoint), std::string(model), std::string(key), anthropic,
                            build_probe_http_client()};
}

}  // namespace

Status send_ping(const ChatProviderConfig& config) {
  ChatParams params;
  params.temperature = 0.0f;
  params.max_tokens = 1;
  auto answer = chat_completion(config, {user_message("ping")}, params);
  if (!answer) return fail(answer.error());
  return {};
}

Status test_provider_config(std::string_view endpoint, std::string_view model, std::string_view api_key,
                            std::string_view kind) {
  if (utf8::trim(endpoint).empty()) return fail(AppError::invalid_input("请先填写 API 端点"));
  if (utf8::trim(api_key).empty()) return fail(AppError::invalid_input("请先填写 API Key 再测试"));
  // The model is checked only below this line, so a blank one never stops the test of another
  // kind.
  if (kind != kChatKind) return probe_provider_endpoint(endpoint, api_key);
  if (utf8::trim(model).empty()) return fail(AppError::invalid_input("请先填写模型名"));
  return send_ping(typed_config(endpoint, model, api_key, is_anthropic_protocol("{}", endpoint)));
}

Status test_provider_connection(AppState& state, std::int64_t id) {
  auto provider = get_provider_or_not_found(state.db, id);
  if (!provider) return fail(provider.error());
  if (provider->kind == kChatKind) {
    // The row read above only decides the kind; for chat the id is resolved again, on a database
    // connection, into a full config with its key.
    auto config =
        state.db.with([&](db::Connection& conn) { return resolve_chat_config(conn, state.cipher, id); });
    if (!config) return fail(config.error());
    // A test is waited on: the short limit of the checks, not the long one of writing.
    config->client = build_probe_http_client();
    return send_ping(*config);
  }
  if (utf8::trim(provider->endpoint).empty()) return fail(AppError::invalid_input("该供应商未配置端点"));
  auto key = decrypt_api_key(state, id);
  if (!key) return fail(key.error());
  // Two levels to unwrap: the outer result was checked for a failed decryption above, and the
  // inner optional may still hold no key or a blank one.
  if (!*key || utf8::trim(**key).empty()) return fail(AppError::invalid_input("该供应商尚未配置 API Key"));
  return probe_provider_endpoint(provider->endpoint, **key);
}

Status test_provider_share(std::string_view share, std::string_view endpoint, std::string_view model,
                           std::string_view protocol) {
  // No passphrase here: a sealed share is refused with the decoder's own text.
  auto decoded = decode_provider_share(share, std::nullopt);
  if (!decoded) return fail(decoded.error());
  // `key`, and `base` when it falls back to the share, are views into `decoded`, which therefore
  // has to live until the final call returns.
  const std::string_view key = decoded->api_key ? utf8::trim(*decoded->api_key) : std::string_view();
  if (key.empty()) return fail(AppError::invalid_input("分享串不含 API Key，无法测试"));
  std::string_view base = utf8::trim(endpoint);
  if (base.empty()) base = utf8::trim(decoded->endpoint);
  if (base.empty()) return fail(AppError::invalid_input("请填写 API 端点再测试"));
  if (decoded->kind != kChatKind) return probe_provider_endpoint(base, key);
  const std::string_view chosen_model = utf8::trim(model);
  if (chosen_model.empty()) return fail(AppError::invalid_input("请填写模型名再测试"));
  // The share's own extra settings are not consulted: the user's protocol choice, else the endpoint.
  bool anthropic = is_anthropic_protocol("{}", base);
  if (auto chosen = parse_protocol_override(protocol)) anthropic = *chosen == ChatProtocol::Anthropic;
  return send_ping(typed_config(base, chosen_model, key, anthropic));
}

}  // namespace tz
