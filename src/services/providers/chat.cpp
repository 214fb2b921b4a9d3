/*
 * Turns a stored provider record into a ready configuration, builds a chat request in one of two
 * wire formats, sends it and reduces the reply to text plus a flag for an answer cut at its token
 * limit. The configuration's `anthropic` flag, set at resolution, selects the URL, headers, body
 * and reply reader together, so a change to one side of a format usually concerns its partner too.
 * Resolution needs the database connection and the cipher; the call afterwards works from the
 * configuration alone. Failures come back as error values, and chat_completion_answer masks the
 * API key in them before callers see them.
 */
#include "services/providers/chat.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "database/provider_store.hpp"
#include "services/providers/crypto.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/ascii.hpp"
#include "shared/json_reader.hpp"
#include "shared/url_text.hpp"
#include "shared/utf8.hpp"

namespace tz {

ChatMessage system_message(std::string content) {
  return {"system", std::move(content)};
}
ChatMessage system_message_from_str(std::string_view content) {
  return {"system", std::string(content)};
}
ChatMessage user_message(std::string content) {
  return {"user", std::move(content)};
}
ChatMessage assistant_message(std::string content) {
  return {"assistant", std::move(content)};
}

// ---- resolution ----

Result<ChatProviderConfig> resolve_chat_config_with_model(db::Connection& conn, const KeyCipher& cipher,
                                                          std::int64_t id,
                                                          const std::optional<std::string>& model_override) {
  auto record = get_provider_or_not_found(conn, id);
  if (!record) return fail(record.error());
  // The endpoint is checked before the key is decrypted, so a record lacking both reports the
  // missing endpoint.
  if (utf8::is_blank(record->endpoint)) return fail(provider_endpoint_missing_error("chat"));
  auto key = decrypt_api_key(conn, cipher, id);
  if (!key) return fail(key.error());
  // Two layers: a failed Result above is a lookup or decryption error, while an empty optional
  // here means that no key is stored.
  if (!*key) return fail(provider_key_missing_error("chat"));
  ChatProviderConfig cfg{record->endpoint, record->model, std::move(**key),
                         is_anthropic_protocol(record->extra, record->endpoint), build_chat_http_client()};
  // A blank override counts as none and keeps the record's model; " m1 " is sent as "m1".
  if (model_override && !utf8::is_blank(*model_override))
    cfg.model = std::string(utf8::trim(*model_override));
  return cfg;
}

Result<ChatProviderConfig> resolve_chat_config(db::Connection& conn, const KeyCipher& cipher,
                                               std::int64_t id) {
  return resolve_chat_config_with_model(conn, cipher, id, std::nullopt);
}

http::Client build_chat_http_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  // Without streaming, a server may send nothing until the whole answer is generated, so this
  // limit is far longer than the one for connecting.
  o.read_timeout = std::chrono::seconds(240);
  return http::Client(std::move(o));
}

// ---- request building ----

namespace {

// Compact output with non-ASCII text left unescaped. The replace handler turns invalid UTF-8 into
// U+FFFD; the default handler would throw on it, and message text is not checked before it gets
// here.
template <class J>
std::string dump(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

// An endpoint ending in "/v1/" becomes "/v1/chat/completions"; one that already names the full
// path only loses its trailing slashes. No version segment is added, unlike in
// anthropic_messages_url.
std::string openai_chat_url(std::string_view endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  if (!base.ends_with("/chat/completions")) base.append("/chat/completions");
  return base;
}

// Three cases after trailing slashes are cut: ".../v1/messages" stays, ".../v1" gains "/messages",
// and anything else gains "/v1/messages".
std::string anthropic_messages_url(std::string_view endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  if (base.ends_with("/v1/messages")) return base;
  base.append(base.ends_with("/v1") ? "/messages" : "/v1/messages");
  return base;
}

// Keys are sent in insertion order, and system messages stay in the list at their own place. Unset
// parameters are left out, so the service applies its own defaults.
std::string build_openai_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              const ChatParams& params, bool stream) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["model"] = model;
  auto list = nlohmann::ordered_json::array();
  for (const auto& m : messages) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["role"] = m.role;
    item["content"] = m.content;
    list.push_back(std::move(item));
  }
  body["messages"] = std::move(list);
  body["stream"] = stream;
  if (params.temperature) {
    const float t = *params.temperature;
    if (std::isfinite(t)) {
      // The float's shortest decimal form read back as a double prints the same digits (0.7, not
      // 0.699999988079071).
      body["temperature"] = std::stod(fmt::format("{}", t));
    } else {
      // JSON has no NaN or infinity. The key is still sent, unlike for an unset temperature.
      body["temperature"] = nullptr;
    }
  }
  if (params.max_tokens) body["max_tokens"] = *params.max_tokens;
  return dump(body);
}

