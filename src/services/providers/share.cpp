/*
 * Turns a stored provider into a text that can be passed on, and such a text back into a provider.
 * Export writes the provider as JSON, wraps it plain or sealed in an envelope and encodes that
 * behind kSharePrefix. Decoding goes through decode_provider_share, which takes this format or the
 * "ai.profile" JSON of other tools and yields a ShareProvider in both cases. Previewing stops
 * there; the two imports fill an ApiProviderInput from it and store it through store_share. Both
 * directions must agree on field names, encodings and key derivation, or strings already handed
 * out stop opening.
 */
#include "services/providers/share.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "services/app_state.hpp"
#include "services/providers/crypto.hpp"
#include "services/providers/provider.hpp"
#include "shared/base64.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::string_view kEnvelopeFormat = "tessalycomic-provider";
constexpr const char* kDefaultImportName = "导入的供应商";
constexpr const char* kDefaultClaudeModel = "claude-opus-4-8";

AppError bad_share(std::string text) {
  return AppError::invalid_input(std::move(text));
}

// Every round of the derivation hashes the passphrase again: a longer one would hold the caller for minutes.
Status check_share_passphrase(std::string_view passphrase) {
  if (passphrase.size() > kMaxSharePassphrase)
    return fail(bad_share(fmt::format("分享口令过长（最多 {} 字节）", kMaxSharePassphrase)));
  return {};
}

// The outer layer of a share string. `data` is base64 of the provider JSON when `enc` is "none",
// and base64 of its ciphertext when it is "pw-aes-gcm".
struct ShareEnvelope {
  std::string format;
  std::uint32_t version = 0;
  std::string enc;
  std::string salt;
  std::string nonce;
  std::string data;
};

json::Read<ShareEnvelope> read_envelope(const json::Value& v) {
  json::ObjectReader r(v, "ShareEnvelope", {"format", "version", "enc", "salt", "nonce", "data"});
  ShareEnvelope e;
  e.format = r.req<std::string>("format");
  e.version = r.req<std::uint32_t>("version");
  e.enc = r.req<std::string>("enc");
  // Salt and nonce have defaults because a plain envelope is written without them.
  e.salt = r.def<std::string>("salt", "");
  e.nonce = r.def<std::string>("nonce", "");
  e.data = r.req<std::string>("data");
  return r.finish(std::move(e));
}

json::Read<ShareProvider> read_share_provider(const json::Value& v) {
  json::ObjectReader r(v, "ShareProvider", {"name", "endpoint", "model", "kind", "extra", "api_key"});
  ShareProvider p;
  p.name = r.req<std::string>("name");
  p.endpoint = r.req<std::string>("endpoint");
  p.model = r.req<std::string>("model");
  p.kind = r.req<std::string>("kind");
  // `extra` may be missing and `api_key` may be absent, since an export without a stored key
  // leaves the key out; the other four fields are required.
  p.extra = r.def<std::string>("extra", "");
  p.api_key = r.opt<std::string>("api_key");
  return r.finish(std::move(p));
}

// The flattened form of an "ai.profile" text: `kind` comes from the outer object, `tool_id` from
// the nested hints and the rest from "data".
struct AiProfile {
  std::string kind;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string tool_id;
};

// Other tools write these files; a null value reads like an absent one.
std::string lenient_text(json::ObjectReader& r, std::string_view field) {
  return r.opt<std::string>(field).value_or("");
}

// A field that may be spelt two ways; both present is a duplicate of the field.
std::string aliased_text(json::ObjectReader& r, std::string_view field, std::string_view alias) {
  const json::Value* a = r.raw(field);
  const json::Value* b = r.raw(alias);
  // Presence alone counts: {"apiKey": null, "api_key": "x"} is refused as a duplicate, although
  // one of the two is null.
  if (a && b) {
    r.fail(alias, json::duplicate_field(field));
    return {};
  }
  const json::Value* v = a ? a : b;
  if (!v || json::is_null(*v)) return {};
  auto s = json::read_string(*v);
  if (!s) {
    // The error names the spelling that was really in the text, so the message points at the field
    // the user can find.
    r.fail(a ? field : alias, std::move(s.error()));
    return {};
  }
  return std::move(*s);
}

