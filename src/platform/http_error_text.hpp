// The texts of a failed HTTP exchange that every caller of the HTTP client puts into its own errors: the
// transport's label, the chain of causes, and whether a redirect was refused.
#pragma once

#include <string>

#include "platform/http_client.hpp"

namespace tz {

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
