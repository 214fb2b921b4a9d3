/*
 * Stores provider settings and finds the provider and key that an AI call will use. Writes check
 * their input, seal the key where one is given, and pass the result to the store's row functions.
 * Lookups go from a kind to an id, then to the row, and finally to the decrypted key, stopping at
 * the first gap with an error worded for that kind. The database and the cipher both come from
 * AppState. Separate helpers settle which chat request style applies.
 */
#include "services/providers/provider.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/app_state.hpp"
#include "services/providers/crypto.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

void to_json(nlohmann::ordered_json& j, const ApiProvider& p) {
  // Starting from a fresh object drops whatever j held, and ordered_json then keeps the members in
  // the order they are assigned. The key itself is not written; has_key only tells whether there
  // is one.
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["endpoint"] = p.endpoint;
  j["model"] = p.model;
  j["kind"] = p.kind;
  j["enabled"] = p.enabled;
  j["is_default"] = p.is_default;
  j["has_key"] = p.has_key;
  j["extra"] = p.extra;
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
}

std::expected<ApiProviderInput, std::string> read_api_provider_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ApiProviderInput",
                       {"name", "endpoint", "model", "kind", "enabled", "is_default", "api_key", "extra"});
  ApiProviderInput in;
  in.name = r.req<std::string>("name");
  in.endpoint = r.req<std::string>("endpoint");
  in.model = r.req<std::string>("model");
  in.kind = r.opt<std::string>("kind");
  in.enabled = r.opt<bool>("enabled");
  in.is_default = r.opt<bool>("is_default");
  in.api_key = r.opt<std::string>("api_key");
  in.extra = r.opt<std::string>("extra");
  // The reads above do not stop at a bad member; finish returns either the filled input or the
  // message.
  return r.finish(std::move(in));
}

namespace {

// The trimmed key sealed, or nothing for an absent or blank key.
Result<std::optional<std::string>> seal_optional_key(const KeyCipher& cipher,
                                                     std::optional<std::string_view> key) {
  // The result has two levels: an error means the key was refused or could not be sealed, while an
  // empty optional is a success meaning "no key". set_provider_key passes that empty value on to
  // clear the stored key.
  if (!key) return std::optional<std::string>{};
  const std::string_view trimmed = utf8::trim(*key);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (auto ok = check_provider_key_text(trimmed); !ok) return fail(ok.error());
  auto sealed = encrypt_api_key(cipher, trimmed);
  if (!sealed) return fail(sealed.error());
  return std::optional<std::string>(std::move(*sealed));
}

}  // namespace

Result<std::int64_t> create_provider(AppState& state, const ApiProviderInput& input) {
  if (auto ok = check_provider_input(input); !ok) return fail(ok.error());
  // Sealing happens before the database lock is taken.
  auto sealed = seal_optional_key(
      state.cipher, input.api_key ? std::optional<std::string_view>(*input.api_key) : std::nullopt);
  if (!sealed) return fail(sealed.error());
  // The insert comes last, so a refused input or a failed seal leaves no row behind.
  return create_provider_row(state.db, input, *sealed);
}

Status set_provider_key(AppState& state, std::int64_t id, std::string_view key) {
  auto sealed = seal_optional_key(state.cipher, key);
  if (!sealed) return fail(sealed.error());
  return set_provider_key_row(state.db, id, *sealed);
}

Status update_provider(AppState& state, std::int64_t id, const ApiProviderInput& input) {
  if (utf8::is_blank(input.name)) return fail(AppError::invalid_input("供应商名称不能为空"));
  auto changed = update_provider_row(state.db, id, input);
  if (!changed) return fail(changed.error());
  // The store reports false when no row has this id.
  if (!*changed) return fail(provider_not_found(id));
  // Only an explicit true leads to this second store call, made after the row is rewritten; false
  // and absent both skip it.
  if (input.is_default.value_or(false)) return set_default_provider_row(state.db, id);
  return {};
}

Result<std::string> reveal_provider_key(AppState& state, std::int64_t id) {
  auto key = decrypt_api_key(state, id);
  if (!key) return fail(key.error());
  return key->value_or(std::string());
}

Status set_default_provider(AppState& state, std::int64_t id) {
  // The row is read only to prove that the id exists, so an unknown id fails before any default is
  // changed.
  if (auto p = get_provider_or_not_found(state.db, id); !p) return fail(p.error());
  return set_default_provider_row(state.db, id);
}

