// Provider records as the commands see them (JSON form, the input reader) and the lookups the AI services use
// to find the provider of a kind and its key, with the "not configured" errors that send the user to the
// matching settings page.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "database/provider_store.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

namespace crypto {
class KeyCipher;
}
using KeyCipher = crypto::KeyCipher;

// {id, name, endpoint, model, kind, enabled, is_default, has_key, extra, created_at, updated_at}
void to_json(nlohmann::ordered_json& j, const ApiProvider& p);
// The `input` argument of create_provider and update_provider (name, endpoint and model required).
std::expected<ApiProviderInput, std::string> read_api_provider_input(const nlohmann::ordered_json& v);

// ---- command services (the store operations serve the other commands directly) ----

// Inserts a provider with its key (when given and not blank) sealed with the state's cipher, as
// create_provider_row does with a sealed key; a key with a control character is refused before anything is
// stored.
Result<std::int64_t> create_provider(AppState& state, const ApiProviderInput& input);
// Seals and stores a key; a blank key removes the stored one. NOT_FOUND for an unknown id.
Status set_provider_key(AppState& state, std::int64_t id, std::string_view key);

// Rewrites a provider (name required); NOT_FOUND for an unknown id; makes it the default when asked.
Status update_provider(AppState& state, std::int64_t id, const ApiProviderInput& input);
// The plain key, or "" when the provider has none or does not exist.
Result<std::string> reveal_provider_key(AppState& state, std::int64_t id);
// NOT_FOUND for an unknown id, then the default of its kind.
Status set_default_provider(AppState& state, std::int64_t id);

// ---- "not configured" errors by kind ("chat", "image", "video", "tts") ----

// No provider of the kind: "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用" and its siblings.
AppError provider_missing_error(std::string_view kind);
// The chosen provider's endpoint is blank: "聊天供应商未配置端点，请在 设置 → 聊天 补全" and siblings.
AppError provider_endpoint_missing_error(std::string_view kind);
// The chosen provider has no key: "聊天供应商尚未配置 API Key，请在 设置 → 聊天 填写" and siblings.
AppError provider_key_missing_error(std::string_view kind);
// The chosen provider's row vanished between the choice and the read: "生图供应商不存在" and siblings.
AppError provider_row_missing_error(std::string_view kind);

// ---- lookups ----

// The id of the provider of a kind; ProviderNotConfigured when the kind has none.
Result<std::int64_t> require_provider_id_for_kind(db::Connection& conn, std::string_view kind);
Result<std::int64_t> require_chat_provider_id(db::Connection& conn);

// A chosen provider with its plain key.
struct ResolvedProvider {
  ApiProvider provider;
  std::string api_key;
};

// The provider of a kind with its key: choice, record (NotFound "{kind word}供应商不存在" when it vanished),
// endpoint (when `require_endpoint`), key. The database lock is held for the reads only; the key is opened
// after releasing it.
Result<ResolvedProvider> resolve_provider_for_kind(AppState& state, std::string_view kind,
                                                   bool require_endpoint = true);

// ---- request style ----

// The `protocol` member of a provider's extra JSON ("anthropic" / "openai" / "openai_compatible", exact),
// else whether the ASCII-lowercased endpoint contains "anthropic".
bool is_anthropic_protocol(std::string_view extra, std::string_view endpoint);

enum class ChatProtocol { Anthropic, OpenAi };

// A protocol text chosen by the user, trimmed and lowercased: "anthropic" gives the Anthropic style, "openai"
// and "openai_compatible" the OpenAI style, anything else nothing.
std::optional<ChatProtocol> parse_protocol_override(std::string_view protocol);

}  // namespace tz