json::Read<std::string> read_hints_tool_id(const json::Value& v) {
  if (json::is_null(v)) return std::string();
  json::ObjectReader r(v, "AiProfileHints", {"toolId", "tool_id"});
  std::string tool = aliased_text(r, "toolId", "tool_id");
  return r.finish(std::move(tool));
}

// `base` comes in with the kind already read and goes out with the data fields filled in. A null
// "data" returns it unchanged, so a profile without data is still readable here.
json::Read<AiProfile> read_profile_data(const json::Value& v, AiProfile base) {
  if (json::is_null(v)) return base;
  json::ObjectReader r(v, "AiProfileData",
                       {"name", "provider", "baseURL", "base_url", "apiKey", "api_key", "model", "hints"});
  base.name = lenient_text(r, "name");
  base.provider = lenient_text(r, "provider");
  base.base_url = aliased_text(r, "baseURL", "base_url");
  base.api_key = aliased_text(r, "apiKey", "api_key");
  base.model = lenient_text(r, "model");
  if (const json::Value* h = r.raw("hints")) {
    auto tool = read_hints_tool_id(*h);
    if (!tool) {
      r.fail("hints", std::move(tool.error()));
    } else {
      base.tool_id = std::move(*tool);
    }
  }
  return r.finish(std::move(base));
}

json::Read<AiProfile> read_profile(const json::Value& v) {
  json::ObjectReader r(v, "AiProfileEnvelope", {"kind", "data"});
  AiProfile p;
  p.kind = lenient_text(r, "kind");
  if (const json::Value* d = r.raw("data")) {
    // `p` is passed as a copy; it is replaced only when the data was read, and keeps its kind
    // either way.
    auto data = read_profile_data(*d, p);
    if (!data) {
      r.fail("data", std::move(data.error()));
    } else {
      p = std::move(*data);
    }
  }
  return r.finish(std::move(p));
}

// Any one sign is enough: the vendor, the model or the tool. Vendor and tool match anywhere in the
// text, but the model must start with "claude-", so "relay/claude-x" does not count by its model.
bool is_anthropic_profile(const AiProfile& p) {
  const std::string vendor = ascii::lower(utf8::trim(p.provider));
  if (vendor == "anthropic" || vendor == "claude" || vendor == "claude_code" || vendor == "claude-code")
    return true;
  if (vendor.find("anthropic") != std::string::npos || vendor.find("claude") != std::string::npos)
    return true;
  if (ascii::lower(utf8::trim(p.model)).starts_with("claude-")) return true;
  const std::string tool = ascii::lower(utf8::trim(p.tool_id));
  return tool.find("claude") != std::string::npos || tool.find("anthropic") != std::string::npos;
}

// Broken JSON and fields of the wrong type end in the same message. Names, endpoint, key and model
// are trimmed, but the kind must match "ai.profile" exactly.
Result<ShareProvider> decode_profile(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(bad_share("分享串不是有效 JSON（无法识别为 ai.profile）"));
  auto profile = read_profile(*parsed);
  if (!profile) return fail(bad_share("分享串不是有效 JSON（无法识别为 ai.profile）"));
  if (profile->kind != "ai.profile") {
    return fail(
        bad_share(fmt::format("不支持的分享类型「{}」（仅支持 ai.profile 互通格式）", profile->kind)));
  }
  ShareProvider out;
  const std::string_view name = utf8::trim(profile->name);
  out.name = name.empty() ? std::string(kDefaultImportName) : std::string(name);
  out.endpoint = std::string(utf8::trim(profile->base_url));
  const std::string_view key = utf8::trim(profile->api_key);
  // A blank key is left unset instead of stored as an empty text, so later checks see a provider
  // without a key.
  if (!key.empty()) out.api_key = std::string(key);
  out.kind = "chat";
  const std::string_view model = utf8::trim(profile->model);
  if (is_anthropic_profile(*profile)) {
    out.extra = R"({"protocol":"anthropic"})";
    // Only the Anthropic branch has a default for a blank model; otherwise the model stays empty.
    out.model = model.empty() ? std::string(kDefaultClaudeModel) : std::string(model);
  } else {
    out.extra = "{}";
    out.model = std::string(model);
  }
  return out;
}

