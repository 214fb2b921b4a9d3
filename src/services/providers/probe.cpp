/*
 * Checks whether an endpoint accepts a key by asking it for its model list, and supplies the
 * clients and request helpers used for that. The public probe runs probe_call, which picks the
 * check, sends the request and words the outcome; any error then passes through key masking on its
 * way out. The answer's status decides the result, and its body serves only as text for the
 * message.
 */
#include "services/providers/probe.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/providers/provider.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/url_text.hpp"
#include "shared/utf8.hpp"

namespace tz {

http::Client build_http_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = std::chrono::seconds(240);
  return http::Client(std::move(o));
}

http::Client build_probe_http_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = std::chrono::seconds(30);
  return http::Client(std::move(o));
}

http::Request get_request(std::string_view url) {
  return http::get(std::string(url));
}

// Changes the caller's request in place, which is why probe_call can ignore the returned
// reference.
http::Request& with_bearer(http::Request& req, std::string_view key) {
  return req.bearer(key);
}

namespace {
template <class J>
std::vector<std::string> lowered_strings(const J& list) {
  std::vector<std::string> out;
  // A null, an object or a lone string gives an empty list, not an error.
  if (!list.is_array()) return out;
  for (const auto& v : list)
    if (v.is_string()) out.push_back(ascii::lower(v.template get_ref<const std::string&>()));
  return out;
}
}  // namespace

std::vector<std::string> lowercase_string_values(const nlohmann::json& list) {
  return lowered_strings(list);
}
std::vector<std::string> lowercase_string_values(const nlohmann::ordered_json& list) {
  return lowered_strings(list);
}

Status probe_provider_endpoint(std::string_view endpoint, std::string_view api_key) {
  return probe_provider_endpoint(endpoint, api_key, build_probe_http_client());
}

namespace {

Status probe_call(std::string_view endpoint, std::string_view api_key, const http::Client& client) {
  const std::string base = trim_trailing_slashes(endpoint);
  const std::string lowered = ascii::lower(base);
  // The word is looked for in the whole lowered address. A match with "/tts" passes without any
  // request, so the key stays untested there.
  if (lowered.find(kVolcSpeechHostWord) != std::string::npos) {
    if (lowered.find("/tts") != std::string::npos) return {};
    return fail(AppError::custom(fmt::format("火山语音配音端点应为 {}", kVolcSpeechTtsUrl)));
  }
  http::Request req = get_request(fmt::format("{}/models", base));
  with_bearer(req, utf8::trim(api_key));
  // Only the head matters on success; the body is read only to quote a refusal.
  std::string body;
  auto head = client.stream(
      req, [](const http::Head& h) { return !h.success(); },
      [&](std::string_view piece) {
        // Only the start of a refusal is ever quoted: the rest is not worth holding.
        if (piece.size() > http::kMaxBufferedBody - body.size()) return false;
        body.append(piece);
        return true;
      });
  // An error can still carry a status when the exchange broke after the head arrived. A 2xx then
  // passes, since the endpoint has accepted the key; another status is reported without the
  // partial body.
  if (!head) {
    const http::Error& err = head.error();
    if (!err.status) return fail(AppError::custom(fmt::format("连接失败: {}", describe_http_error(err))));
    if (*err.status >= 200 && *err.status <= 299) return {};
    return fail(AppError::custom(fmt::format("连接测试 HTTP {}: ", *err.status)));
  }
  if (head->success()) return {};
  // Masked before the cut, so no part of an echoed key survives at the cut.
  return fail(AppError::custom(
      fmt::format("连接测试 HTTP {}: {}", head->status,
                  truncate_chars(mask_api_key(utf8::to_valid_lossy(body), utf8::trim(api_key)), 200))));
}

}  // namespace

Status probe_provider_endpoint(std::string_view endpoint, std::string_view api_key,
                               const http::Client& client) {
  auto probed = probe_call(endpoint, api_key, client);
  // Covers the messages that probe_call did not mask itself, such as the connection failure text.
  // The key is trimmed to match what was sent.
  if (!probed) return fail(mask_api_key(std::move(probed.error()), utf8::trim(api_key)));
  return probed;
}

}  // namespace tz
