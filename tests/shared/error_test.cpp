/*
 * Checks the step from an internal AppError to the CommandError given to callers, and from there
 * to JSON text. Each table row carries an error through to_command_error and, where a text is
 * given, on through serialize_command_error. A separate test checks which errors report an
 * underlying cause.
 */
#include "shared/error.hpp"

#include <gtest/gtest.h>

namespace tz {
namespace {

// One row of the table: the input, the converted form it must equal, and optionally its exact
// JSON.
struct ErrorCase {
  AppError error;
  CommandError expected;
  // An empty text means the JSON is not compared, so such a row checks the conversion alone.
  std::string json;
};

TEST(CommandErrorTest, EveryAlternativeMapsToItsCodeMessageAndKind) {
  // IO, database, JSON, not-found and invalid-input errors gain a fixed prefix, while provider and
  // voice texts pass through unchanged. The raw strings use the delimiter j because the first
  // message ends in a bracket followed by a quote, which would close a plain raw string early. The
  // kind appears in the JSON for the image provider row and is left out, not written as null, in
  // the other compared texts.
  const std::vector<ErrorCase> cases = {
      {AppError::io("No such file or directory (os error 2)"),
       {"IO_ERROR", "IO 错误: No such file or directory (os error 2)", {}},
       R"j({"code":"IO_ERROR","message":"IO 错误: No such file or directory (os error 2)"})j"},
      {AppError::database("no such table: x"), {"DATABASE_ERROR", "数据库错误: no such table: x", {}}, ""},
      {AppError::json("EOF while parsing"), {"JSON_ERROR", "JSON 解析错误: EOF while parsing", {}}, ""},
      {AppError::not_found("作品 '42' 不存在"),
       {"NOT_FOUND", "未找到: 作品 '42' 不存在", {}},
       R"j({"code":"NOT_FOUND","message":"未找到: 作品 '42' 不存在"})j"},
      {AppError::invalid_input("书名不能为空"), {"INVALID_INPUT", "参数无效: 书名不能为空", {}}, ""},
      {AppError::provider_not_configured("image", "尚未配置生图供应商，请在 设置 → 生图 添加并启用"),
       {"PROVIDER_NOT_CONFIGURED", "尚未配置生图供应商，请在 设置 → 生图 添加并启用", "image"},
       R"j({"code":"PROVIDER_NOT_CONFIGURED","message":"尚未配置生图供应商，请在 设置 → 生图 添加并启用","kind":"image"})j"},
      {AppError::voice_not_configured("未配置音色"), {"VOICE_NOT_CONFIGURED", "未配置音色", {}}, ""},
      {AppError::provider(429, ProviderErrorKind::RateLimited, "供应商限流（HTTP 429）: slow down"),
       {"PROVIDER_RATE_LIMITED", "供应商限流（HTTP 429）: slow down", {}},
       R"j({"code":"PROVIDER_RATE_LIMITED","message":"供应商限流（HTTP 429）: slow down"})j"},
      {AppError::provider(std::nullopt, ProviderErrorKind::Decode, "响应解析失败: bad"),
       {"PROVIDER_DECODE_ERROR", "响应解析失败: bad", {}},
       ""},
      {AppError::provider(std::nullopt, ProviderErrorKind::Network, "x"), {"PROVIDER_NETWORK", "x", {}}, ""},
      {AppError::provider(std::nullopt, ProviderErrorKind::Timeout, "x"), {"PROVIDER_TIMEOUT", "x", {}}, ""},
      {AppError::provider(500, ProviderErrorKind::ServerError, "x"), {"PROVIDER_SERVER_ERROR", "x", {}}, ""},
      {AppError::provider(400, ProviderErrorKind::ClientError, "x"), {"PROVIDER_CLIENT_ERROR", "x", {}}, ""},
      {AppError::cancelled(), {"CANCELLED", "已取消", {}}, R"j({"code":"CANCELLED","message":"已取消"})j"},
      {AppError::custom(kPoisonedLockText),
       {"INTERNAL", "poisoned lock: another task failed inside", {}},
       ""},
      // Empty texts keep the code and the fixed prefix.
      {AppError::not_found(""),
       {"NOT_FOUND", "未找到: ", {}},
       R"j({"code":"NOT_FOUND","message":"未找到: "})j"},
  };
  // Rows share codes and texts in part, so both are printed to tell which one failed.
  for (const auto& c : cases) {
    CommandError got = to_command_error(c.error);
    EXPECT_EQ(got, c.expected) << c.expected.code << " " << c.expected.message;
    // The converted value is serialised, not the expected one, so both steps are exercised
    // together.
    if (!c.json.empty()) {
      EXPECT_EQ(serialize_command_error(got), c.json);
    }
  }
}

// These three wrap a failure from another layer; a custom error does not count as having a cause
// even though it carries text.
TEST(CommandErrorTest, OnlyIoDatabaseAndJsonHaveACause) {
  EXPECT_TRUE(AppError::io("x").has_cause());
  EXPECT_TRUE(AppError::database("x").has_cause());
  EXPECT_TRUE(AppError::json("x").has_cause());
  EXPECT_FALSE(AppError::custom("x").has_cause());
  EXPECT_FALSE(AppError::cancelled().has_cause());
}

}  // namespace
}  // namespace tz
