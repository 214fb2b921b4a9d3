/*
 * Encrypts and decrypts short texts with AES-256-GCM through OpenSSL and keeps provider keys in
 * that sealed form. A KeyCipher prepares an encrypting and a decrypting context when it is built;
 * seal and open take a copy of the matching one, set the nonce, run the data through and finish
 * with the tag. encrypt_api_key draws a nonce, seals the key and packs the result as base64;
 * open_api_key undoes those steps in reverse and then checks for UTF-8. Both decrypt_api_key forms
 * read the sealed text from the provider row first and share the same opening step.
 */
#include "services/ai/crypto.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "database/db.hpp"
#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// The library's description of its latest failure on this thread, or `fallback` when it left none (GCM tag
// mismatches leave none).
std::string openssl_error(const char* fallback) {
  // Reading and then clearing the queue keeps an error of this call from being reported by a
  // later, unrelated one on the same thread.
  unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;

const unsigned char* ubytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Gives write access to the string's existing bytes, so the string must already have its full size
// before OpenSSL writes through the pointer.
unsigned char* ubytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// Rust-style wording of an ill-formed UTF-8 text, as peers reading these messages know it.
std::string describe_bad_utf8(std::string_view s, std::size_t pos) {
  // Example: in a text of 10 bytes with pos 8, a bad step of 2 bytes led by 0xE4 reaches the end
  // and counts as incomplete, since more bytes could have completed it. The same step in the
  // middle of a text, or one led by a byte outside 0xC2 to 0xF4, counts as invalid.
  utf8::Step st = utf8::decode_step(s, pos);
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (pos + st.length == s.size() && lead >= 0xC2 && lead <= 0xF4) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", st.length, pos);
}

}  // namespace

// The key stays here after setup because context() needs it whenever no prepared context can be
// copied; the destructor wipes it.
struct KeyCipher::Impl {
  MasterKey key{};
  // Null when the fetch failed; EVP_aes_256_gcm() then takes its place.
  CipherPtr cipher;
  // Contexts with the key schedule already set up; each operation copies one and sets only its nonce.
  CtxPtr enc;
  CtxPtr dec;

  ~Impl() { OPENSSL_cleanse(key.data(), key.size()); }

  // Returns a context that has the key but no nonce yet. The prepared contexts are only read,
  // which is what lets const operations run side by side on one cipher.
  CryptoResult<CtxPtr> context(bool encrypt) const {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(openssl_error("EVP_CIPHER_CTX_new failed"));
    const CtxPtr& prepared = encrypt ? enc : dec;
    if (prepared && EVP_CIPHER_CTX_copy(ctx.get(), prepared.get()) == 1) return ctx;
    // Without a prepared context (or when copying it fails) set the key up afresh.
    ERR_clear_error();
    const EVP_CIPHER* c = cipher ? cipher.get() : EVP_aes_256_gcm();
    int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), c, key.data(), nullptr, nullptr)
                     : EVP_DecryptInit_ex2(ctx.get(), c, key.data(), nullptr, nullptr);
    if (ok != 1) return std::unexpected(openssl_error("cipher initialisation failed"));
    return ctx;
  }
};

// A failed setup is not reported from here: enc or dec simply stays null, and context() tries
// again and returns the error at the first use.
KeyCipher::KeyCipher(const MasterKey& key) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
  impl_->cipher.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  const EVP_CIPHER* c = impl_->cipher ? impl_->cipher.get() : EVP_aes_256_gcm();
  CtxPtr enc(EVP_CIPHER_CTX_new());
  if (enc && EVP_EncryptInit_ex2(enc.get(), c, key.data(), nullptr, nullptr) == 1)
    impl_->enc = std::move(enc);
  CtxPtr dec(EVP_CIPHER_CTX_new());
  if (dec && EVP_DecryptInit_ex2(dec.get(), c, key.data(), nullptr, nullptr) == 1)
    impl_->dec = std::move(dec);
  // Drops errors left by failed attempts above, so that openssl_error does not later attach them
  // to another operation.
  ERR_clear_error();
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it. A moved-from cipher holds a null impl_, which seal and open test first.
KeyCipher::KeyCipher(KeyCipher&&) noexcept = default;
KeyCipher& KeyCipher::operator=(KeyCipher&&) noexcept = default;
KeyCipher::~KeyCipher() = default;

