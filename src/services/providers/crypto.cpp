/*
 * Seals provider keys into base64 text and opens them again. The stored form is the nonce followed
 * by what the cipher returned, so opening cuts the same number of bytes off the front. Both
 * decrypt_api_key forms run the same two steps, read_sealed_key and then open_optional, and differ
 * in who holds the connection.
 */
#include "services/providers/crypto.hpp"

#include <fmt/format.h>

#include "database/db.hpp"
#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using crypto::kGcmNonceSize;

// Rust-style wording of an ill-formed UTF-8 text, as peers reading these messages know it.
std::string describe_bad_utf8(std::string_view s, std::size_t pos) {
  utf8::Step st = utf8::decode_step(s, pos);
  const auto lead = static_cast<unsigned char>(s[pos]);
  // Incomplete means the text ends inside a sequence whose first byte could start a multi-byte
  // character (0xC2 to 0xF4): "ab" followed by a lone 0xE4 is reported as incomplete from index 2.
  // Anything else is invalid.
  if (pos + st.length == s.size() && lead >= 0xC2 && lead <= 0xF4) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", st.length, pos);
}

}  // namespace

KeyCipher build_key_cipher(const MasterKey& key) {
  return KeyCipher(key);
}

Result<std::string> encrypt_api_key(const KeyCipher& cipher, std::string_view plain) {
  auto nonce = crypto::random_bytes(kGcmNonceSize);
  if (!nonce) return fail(AppError::custom(fmt::format("生成 nonce 失败: {}", nonce.error())));
  auto sealed = cipher.seal(*nonce, plain);
  if (!sealed) return fail(AppError::custom(fmt::format("加密失败: {}", sealed.error())));
  return base64::encode(*nonce + *sealed);
}

Result<std::string> open_api_key(const KeyCipher& cipher, std::string_view sealed) {
  auto raw = base64::decode(sealed);
  if (!raw) return fail(AppError::custom(fmt::format("base64 解码失败: {}", raw.error())));
  // Must come before the cut: substr throws when its start lies past the end. A text of exactly
  // the nonce length passes and leaves the cipher an empty remainder.
  if (raw->size() < kGcmNonceSize) return fail(AppError::custom("密文长度异常"));
  const std::string_view all(*raw);
  auto plain = cipher.open(all.substr(0, kGcmNonceSize), all.substr(kGcmNonceSize));
  if (!plain) return fail(AppError::custom(fmt::format("解密失败: {}", plain.error())));
  if (auto bad = utf8::first_invalid(*plain)) {
    return fail(AppError::custom(fmt::format("明文非 UTF-8: {}", describe_bad_utf8(*plain, *bad))));
  }
  return std::move(*plain);
}

namespace {
Result<std::optional<std::string>> read_sealed_key(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("SELECT api_key_enc FROM api_provider WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto has = st->step();
  if (!has) return fail(has.error());
  if (!*has) return std::optional<std::string>{};
  db::Row row(*st);
  auto text = row.opt_text(0);
  // A failed column read shows in the row's status, so it is asked before the text is returned as
  // a key or as none.
  if (auto s = row.status(); !s) return fail(s.error());
  return text;
}

Result<std::optional<std::string>> open_optional(const KeyCipher& cipher,
                                                 const std::optional<std::string>& sealed) {
  if (!sealed) return std::optional<std::string>{};
  auto plain = open_api_key(cipher, *sealed);
  if (!plain) return fail(plain.error());
  return std::optional<std::string>(std::move(*plain));
}
}  // namespace

Result<std::optional<std::string>> decrypt_api_key(db::Connection& conn, const KeyCipher& cipher,
                                                   std::int64_t id) {
  auto sealed = read_sealed_key(conn, id);
  if (!sealed) return fail(sealed.error());
  return open_optional(cipher, *sealed);
}

Result<std::optional<std::string>> decrypt_api_key(AppState& state, std::int64_t id) {
  auto sealed = state.db.with([&](db::Connection& c) { return read_sealed_key(c, id); });
  if (!sealed) return fail(sealed.error());
  return open_optional(state.cipher, *sealed);
}

}  // namespace tz