Result<ShareProvider> parse_shared_content(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(bad_share("分享内容解析失败"));
  auto p = read_share_provider(*parsed);
  if (!p) return fail(bad_share("分享内容解析失败"));
  return std::move(*p);
}

// Peels the layers from outside in: base64, envelope JSON, format name, then the branch for `enc`.
// Each layer has its own error text, which tells at what depth a string is damaged. A passphrase
// given for a plain share is ignored.
Result<ShareProvider> decode_share_string(std::string_view rest, std::optional<std::string_view> passphrase) {
  auto raw = base64::decode(utf8::trim(rest));
  if (!raw) return fail(bad_share("分享串损坏（base64 解码失败）"));
  auto parsed = json::parse(*raw);
  if (!parsed) return fail(bad_share("分享串损坏（信封解析失败）"));
  auto env = read_envelope(*parsed);
  if (!env) return fail(bad_share("分享串损坏（信封解析失败）"));
  if (env->format != kEnvelopeFormat) return fail(bad_share("分享串格式不匹配"));
  if (env->enc == "none") {
    auto data = base64::decode(env->data);
    if (!data) return fail(bad_share("分享串损坏（数据解码失败）"));
    return parse_shared_content(*data);
  }
  if (env->enc == "pw-aes-gcm") {
    // An empty passphrase counts as none, matching export_provider_config, which never seals with
    // an empty one.
    if (!passphrase || passphrase->empty()) return fail(bad_share("该分享串已加密，请输入分享口令"));
    auto salt = base64::decode(env->salt);
    // Every round of the derivation hashes the salt again: real shares carry 16 bytes.
    if (!salt || salt->size() > kMaxShareSalt) return fail(bad_share("分享串损坏（salt 解码失败）"));
    auto nonce = base64::decode(env->nonce);
    if (!nonce) return fail(bad_share("分享串损坏（nonce 解码失败）"));
    auto data = base64::decode(env->data);
    if (!data) return fail(bad_share("分享串损坏（密文解码失败）"));
    // The nonce size is checked before the costly key derivation, so a malformed envelope fails
    // quickly.
    if (nonce->size() != crypto::kGcmNonceSize) return fail(bad_share("分享串损坏（nonce 解码失败）"));
    if (auto ok = check_share_passphrase(*passphrase); !ok) return fail(ok.error());
    KeyCipher cipher(derive_share_key(*passphrase, *salt));
    auto plain = cipher.open(*nonce, *data);
    // A failed GCM open cannot tell a wrong passphrase from altered data, hence one message for
    // both.
    if (!plain) return fail(bad_share("口令错误或分享串已损坏"));
    return parse_shared_content(*plain);
  }
  return fail(bad_share(fmt::format("不支持的分享加密方式: {}", env->enc)));
}