namespace {

// The word naming a kind's settings page.
const char* kind_word(std::string_view kind) {
  if (kind == "image") return "生图";
  if (kind == "video") return "视频";
  if (kind == "tts") return "配音";
  // Serves "chat" and also any kind not listed above.
  return "聊天";
}

std::string kind_text(std::string_view kind) {
  return std::string(kind);
}

}  // namespace

AppError provider_missing_error(std::string_view kind) {
  // Held as a string_view so that the == below compares text; on a plain const char* it would
  // compare pointers.
  const std::string_view word = kind_word(kind);
  // Only this message calls the chat provider "聊天 AI 供应商".
  const std::string what = word == "聊天" ? std::string("聊天 AI ") : std::string(word);
  return AppError::provider_not_configured(
      kind_text(kind), fmt::format("尚未配置{}供应商，请在 设置 → {} 添加并启用", what, word));
}

AppError provider_endpoint_missing_error(std::string_view kind) {
  const char* word = kind_word(kind);
  return AppError::provider_not_configured(
      kind_text(kind), fmt::format("{}供应商未配置端点，请在 设置 → {} 补全", word, word));
}

AppError provider_key_missing_error(std::string_view kind) {
  const char* word = kind_word(kind);
  return AppError::provider_not_configured(
      kind_text(kind), fmt::format("{}供应商尚未配置 API Key，请在 设置 → {} 填写", word, word));
}

AppError provider_row_missing_error(std::string_view kind) {
  return AppError::not_found(fmt::format("{}供应商不存在", kind_word(kind)));
}

Result<std::int64_t> require_provider_id_for_kind(db::Connection& conn, std::string_view kind) {
  auto id = resolve_provider_id_for_kind(conn, kind);
  if (!id) return fail(id.error());
  // An empty id means the lookup worked but found no provider of this kind, unlike the store error
  // passed on above.
  if (!*id) return fail(provider_missing_error(kind));
  return **id;
}

Result<std::int64_t> require_chat_provider_id(db::Connection& conn) {
  return require_provider_id_for_kind(conn, "chat");
}

Result<ResolvedProvider> resolve_provider_for_kind(AppState& state, std::string_view kind,
                                                   bool require_endpoint) {
  // The choice and the row read share one connection callback, and the row is moved out so that
  // the later steps run without it.
  auto row = state.db.with([&](db::Connection& c) -> Result<ApiProvider> {
    auto id = require_provider_id_for_kind(c, kind);
    if (!id) return fail(id.error());
    auto p = load_provider_row(c, *id);
    if (!p) return fail(p.error());
    if (!*p) return fail(provider_row_missing_error(kind));
    return std::move(**p);
  });
  if (!row) return fail(row.error());
  // Checked before the key, so a provider lacking both is reported for its endpoint first.
  if (require_endpoint && utf8::is_blank(row->endpoint)) return fail(provider_endpoint_missing_error(kind));
  auto key = decrypt_api_key(state, row->id);
  if (!key) return fail(key.error());
  // Decryption succeeded but there is no key stored; a failure to decrypt was returned above with
  // its own error.
  if (!*key) return fail(provider_key_missing_error(kind));
  return ResolvedProvider{std::move(*row), std::move(**key)};
}

bool is_anthropic_protocol(std::string_view extra, std::string_view endpoint) {
  // With exceptions turned off, malformed or empty text gives a discarded value, and the endpoint
  // then decides.
  auto v = nlohmann::json::parse(extra, nullptr, false);
  if (!v.is_discarded() && v.is_object()) {
    auto it = v.find("protocol");
    if (it != v.end() && it->is_string()) {
      const auto& p = it->get_ref<const std::string&>();
      if (p == "anthropic") return true;
      // An explicit OpenAI style wins over the address, so {"protocol":"openai"} gives false even
      // for an endpoint containing "anthropic". The match is exact: "OpenAI" is not recognised
      // here and falls through to the endpoint test.
      if (p == "openai" || p == "openai_compatible") return false;
    }
  }
  return ascii::lower(endpoint).find("anthropic") != std::string::npos;
}

std::optional<ChatProtocol> parse_protocol_override(std::string_view protocol) {
  // Unlike the stored setting above, case and outer spaces do not matter: " OpenAI " becomes
  // "openai" and selects OpenAi. Blank or unknown text yields nullopt, which leaves the choice to
  // the caller.
  const std::string p = ascii::lower(utf8::trim(protocol));
  if (p == "anthropic") return ChatProtocol::Anthropic;
  if (p == "openai" || p == "openai_compatible") return ChatProtocol::OpenAi;
  return std::nullopt;
}

}  // namespace tz
