// The API-key vault: provider keys sealed with AES-256-GCM keyed with the 32 bytes of master.key, stored as
// base64 text. The primitives come from platform/crypto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.hpp"
#include "shared/error.hpp"

namespace tz {

namespace db {
class Connection;
}
struct AppState;

using MasterKey = crypto::Key256;
using KeyCipher = crypto::KeyCipher;

KeyCipher build_key_cipher(const MasterKey& key);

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