// This format takes system text as a top-level field, not as a message role. System messages are
// lifted out wherever they stand and joined by a blank line, so "A" and "B" become "A\n\nB", while
// the other messages keep their order.
std::string build_anthropic_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                 std::optional<std::uint32_t> max_tokens, bool stream) {
  std::string system;
  auto list = nlohmann::json::array();
  for (const auto& m : messages) {
    if (m.role == "system") {
      if (!system.empty()) system += "\n\n";
      system += m.content;
    } else {
      list.push_back({{"role", m.role}, {"content", m.content}});
    }
  }
  // nlohmann::json keeps object keys sorted, which gives the byte order the peer expects.
  nlohmann::json body = nlohmann::json::object();
  body["model"] = model;
  // Sent even when the caller sets no limit, because this protocol requires the field.
  body["max_tokens"] = max_tokens.value_or(kAnthropicDefaultMaxTokens);
  body["messages"] = std::move(list);
  body["stream"] = stream;
  if (!system.empty()) body["system"] = system;
  return dump(body);
}

void set_anthropic_key_header(http::Request& req, std::string_view key) {
  req.header("x-api-key", std::string(key));
}

http::Request build_chat_request(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                                 const ChatParams& params, bool stream) {
  if (!config.anthropic) {
    http::Request req = http::post(openai_chat_url(config.endpoint));
    req.bearer(config.api_key);
    req.json(build_openai_body(config.model, messages, params, stream));
    return req;
  }
  http::Request req = http::post(anthropic_messages_url(config.endpoint));
  set_anthropic_key_header(req, config.api_key);
  req.header("anthropic-version", kAnthropicVersion);
  req.header("content-type", "application/json");
  // Only the token limit is passed on from the parameters here; the temperature goes into the
  // OpenAI format alone.
  req.json(build_anthropic_body(config.model, messages, params.max_tokens, stream));
  return req;
}

// ---- answers ----

namespace {

struct ChatRespMessage {
  std::optional<std::string> content;
};
struct ChatChoice {
  ChatRespMessage message;
  // Set when the service gives "length" as its finish reason.
  bool cut_at_limit = false;
};
struct ChatResponse {
  std::vector<ChatChoice> choices;
};

json::Read<ChatRespMessage> read_resp_message(const json::Value& v) {
  json::ObjectReader r(v, "ChatRespMessage", {"content"});
  ChatRespMessage m;
  m.content = r.opt<std::string>("content");
  return r.finish(std::move(m));
}

json::Read<ChatChoice> read_choice(const json::Value& v) {
  json::ObjectReader r(v, "ChatChoice", {"message", "finish_reason"});
  ChatChoice c;
  c.message = r.req<ChatRespMessage>("message", read_resp_message);
  // Only looked at, never a reason to refuse the answer.
  c.cut_at_limit = r.def<bool>("finish_reason", false, [](const json::Value& f) -> json::Read<bool> {
    // A finish reason that is not a string counts as not cut.
    return f.is_string() && f.get<std::string>() == "length";
  });
  return r.finish(std::move(c));
}

json::Read<ChatResponse> read_chat_response(const json::Value& v) {
  json::ObjectReader r(v, "ChatResponse", {"choices"});
  ChatResponse resp;
  resp.choices = r.req<std::vector<ChatChoice>>("choices", json::list_of<ChatChoice>(read_choice));
  return r.finish(std::move(resp));
}

}  // namespace

std::expected<ChatAnswer, std::string> read_openai_answer(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return std::unexpected(v.error());
  auto resp = read_chat_response(*v);
  if (!resp) return std::unexpected(resp.error());
  // An empty list is a success with empty text, so callers that need words must check for them.
  if (resp->choices.empty()) return ChatAnswer{};
  auto& first = resp->choices.front();
  return ChatAnswer{first.message.content.value_or(std::string()), first.cut_at_limit};
}