// Compact JSON whose strings must be valid UTF-8 (a broken text would not survive the trip).
std::expected<std::string, std::string> dump_strict(const OJson& j) {
  try {
    // The strict handler throws on invalid UTF-8; the catch turns that into an error value, so
    // callers need no handling of exceptions.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Writes what the "pw-aes-gcm" branch of decode_share_string reads. The passphrase limit is the
// same on both sides, so nothing is sealed that could not be opened again for its length.
Result<std::string> seal_share(const std::string& content, std::string_view passphrase) {
  if (auto ok = check_share_passphrase(passphrase); !ok) return fail(ok.error());
  // Salt and nonce are drawn anew for each share: the same provider and passphrase give a
  // different key and string each time, and GCM must not see a nonce twice under one key.
  auto salt = crypto::random_bytes(16);
  if (!salt) return fail(AppError::custom(fmt::format("生成 salt 失败: {}", salt.error())));
  auto nonce = crypto::random_bytes(crypto::kGcmNonceSize);
  if (!nonce) return fail(AppError::custom(fmt::format("生成 nonce 失败: {}", nonce.error())));
  KeyCipher cipher(derive_share_key(passphrase, *salt));
  auto sealed = cipher.seal(*nonce, content);
  if (!sealed) return fail(AppError::custom(fmt::format("加密失败: {}", sealed.error())));
  OJson env = OJson::object();
  env["format"] = kEnvelopeFormat;
  env["version"] = 1;
  env["enc"] = "pw-aes-gcm";
  env["salt"] = base64::encode(*salt);
  env["nonce"] = base64::encode(*nonce);
  env["data"] = base64::encode(*sealed);
  auto text = dump_strict(env);
  if (!text) return fail(AppError::custom(fmt::format("序列化信封失败: {}", text.error())));
  return *text;
}

// Reads the row back after creating it, so the caller gets the provider as stored and not as typed
// in.
Result<ApiProvider> store_share(AppState& state, ApiProviderInput input) {
  auto id = create_provider(state, input);
  if (!id) return fail(id.error());
  return get_provider_or_not_found(state.db, *id);
}

std::string text_or(std::string_view text, std::string_view fallback) {
  return std::string(utf8::is_blank(text) ? fallback : text);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SharePreview& p) {
  j = nlohmann::ordered_json::object();
  j["name"] = p.name;
  j["endpoint"] = p.endpoint;
  j["model"] = p.model;
  j["kind"] = p.kind;
  j["hasKey"] = p.has_key;
  j["format"] = p.format;
  j["protocol"] = p.protocol;
}

// Stretches a passphrase into a 32-byte key: one hash of salt and passphrase, then kShareKeyRounds
// hashes that each take the previous digest, the salt and the passphrase. The order of the updates
// and the number of rounds belong to the share format; changing either makes existing sealed
// shares unreadable.
std::array<std::uint8_t, 32> derive_share_key(std::string_view passphrase, std::string_view salt) {
  crypto::Sha256 hasher;
  hasher.update(salt);
  hasher.update(passphrase);
  crypto::Digest256 h = hasher.finish();
  // A view over `h`, not a copy: each round assigns the new digest into the same array, so the
  // next round hashes it through this view.
  const std::string_view hv(reinterpret_cast<const char*>(h.data()), h.size());
  for (int i = 0; i < kShareKeyRounds; ++i) {
    hasher.update(hv);
    hasher.update(salt);
    hasher.update(passphrase);
    h = hasher.finish();
  }
  return h;
}

// The prefix decides the format, and a leading "{" marks a profile; the text behind it is not
// looked at yet. The passphrase matters only for the prefixed format.
Result<ShareProvider> decode_provider_share(std::string_view share,
                                            std::optional<std::string_view> passphrase) {
  const std::string_view text = utf8::trim(share);
  if (text.starts_with(kSharePrefix))
    return decode_share_string(text.substr(kSharePrefix.size()), passphrase);
  if (text.starts_with("{")) return decode_profile(text);
  return fail(bad_share("不是有效的分享串（既非 TessalyAI漫剧创作 串，也非 ai.profile 互通格式）"));
}

Result<std::string> export_provider_config(AppState& state, std::int64_t id,
                                           const std::optional<std::string>& passphrase) {
  auto p = get_provider_or_not_found(state.db, id);
  if (!p) return fail(p.error());
  auto key = decrypt_api_key(state, id);
  if (!key) return fail(key.error());
  OJson content = OJson::object();
  content["name"] = p->name;
  content["endpoint"] = p->endpoint;
  content["model"] = p->model;
  content["kind"] = p->kind;
  content["extra"] = p->extra;
  // The key is added decrypted, since the receiver cannot use this installation's stored form;
  // only the passphrase branch below encrypts it again.
  if (*key) content["api_key"] = **key;
  auto text = dump_strict(content);
  if (!text) return fail(AppError::custom(fmt::format("序列化分享内容失败: {}", text.error())));

  std::string envelope;
  if (!passphrase || passphrase->empty()) {
    OJson env = OJson::object();
    env["format"] = kEnvelopeFormat;
    env["version"] = 1;
    env["enc"] = "none";
    env["data"] = base64::encode(*text);
    auto out = dump_strict(env);
    if (!out) return fail(AppError::custom(fmt::format("序列化信封失败: {}", out.error())));
    envelope = std::move(*out);
  } else {
    auto out = seal_share(*text, *passphrase);
    if (!out) return fail(out.error());
    envelope = std::move(*out);
  }
  // The content is encoded twice, first as `data` inside the envelope and then with the whole
  // envelope, which leaves one line of plain characters after the prefix.
  return std::string(kSharePrefix) + base64::encode(envelope);
}

// Takes the share as it is, with no changes by the user, and is the import that can open sealed
// shares. Blank kind and extra fall back to "chat" and "{}".
Result<ApiProvider> import_provider_config(AppState& state, std::string_view share,
                                           const std::optional<std::string>& passphrase) {
  auto sp =
      decode_provider_share(share, passphrase ? std::optional<std::string_view>(*passphrase) : std::nullopt);
  if (!sp) return fail(sp.error());
  ApiProviderInput in;
  in.name = sp->name;
  in.endpoint = sp->endpoint;
  in.model = sp->model;
  in.kind = utf8::is_blank(sp->kind) ? std::string("chat") : sp->kind;
  in.extra = utf8::is_blank(sp->extra) ? std::string("{}") : sp->extra;
  in.api_key = sp->api_key;
  return store_share(state, std::move(in));
}

Result<SharePreview> preview_provider_share(std::string_view share) {
  // The same test on the trimmed text as in decode_provider_share, so the reported format is the
  // one that was really decoded.
  const bool ours = utf8::trim(share).starts_with(kSharePrefix);
  auto sp = decode_provider_share(share, std::nullopt);
  if (!sp) return fail(sp.error());
  SharePreview p;
  p.name = sp->name;
  p.endpoint = sp->endpoint;
  p.model = sp->model;
  p.kind = sp->kind;
  // Only the presence of a key is reported; the key itself never enters the preview.
  p.has_key = sp->api_key && !utf8::is_blank(*sp->api_key);
  p.format = ours ? "tessalycomic" : "ai.profile";
  p.protocol = is_anthropic_protocol(sp->extra, sp->endpoint) ? "anthropic" : "openai";
  return p;
}

// Imports a share with the user's edits on top. A blank name or endpoint falls back to the
// share's, while the model is taken from the argument even when blank. The kind, the key and the
// other settings come from the share.
Result<ApiProvider> import_provider_share(AppState& state, std::string_view share, std::string_view name,
                                          std::string_view endpoint, std::string_view model,
                                          std::string_view protocol) {
  // No passphrase is passed, so a sealed share ends here with the decoder's message.
  auto sp = decode_provider_share(share, std::nullopt);
  if (!sp) return fail(sp.error());
  ApiProviderInput in;
  in.kind = text_or(utf8::trim(sp->kind), "chat");
  if (!utf8::is_blank(name)) {
    in.name = std::string(utf8::trim(name));
  } else {
    in.name = text_or(utf8::trim(sp->name), kDefaultImportName);
  }
  in.endpoint = std::string(utf8::is_blank(endpoint) ? utf8::trim(sp->endpoint) : utf8::trim(endpoint));
  in.model = std::string(utf8::trim(model));
  // Dereferencing is fine because the kind was set above in every case.
  if (*in.kind == "chat") {
    // The settings are written back below, recursively: they are read within the reader's nesting limit
    // first, and a share nested deeper is a damaged one.
    const std::string_view extra_text = utf8::trim(sp->extra);
    auto checked = json::parse(extra_text);
    // Only too deep a nesting is refused. Settings that are blank or not JSON are replaced by an
    // empty object, and the import goes on.
    if (!checked && json::is_depth_error(checked.error())) return fail(bad_share("分享内容解析失败"));
    // Sorted keys, as the other writers of chat extras produce them.
    auto extra = checked ? nlohmann::json::parse(extra_text, nullptr, false) : nlohmann::json::object();
    if (extra.is_discarded() || !extra.is_object()) extra = nlohmann::json::object();
    if (parse_protocol_override(protocol) == ChatProtocol::Anthropic) {
      extra["protocol"] = "anthropic";
    } else {
      // Every other choice removes the share's own protocol: {"protocol":"anthropic","x":1} is
      // then stored as {"x":1}.
      extra.erase("protocol");
    }
    // Invalid UTF-8 is replaced here instead of throwing, unlike in dump_strict, so a damaged
    // setting does not stop the import.
    in.extra = extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    // For other kinds the settings are passed on as text without being parsed; the protocol
    // argument has no effect on them.
    in.extra = text_or(sp->extra, "{}");
  }
  in.api_key = sp->api_key;
  return store_share(state, std::move(in));
}

}  // namespace tz
