/*
 * Builds the error value that operations pass back, words it for the user, and turns it into a
 * command's reply. A factory sets the text and just the extra fields its kind uses, leaving the
 * rest at their defaults. to_command_error takes the message from display and picks a code by
 * kind, and serialize_command_error writes the result as JSON. A new Kind therefore needs a case
 * in both display and to_command_error.
 */
#include "shared/error.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace tz {

AppError AppError::io(std::string os_text, int err) {
  AppError e(Kind::Io, std::move(os_text));
  e.code_ = err;
  return e;
}
AppError AppError::database(std::string sqlite_text, int result_code) {
  AppError e(Kind::Database, std::move(sqlite_text));
  e.code_ = result_code;
  return e;
}
AppError AppError::json(std::string json_text) { return AppError(Kind::Json, std::move(json_text)); }
AppError AppError::not_found(std::string text) { return AppError(Kind::NotFound, std::move(text)); }
AppError AppError::invalid_input(std::string text) { return AppError(Kind::InvalidInput, std::move(text)); }
// provider_kind travels apart from msg: display shows msg alone, and to_command_error copies
// provider_kind into the reply's kind field.
AppError AppError::provider_not_configured(std::string provider_kind, std::string msg) {
  AppError e(Kind::ProviderNotConfigured, std::move(msg));
  e.provider_kind_ = std::move(provider_kind);
  return e;
}
AppError AppError::voice_not_configured(std::string msg) {
  return AppError(Kind::VoiceNotConfigured, std::move(msg));
}
// status appears neither in the display text nor in the command reply, so a number the user should
// see has to be part of detail.
AppError AppError::provider(std::optional<std::uint16_t> status, ProviderErrorKind kind, std::string detail) {
  AppError e(Kind::Provider, std::move(detail));
  e.status_ = status;
  e.provider_error_kind_ = kind;
  return e;
}
AppError AppError::cancelled() { return AppError(Kind::Cancelled, {}); }
AppError AppError::custom(std::string text) { return AppError(Kind::Custom, std::move(text)); }

// For err 2 and context "/a/b" on Linux the text is "/a/b: No such file or directory (os error 2)"
// and code() is 2. The IO prefix is added later, by display.
AppError AppError::from_errno(int err, const std::string& context) {
  // Same wording as the standard library's io errors: "<strerror> (os error N)".
  std::string text = std::strerror(err);
  text += " (os error " + std::to_string(err) + ")";
  if (!context.empty()) text = context + ": " + text;
  return io(std::move(text), err);
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "IO 错误: " + text_;
    case Kind::Database:
      return "数据库错误: " + text_;
    case Kind::Json:
      return "JSON 解析错误: " + text_;
    case Kind::NotFound:
      return "未找到: " + text_;
    case Kind::InvalidInput:
      return "参数无效: " + text_;
    case Kind::Cancelled:
      return "已取消";
    case Kind::ProviderNotConfigured:
    case Kind::VoiceNotConfigured:
    case Kind::Provider:
    case Kind::Custom:
      return text_;
  }
  // The switch has no default, so a compiler that checks enum switches can report an unhandled
  // Kind; this return serves values outside the enumerators.
  return text_;
}

const char* provider_error_kind_label(ProviderErrorKind kind) {
  switch (kind) {
    case ProviderErrorKind::Network:
      return "网络错误";
    case ProviderErrorKind::Timeout:
      return "请求超时";
    case ProviderErrorKind::RateLimited:
      return "供应商限流";
    case ProviderErrorKind::ServerError:
      return "供应商服务端错误";
    case ProviderErrorKind::ClientError:
      return "请求被拒绝";
    case ProviderErrorKind::Decode:
      return "响应解析失败";
  }
  return "";
}

namespace {
const char* provider_code(ProviderErrorKind kind) {
  static constexpr const char* codes[] = {"PROVIDER_NETWORK",      "PROVIDER_TIMEOUT",
                                          "PROVIDER_RATE_LIMITED", "PROVIDER_SERVER_ERROR",
                                          "PROVIDER_CLIENT_ERROR", "PROVIDER_DECODE_ERROR"};
  // The enum's number is the index, so the table must keep the order of ProviderErrorKind:
  // RateLimited is 2 and gives PROVIDER_RATE_LIMITED. Adding or moving an enumerator means
  // changing the table too.
  return codes[static_cast<int>(kind)];
}
}  // namespace

CommandError to_command_error(AppError err) {
  CommandError out;
  // The message is the prefixed display text, not text(): an InvalidInput holding "x" answers
  // "参数无效: x".
  out.message = err.display();
  switch (err.kind()) {
    case AppError::Kind::Io:
      out.code = "IO_ERROR";
      break;
    case AppError::Kind::Database:
      out.code = "DATABASE_ERROR";
      break;
    case AppError::Kind::Json:
      out.code = "JSON_ERROR";
      break;
    case AppError::Kind::NotFound:
      out.code = "NOT_FOUND";
      break;
    case AppError::Kind::InvalidInput:
      out.code = "INVALID_INPUT";
      break;
    case AppError::Kind::ProviderNotConfigured:
      out.code = "PROVIDER_NOT_CONFIGURED";
      out.kind = err.provider_kind();
      break;
    case AppError::Kind::VoiceNotConfigured:
      out.code = "VOICE_NOT_CONFIGURED";
      break;
    case AppError::Kind::Provider:
      out.code = provider_code(err.provider_error_kind());
      break;
    case AppError::Kind::Cancelled:
      out.code = "CANCELLED";
      break;
    case AppError::Kind::Custom:
      out.code = "INTERNAL";
      break;
  }
  return out;
}

std::string serialize_command_error(const CommandError& err) {
  // ordered_json keeps insertion order, so code comes first, then message, then kind when present.
  nlohmann::ordered_json j;
  j["code"] = err.code;
  j["message"] = err.message;
  if (err.kind) j["kind"] = *err.kind;
  // Indent -1 keeps the JSON on one line, and false leaves Chinese text unescaped. Messages can
  // carry file names with bytes that are not UTF-8; the replace handler writes U+FFFD for them,
  // where the default one would throw while an error is being reported.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tz
