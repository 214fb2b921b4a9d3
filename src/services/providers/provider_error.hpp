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
#include "platform/http_error_text.hpp"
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

}  // namespace tz
