// The one error type of every back-end operation, and the reply a failing command answers with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tz {

enum class ProviderErrorKind : std::uint8_t { Network = 0, Timeout, RateLimited, ServerError, ClientError, Decode };

class AppError {
 public:
  enum class Kind {
    Io,
    Database,
    Json,
    NotFound,
    InvalidInput,
    ProviderNotConfigured,
    VoiceNotConfigured,
    Provider,
    Cancelled,
    Custom,
  };

  static AppError io(std::string os_text, int err = 0);
  static AppError database(std::string sqlite_text, int result_code = 0);
  static AppError json(std::string json_text);
  static AppError not_found(std::string text);
  static AppError invalid_input(std::string text);
  static AppError provider_not_configured(std::string provider_kind, std::string msg);
  static AppError voice_not_configured(std::string msg);
  static AppError provider(std::optional<std::uint16_t> status, ProviderErrorKind kind, std::string detail);
  static AppError cancelled();
  static AppError custom(std::string text);
  // Io from the current errno, with a context prefix such as the file name when given.
  static AppError from_errno(int err, const std::string& context = {});

  Kind kind() const { return kind_; }
  // The alternative's own text: the cause's message for Io/Database/Json, `msg` or `detail` for the others.
  const std::string& text() const { return text_; }
  const std::string& provider_kind() const { return provider_kind_; }
  std::optional<std::uint16_t> status() const { return status_; }
  ProviderErrorKind provider_error_kind() const { return provider_error_kind_; }
  // errno for Io, the extended SQLite result code for Database; 0 otherwise.
  int code() const { return code_; }
  bool has_cause() const { return kind_ == Kind::Io || kind_ == Kind::Database || kind_ == Kind::Json; }

  // The display text: what the user sees and what logs carry.
  std::string display() const;

  bool is(Kind k) const { return kind_ == k; }

 private:
  AppError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string provider_kind_;
  std::optional<std::uint16_t> status_;
  ProviderErrorKind provider_error_kind_ = ProviderErrorKind::Network;
  int code_ = 0;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// Text of a poisoned lock, shared by every lock of the application state.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

const char* provider_error_kind_label(ProviderErrorKind kind);

struct CommandError {
  std::string code;
  std::string message;
  std::optional<std::string> kind;

  bool operator==(const CommandError&) const = default;
};

CommandError to_command_error(AppError err);
// {"code":..,"message":..[,"kind":..]} as compact JSON text.
std::string serialize_command_error(const CommandError& err);

}  // namespace tz
