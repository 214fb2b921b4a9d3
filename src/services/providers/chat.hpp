// The chat client: a provider record resolved into a ready configuration, the two wire styles (OpenAI-style
// chat completions with a bearer key, Anthropic-style messages with x-api-key), and one non-streaming call.
// Retries and the circuit breaker sit on top (chat_with_retry); the streaming reader reuses the URL rules,
// bodies and headers built here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "shared/error.hpp"

namespace tz {

namespace db {
class Connection;
}
namespace crypto {
class KeyCipher;
}
using KeyCipher = crypto::KeyCipher;

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

ChatMessage system_message(std::string content);
ChatMessage system_message_from_str(std::string_view content);
ChatMessage user_message(std::string content);
ChatMessage assistant_message(std::string content);

struct ChatParams {
  std::optional<float> temperature;         // OpenAI style only
  std::optional<std::uint32_t> max_tokens;  // Anthropic style: 8192 when absent
  // Looked at while the request runs; true abandons it with Cancelled (a stop must not wait for the answer).
  StopCheck stop;
};

struct ChatProviderConfig {
  std::string endpoint;  // as stored, not trimmed
  std::string model;
  std::string api_key;
  bool anthropic = false;
  http::Client client;
};

inline constexpr std::uint32_t kAnthropicDefaultMaxTokens = 8192;
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// ---- provider resolution (the caller holds the database connection; require_chat_provider_id lives with
// the provider records) ----

// The record, its endpoint (ProviderNotConfigured when blank), its key (ProviderNotConfigured when none), the
// model (a non-blank override trimmed, else the record's as stored), the style and a chat client.
Result<ChatProviderConfig> resolve_chat_config_with_model(db::Connection& conn, const KeyCipher& cipher,
                                                          std::int64_t id,
                                                          const std::optional<std::string>& model_override);
Result<ChatProviderConfig> resolve_chat_config(db::Connection& conn, const KeyCipher& cipher,
                                               std::int64_t id);

// Connect limit 15 s, per-read limit 240 s (the wait for the answer head and each wait for the next piece),
// no limit on the whole exchange.
http::Client build_chat_http_client();

// ---- request building ----

// Trailing "/" removed; "/chat/completions" appended unless already there.
std::string openai_chat_url(std::string_view endpoint);
// Trailing "/" removed; "/v1/messages" kept, "/v1" gets "/messages", anything else "/v1/messages".
std::string anthropic_messages_url(std::string_view endpoint);
// The OpenAI-style body text: {"model","messages","stream"[,"temperature"][,"max_tokens"]} in this order.
std::string build_openai_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              const ChatParams& params, bool stream);
// The Anthropic-style body text, keys in byte order: max_tokens, messages, model, stream[, system]. System
// messages are joined with a blank line into "system".
std::string build_anthropic_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                 std::optional<std::uint32_t> max_tokens, bool stream);
void set_anthropic_key_header(http::Request& req, std::string_view key);
// The whole request of either style, ready to send.
http::Request build_chat_request(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                                 const ChatParams& params, bool stream);

// ---- the call ----

// A key or endpoint holding a control character (a pasted line break) is refused by the request builder, so
// nothing is sent; a model name holding one is refused the same way here, before the body is built, rather
// than reaching the provider as something the user did not type.
Status check_chat_model_text(const ChatProviderConfig& config);

// The reply text, and whether the provider stopped it at the output limit (finish_reason "length",
// stop_reason "max_tokens"): a cut answer must not pass for a whole one where the whole is expected.
struct ChatAnswer {
  std::string text;
  bool cut_at_limit = false;
};

// One attempt; no retry, no circuit breaker. Blocks the calling worker until the answer is in.
Result<std::string> chat_completion(const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, ChatParams params);
Result<ChatAnswer> chat_completion_answer(const ChatProviderConfig& config,
                                          const std::vector<ChatMessage>& messages, ChatParams params);

// Reading the answers (exposed for tests): the reply text, or the decode detail.
std::expected<std::string, std::string> read_openai_reply(std::string_view body);
std::expected<std::string, std::string> read_anthropic_reply(std::string_view body);
std::expected<ChatAnswer, std::string> read_openai_answer(std::string_view body);
std::expected<ChatAnswer, std::string> read_anthropic_answer(std::string_view body);

}  // namespace tz