// More lenient than the OpenAI reader: only text that is not JSON is an error. A body of another
// shape, or without a content array, gives an empty answer.
std::expected<ChatAnswer, std::string> read_anthropic_answer(std::string_view body) {
  nlohmann::json v;
  try {
    v = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  ChatAnswer out;
  if (!v.is_object()) return out;
  auto stop = v.find("stop_reason");
  // Read before the content, so the flag survives an answer that has no content array.
  out.cut_at_limit = stop != v.end() && stop->is_string() && *stop == "max_tokens";
  auto content = v.find("content");
  if (content == v.end() || !content->is_array()) return out;
  // Text blocks are joined without a separator and other kinds are skipped: "Hel", a tool block
  // and "lo" give "Hello".
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type != block.end() && type->is_string() && *type == "text" && text != block.end() &&
        text->is_string())
      out.text += text->get<std::string>();
  }
  return out;
}

std::expected<std::string, std::string> read_openai_reply(std::string_view body) {
  auto a = read_openai_answer(body);
  if (!a) return std::unexpected(std::move(a.error()));
  return std::move(a->text);
}

std::expected<std::string, std::string> read_anthropic_reply(std::string_view body) {
  auto a = read_anthropic_answer(body);
  if (!a) return std::unexpected(std::move(a.error()));
  return std::move(a->text);
}

// ---- the call ----

Status check_chat_model_text(const ChatProviderConfig& config) {
  // Stops the call before any request is built. The refusal is shaped as a transport builder
  // error, so it takes the same path as other requests that could not be made.
  if (!ascii::has_control_char(config.model)) return {};
  http::Error err;
  err.kind = http::ErrorClass::Builder;
  err.text = "builder error";
  err.causes.push_back("model name holds a control character");
  return fail(provider_error_from_transport(err, "请求失败"));
}

namespace {

// Errors from here may still hold the key; chat_completion_answer is the wrapper that masks them.
Result<ChatAnswer> chat_call(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                             ChatParams params) {
  if (auto ok = check_chat_model_text(config); !ok) return fail(ok.error());
  http::Request req = build_chat_request(config, messages, params, false);
  req.stop = params.stop;
  auto resp = config.client.send(req);
  if (!resp) {
    const http::Error& err = resp.error();
    // Tested first, so that a stop asked for by the caller is not reported as a network failure.
    if (err.cancelled) return fail(AppError::cancelled());
    if (!err.status) return fail(provider_error_from_transport(err, "请求失败"));
    // The head arrived but the body broke off.
    if (*err.status < 200 || *err.status > 299) {
      // The body is lost, so the error is built from the status and an empty text.
      return fail(config.anthropic ? provider_error_from_status(*err.status, extract_error_message(""))
                                   : provider_error_from_status(*err.status, ""));
    }
    // A success status with a broken body counts as an unreadable answer, not as a refusal by the
    // service.
    return fail(make_provider_error(ProviderErrorKind::Decode, std::nullopt, "解析响应失败: " + err.text));
  }
  // Masked before anything is cut from it, so no part of an echoed key survives at the cut.
  const std::string text = resp->success() ? utf8::to_valid_lossy(resp->body)
                                           : mask_api_key(utf8::to_valid_lossy(resp->body), config.api_key);
  if (!resp->success()) {
    return fail(config.anthropic ? provider_error_from_status(resp->status, extract_error_message(text))
                                 : provider_error_from_status(resp->status, text));
  }
  // A successful body has had its invalid UTF-8 replaced, which the JSON parser would otherwise
  // reject, but it is not masked: the model's words reach the caller unchanged.
  auto reply = config.anthropic ? read_anthropic_answer(text) : read_openai_answer(text);
  if (!reply) {
    return fail(make_provider_error(ProviderErrorKind::Decode, std::nullopt,
                                    "解析响应失败: error decoding response body: " + reply.error()));
  }
  return std::move(*reply);
}

}  // namespace

Result<ChatAnswer> chat_completion_answer(const ChatProviderConfig& config,
                                          const std::vector<ChatMessage>& messages, ChatParams params) {
  auto reply = chat_call(config, messages, params);
  // Covers what the masking of the response body does not, such as transport and parser messages
  // that quote the key.
  if (!reply) return fail(mask_api_key(std::move(reply.error()), config.api_key));
  return reply;
}

// Drops the cut flag; a caller that must tell a complete text from a truncated one needs
// chat_completion_answer.
Result<std::string> chat_completion(const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, ChatParams params) {
  auto reply = chat_completion_answer(config, messages, params);
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->text);
}

}  // namespace tz
