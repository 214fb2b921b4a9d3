// The API-key cipher (AES-256-GCM keyed with the 32 bytes of master.key) and the small set of primitives the
// key vault and the share strings are built from. Byte strings travel as std::string.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Connection;
}
struct AppState;

using MasterKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// A failure of a primitive carries the library's own description; callers put it after their own prefix.
template <class T>
using CryptoResult = std::expected<T, std::string>;

// AES-256-GCM under one key, its key schedule prepared once. Shared read-only between threads: every
// operation works on its own copy of the prepared context.
class KeyCipher {
 public:
  explicit KeyCipher(const MasterKey& key);
  KeyCipher(KeyCipher&&) noexcept;
  KeyCipher& operator=(KeyCipher&&) noexcept;
  ~KeyCipher();

  // Ciphertext followed by the 16-byte tag; no associated data. The nonce must be 12 bytes.
  CryptoResult<std::string> seal(std::string_view nonce, std::string_view plaintext) const;
  // Opens ciphertext-with-tag; fails when the tag does not match.
  CryptoResult<std::string> open(std::string_view nonce, std::string_view sealed) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

KeyCipher build_key_cipher(const MasterKey& key);

// Bytes from the operating system's random source.
CryptoResult<std::string> random_bytes(std::size_t n);
// SHA-256 of the concatenation of the parts.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::string_view> parts);

// Seals a provider key for the api_provider table: padded standard base64 of nonce, ciphertext and tag, with
// a fresh random nonce each time. Errors: "生成 nonce 失败: {}", "加密失败: {}".
Result<std::string> encrypt_api_key(const KeyCipher& cipher, std::string_view plain);
// Opens a sealed key text. Errors: "base64 解码失败: {}", "密文长度异常", "解密失败: {}", "明文非 UTF-8: {}".
Result<std::string> open_api_key(const KeyCipher& cipher, std::string_view sealed);

// The plain key of a provider, or nothing for a provider without key and for an unknown id. The first form
// runs on a connection the caller already holds; the second takes the database lock only to read the
// sealed text and opens it after releasing the lock.
Result<std::optional<std::string>> decrypt_api_key(db::Connection& conn, const KeyCipher& cipher,
                                                   std::int64_t id);
Result<std::optional<std::string>> decrypt_api_key(AppState& state, std::int64_t id);

}  // namespace tz