// The nonce is not part of the result, so the caller has to keep it for open. Under one key a
// nonce must not be used for two plaintexts, because GCM loses both secrecy and authenticity then.
CryptoResult<std::string> KeyCipher::seal(std::string_view nonce, std::string_view plaintext) const {
  if (!impl_) return std::unexpected(std::string("cipher has been moved from"));
  if (nonce.size() != kGcmNonceSize) return std::unexpected(std::string("nonce must be 12 bytes"));
  auto ctx = impl_->context(true);
  if (!ctx) return std::unexpected(ctx.error());
  EVP_CIPHER_CTX* c = ctx->get();
  // Null cipher and key leave the copied key schedule in place; only the nonce is set.
  if (EVP_EncryptInit_ex2(c, nullptr, nullptr, ubytes(nonce), nullptr) != 1) {
    return std::unexpected(openssl_error("setting the nonce failed"));
  }
  // GCM ciphertext is as long as its plaintext. For 5 bytes the buffer has 21: ciphertext at 0 to
  // 4, tag at 5 to 20. An empty plaintext gives the 16 tag bytes alone.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(c, ubytes(out), &len, ubytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
      return std::unexpected(openssl_error("encryption failed"));
    }
    total = len;
  }
  if (EVP_EncryptFinal_ex(c, ubytes(out) + total, &len) != 1) {
    return std::unexpected(openssl_error("encryption failed"));
  }
  total += len;
  // The tag exists only after the final step, so it is read last and written right behind the
  // ciphertext.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, ubytes(out) + total) != 1) {
    return std::unexpected(openssl_error("reading the tag failed"));
  }
  out.resize(static_cast<std::size_t>(total) + kGcmTagSize);
  return out;
}

CryptoResult<std::string> KeyCipher::open(std::string_view nonce, std::string_view sealed) const {
  if (!impl_) return std::unexpected(std::string("cipher has been moved from"));
  if (nonce.size() != kGcmNonceSize) return std::unexpected(std::string("nonce must be 12 bytes"));
  // Too short to hold a tag: the same failure as a tag that does not match.
  if (sealed.size() < kGcmTagSize) return std::unexpected(std::string("aead::Error"));
  auto ctx = impl_->context(false);
  if (!ctx) return std::unexpected(ctx.error());
  EVP_CIPHER_CTX* c = ctx->get();
  if (EVP_DecryptInit_ex2(c, nullptr, nullptr, ubytes(nonce), nullptr) != 1) {
    return std::unexpected(openssl_error("setting the nonce failed"));
  }
  // Splits from the end: 21 sealed bytes give a body of 5 and a tag of 16; exactly 16 bytes give
  // an empty body, which is still checked against its tag.
  const std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
  // A copy, because the control call takes a pointer to writable bytes.
  std::string tag(sealed.substr(body.size()));
  std::string out(body.size(), '\0');
  int len = 0;
  int total = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(c, ubytes(out), &len, ubytes(body), static_cast<int>(body.size())) != 1) {
      return std::unexpected(openssl_error("aead::Error"));
    }
    total = len;
  }
  // The expected tag has to be set before the final step, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, ubytes(tag)) != 1) {
    return std::unexpected(openssl_error("aead::Error"));
  }
  if (EVP_DecryptFinal_ex(c, ubytes(out) + total, &len) != 1) {
    // The body was decrypted before the tag was compared, so these bytes are unauthenticated and
    // are wiped instead of being returned.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(openssl_error("aead::Error"));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

KeyCipher build_key_cipher(const MasterKey& key) {
  return KeyCipher(key);
}

CryptoResult<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop asks for
  // the remainder until all n are there. For n = 0 no call is made.
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// The parts are hashed back to back with no separator: {"ab", "c"} and {"a", "bc"} give the same
// digest.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::string_view> parts) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  // SHA-256 of in-memory input does not fail with the default provider; should it ever, the zero digest
  // yields a key that opens nothing, so the failure still surfaces as a refused share.
  if (ctx && EVP_DigestInit_ex2(ctx, EVP_sha256(), nullptr) == 1) {
    for (auto p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

Result<std::string> encrypt_api_key(const KeyCipher& cipher, std::string_view plain) {
  auto nonce = random_bytes(kGcmNonceSize);
  if (!nonce) return fail(AppError::custom(fmt::format("生成 nonce 失败: {}", nonce.error())));
  auto sealed = cipher.seal(*nonce, plain);
  if (!sealed) return fail(AppError::custom(fmt::format("加密失败: {}", sealed.error())));
  // Layout before encoding is nonce, ciphertext, tag. A 20-byte key makes 12 + 20 + 16 = 48 bytes,
  // hence 64 base64 characters. open_api_key depends on this order.
  return base64::encode(*nonce + *sealed);
}

Result<std::string> open_api_key(const KeyCipher& cipher, std::string_view sealed) {
  auto raw = base64::decode(sealed);
  if (!raw) return fail(AppError::custom(fmt::format("base64 解码失败: {}", raw.error())));
  // Guards the split below. Data of 12 to 27 bytes passes here but is too short for a tag, so open
  // refuses it and the message is the decryption one.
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
  // No row is not an error: an unknown id gives an empty optional.
  if (!*has) return std::optional<std::string>{};
  db::Row row(*st);
  auto text = row.opt_text(0);
  // The column read returns no error itself, so the row's status is asked before the text is used.
  if (auto s = row.status(); !s) return fail(s.error());
  return text;
}

// An absent key stays absent; only a text that is there can fail to open.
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
  // The lambda returns an owned string, so nothing refers to the connection once the lock is
  // released.
  auto sealed = state.db.with([&](db::Connection& c) { return read_sealed_key(c, id); });
  if (!sealed) return fail(sealed.error());
  return open_optional(state.cipher, *sealed);
}

}  // namespace tz
