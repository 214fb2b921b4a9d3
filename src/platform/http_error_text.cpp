/*
 * Words a failed exchange as one line: the error's flags or class choose the label, then come its
 * own text and any chain of causes.
 */
#include "platform/http_error_text.hpp"

#include <fmt/format.h>

namespace tz {

std::string error_chain_text(const http::Error& err) {
  std::string out;
  const std::string* last = nullptr;
  std::size_t taken = 0;
  for (const auto& cause : err.causes) {
    if (taken == 8) break;
    ++taken;
    // Skipped repeats still use up the eight, and only neighbours are compared: A, A, B, A gives
    // "A → B → A".
    if (last && *last == cause) continue;
    if (!out.empty()) out += " → ";
    out += cause;
    last = &cause;
  }
  return out;
}

bool is_refused_redirect(const http::Error& err) {
  if (err.kind != http::ErrorClass::Redirect) return false;
  for (const std::string& cause : err.causes) {
    // Matched by wording: a refusal whose cause starts otherwise is labelled as too many
    // redirects.
    if (cause.starts_with("redirect to a URL that is not http") ||
        cause.starts_with("redirect target refused"))
      return true;
  }
  return false;
}

std::string describe_http_error(const http::Error& err) {
  const char* label = "网络错误";
  // Flags outrank the class, and timeout outranks connect, so a connect that timed out reads "超时".
  if (err.is_timeout()) {
    label = "超时";
  } else if (err.is_connect()) {
    label = "连接失败(端点不可达/DNS/TLS)";
  } else {
    switch (err.kind) {
      case http::ErrorClass::Request:
        label = "请求发送失败";
        break;
      case http::ErrorClass::Body:
        label = "请求/响应体错误";
        break;
      case http::ErrorClass::Decode:
        label = "响应解码失败";
        break;
      case http::ErrorClass::Redirect:
        label = is_refused_redirect(err) ? "重定向被拒绝" : "重定向过多";
        break;
      // Keeps the initial "网络错误".
      case http::ErrorClass::Builder:
        break;
    }
  }
  const std::string chain = error_chain_text(err);
  return chain.empty() ? fmt::format("{}: {}", label, err.text)
                       : fmt::format("{}: {} —— 底层原因: {}", label, err.text, chain);
}

}  // namespace tz
