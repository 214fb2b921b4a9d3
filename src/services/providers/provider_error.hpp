// How a failed provider call becomes an error the user can read: the provider error kinds with their labels,
// the constructors from an HTTP status or a failed exchange, and the texts other HTTP callers put into their
// own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "shared/error.hpp"

namespace tz {

// "网络错误", "请求超时", "供应商限流", "供应商服务端错误", "请求被拒绝", "响应解析失败".
const char* provider_error_label(ProviderErrorKind kind);
// Network, Timeout, RateLimited and ServerError pass; a refusal or an unreadable answer does not.
bool is_retryable_kind(ProviderErrorKind kind);
// A Provider error of a retryable kind.
bool is_retryable(const AppError& err);

// "{label}（HTTP {status}）: {detail}" or "{label}: {detail}".
AppError make_provider_error(ProviderErrorKind kind, std::optional<std::uint16_t> status,
                             std::string_view detail);
// 429 RateLimited, 500-599 ServerError, anything else ClientError; the text is cut to 200 characters.
AppError provider_error_from_status(int status, std::string_view text);
// Timeout or Network: "{context}: {text} —— 底层原因: {causes}" (the tail only when there are causes).
AppError provider_error_from_transport(const http::Error& err, std::string_view context);

// error.message of a JSON body when it is a string (whole), else the body cut to 200 characters.
std::string extract_error_message(std::string_view body);
// At most `max` Unicode scalar values; a longer text is cut to `max` and "…" is appended.
std::string truncate_chars(std::string_view text, std::size_t max);

// Providers sometimes quote the key they were sent in an error body. Every occurrence of `key` (when it is
// long enough to tell apart from ordinary words) and every "sk-"-style key run is written "***".
std::string mask_api_key(std::string_view text, std::string_view key);
// The same over the text of a Provider or Custom error; other errors carry no provider text.
AppError mask_api_key(AppError err, std::string_view key);

// The causes of a failure (not its own text): at most the first 8, a cause equal to the last one kept left
// out, joined with " → "; empty without causes.
std::string error_chain_text(const http::Error& err);
// "{label}: {text} —— 底层原因: {causes}" with the label "超时", "连接失败(端点不可达/DNS/TLS)",
// "请求发送失败", "请求/响应体错误", "响应解码失败", "重定向过多", "重定向被拒绝" or "网络错误".
std::string describe_http_error(const http::Error& err);
// Whether the exchange ended at a redirect the client refused to follow (a target that is not http or
// https, or one the caller turned down), rather than at too many of them.
bool is_refused_redirect(const http::Error& err);

}  // namespace tz
