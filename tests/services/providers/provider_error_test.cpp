// Provider errors: kinds by status, finished messages, cuts by character, and the texts of failed exchanges.
#include "services/providers/provider_error.hpp"

#include <gtest/gtest.h>

namespace tz {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ProviderError, StatusDecidesKindAndMessage) {
  struct Case {
    int status;
    const char* body;
    ProviderErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {429, "slow down", ProviderErrorKind::RateLimited, "供应商限流（HTTP 429）: slow down"},
      {500, "boom", ProviderErrorKind::ServerError, "供应商服务端错误（HTTP 500）: boom"},
      {503, "busy", ProviderErrorKind::ServerError, "供应商服务端错误（HTTP 503）: busy"},
      {599, "", ProviderErrorKind::ServerError, "供应商服务端错误（HTTP 599）: "},
      {600, "x", ProviderErrorKind::ClientError, "请求被拒绝（HTTP 600）: x"},
      {404, "nope", ProviderErrorKind::ClientError, "请求被拒绝（HTTP 404）: nope"},
      {408, "late", ProviderErrorKind::ClientError, "请求被拒绝（HTTP 408）: late"},
      {400, "", ProviderErrorKind::ClientError, "请求被拒绝（HTTP 400）: "},
      {302, "moved", ProviderErrorKind::ClientError, "请求被拒绝（HTTP 302）: moved"},
  };
  for (const auto& c : cases) {
    AppError e = provider_error_from_status(c.status, c.body);
    EXPECT_TRUE(e.is(AppError::Kind::Provider));
    EXPECT_EQ(e.provider_error_kind(), c.kind) << c.status;
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.display(), c.message);
  }
  EXPECT_EQ(to_command_error(provider_error_from_status(429, "")).code, "PROVIDER_RATE_LIMITED");
  EXPECT_EQ(make_provider_error(ProviderErrorKind::Decode, std::nullopt, "x").display(), "响应解析失败: x");
}

TEST(ProviderError, RetryableKinds) {
  EXPECT_TRUE(is_retryable(make_provider_error(ProviderErrorKind::Network, std::nullopt, "")));
  EXPECT_TRUE(is_retryable(make_provider_error(ProviderErrorKind::Timeout, std::nullopt, "")));
  EXPECT_TRUE(is_retryable(provider_error_from_status(429, "")));
  EXPECT_TRUE(is_retryable(provider_error_from_status(502, "")));
  EXPECT_FALSE(is_retryable(provider_error_from_status(400, "")));
  EXPECT_FALSE(is_retryable(make_provider_error(ProviderErrorKind::Decode, std::nullopt, "")));
  EXPECT_FALSE(is_retryable(AppError::custom("x")));
}

TEST(ProviderError, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(repeat("a", 200), 200), repeat("a", 200));
  EXPECT_EQ(truncate_chars(repeat("a", 201), 200), repeat("a", 200) + "…");
  EXPECT_EQ(truncate_chars(repeat("汉", 300), 200), repeat("汉", 200) + "…");
  EXPECT_EQ(truncate_chars("", 200), "");
}

TEST(ProviderError, ExtractErrorMessage) {
  const std::string long_msg = repeat("m", 500);
  EXPECT_EQ(extract_error_message(R"({"error":{"message":")" + long_msg + R"("}})"), long_msg);
  EXPECT_EQ(
      provider_error_from_status(400, extract_error_message(R"({"error":{"message":")" + long_msg + R"("}})"))
          .display(),
      "请求被拒绝（HTTP 400）: " + repeat("m", 200) + "…");
  const std::string numeric = R"({"error":{"message":42}})" + repeat(" ", 300);
  EXPECT_EQ(extract_error_message(numeric), truncate_chars(numeric, 200));
  EXPECT_EQ(extract_error_message(repeat("x", 250)), repeat("x", 200) + "…");
  EXPECT_EQ(extract_error_message(R"({"error":"flat"})"), R"({"error":"flat"})");
}

http::Error failure(http::ErrorClass kind, bool timeout, bool connect, std::vector<std::string> causes) {
  http::Error e;
  e.kind = kind;
  e.timeout = timeout;
  e.connect = connect;
  e.text = "error sending request for url (http://h/x)";
  e.causes = std::move(causes);
  return e;
}

TEST(ProviderError, ChainTextKeepsEightCausesAndSkipsRepeats) {
  EXPECT_EQ(error_chain_text(failure(http::ErrorClass::Request, false, false, {})), "");
  EXPECT_EQ(error_chain_text(failure(http::ErrorClass::Request, false, false, {"a", "a", "b", "a"})),
            "a → b → a");
  EXPECT_EQ(error_chain_text(failure(http::ErrorClass::Request, false, false,
                                     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})),
            "1 → 2 → 3 → 4 → 5 → 6 → 7 → 8");
}

TEST(ProviderError, TransportErrors) {
  AppError plain =
      provider_error_from_transport(failure(http::ErrorClass::Request, false, true, {}), "请求失败");
  EXPECT_EQ(plain.provider_error_kind(), ProviderErrorKind::Network);
  EXPECT_FALSE(plain.status());
  EXPECT_EQ(plain.display(), "网络错误: 请求失败: error sending request for url (http://h/x)");

  AppError timed = provider_error_from_transport(
      failure(http::ErrorClass::Body, true, false, {"operation timed out"}), "流读取失败");
  EXPECT_EQ(timed.provider_error_kind(), ProviderErrorKind::Timeout);
  EXPECT_EQ(
      timed.display(),
      "请求超时: 流读取失败: error sending request for url (http://h/x) —— 底层原因: operation timed out");
}

TEST(ProviderError, DescribeHttpErrorLabels) {
  using C = http::ErrorClass;
  struct Case {
    http::Error err;
    const char* label;
  };
  const Case cases[] = {
      {failure(C::Request, true, true, {}), "超时"},  // a timed-out connection attempt is a timeout first
      {failure(C::Request, false, true, {}), "连接失败(端点不可达/DNS/TLS)"},
      {failure(C::Request, false, false, {}), "请求发送失败"},
      {failure(C::Body, false, false, {}), "请求/响应体错误"},
      {failure(C::Decode, false, false, {}), "响应解码失败"},
      {failure(C::Redirect, false, false, {}), "重定向过多"},
      {failure(C::Builder, false, false, {}), "网络错误"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_http_error(c.err),
              std::string(c.label) + ": error sending request for url (http://h/x)");
  EXPECT_EQ(describe_http_error(failure(C::Request, false, true, {"Couldn't connect to server", "refused"})),
            "连接失败(端点不可达/DNS/TLS): error sending request for url (http://h/x) —— 底层原因: Couldn't "
            "connect to server → refused");
}

}  // namespace
}  // namespace tz
