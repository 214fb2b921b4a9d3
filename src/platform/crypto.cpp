#include "platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "shared/base64.hpp"

namespace tz::crypto {

namespace {

// The library's description of its latest failure on this thread, or `fallback` when it left none (GCM tag
// mismatches leave none).
std::string openssl_error(const char* fallback) {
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
unsigned char* ubytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

}  // namespace

// ---- AES-256-GCM ----

struct KeyCipher::Impl {
  Key256 key{};
  // Set up by the first operation, not when the key is loaded: a process that seals and opens nothing (most
  // calls of tz-dev) never starts the library's cipher providers.
  std::once_flag prepared_once;
  CipherPtr cipher;
  // Contexts with the key schedule already set up; each operation copies one and sets only its nonce.
  CtxPtr enc;
  CtxPtr dec;

  ~Impl() { OPENSSL_cleanse(key.data(), key.size()); }

  void prepare() {
    cipher.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    const EVP_CIPHER* c = cipher ? cipher.get() : EVP_aes_256_gcm();
    CtxPtr e(EVP_CIPHER_CTX_new());
    if (e && EVP_EncryptInit_ex2(e.get(), c, key.data(), nullptr, nullptr) == 1) enc = std::move(e);
    CtxPtr d(EVP_CIPHER_CTX_new());
    if (d && EVP_DecryptInit_ex2(d.get(), c, key.data(), nullptr, nullptr) == 1) dec = std::move(d);
    ERR_clear_error();
  }

  CryptoResult<CtxPtr> context(bool encrypt) {
    std::call_once(prepared_once, [this] { prepare(); });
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

KeyCipher::KeyCipher(const Key256& key) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
}

KeyCipher::KeyCipher(KeyCipher&&) noexcept = default;
KeyCipher& KeyCipher::operator=(KeyCipher&&) noexcept = default;
KeyCipher::~KeyCipher() = default;

CryptoResult<std::string> KeyCipher::seal(std::string_view nonce, std::string_view plaintext) const {
  if (!impl_) return std::unexpected(std::string("cipher has been moved from"));
  if (nonce.size() != kGcmNonceSize) return std::unexpected(std::string("nonce must be 12 bytes"));
  auto ctx = impl_->context(true);
  if (!ctx) return std::unexpected(ctx.error());
  EVP_CIPHER_CTX* c = ctx->get();
  if (EVP_EncryptInit_ex2(c, nullptr, nullptr, ubytes(nonce), nullptr) != 1) {
    return std::unexpected(openssl_error("setting the nonce failed"));
  }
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
  const std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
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
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, ubytes(tag)) != 1) {
    return std::unexpected(openssl_error("aead::Error"));
  }
  if (EVP_DecryptFinal_ex(c, ubytes(out) + total, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(openssl_error("aead::Error"));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

// ---- random source and tokens ----

CryptoResult<void> fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

CryptoResult<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (auto ok = fill_random(reinterpret_cast<std::uint8_t*>(out.data()), n); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

std::string encode_token(std::string_view bytes) {
  return base64::encode_url_no_pad(bytes);
}

CryptoResult<std::string> random_token() {
  auto bytes = random_bytes(32);
  if (!bytes) return std::unexpected(bytes.error());
  std::string token = encode_token(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Lengths are not secret (every token has the same one); the bytes are.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- digests ----

namespace {

// One message digest of the library, its context made once and reused: restarted by the first update after a
// finish.
struct EvpDigest {
  EVP_MD* fetched = nullptr;
  const EVP_MD* fallback = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;

  EvpDigest(const char* name, const EVP_MD* builtin)
      : fetched(EVP_MD_fetch(nullptr, name, nullptr)), fallback(builtin), ctx(EVP_MD_CTX_new()) {}
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;
  ~EvpDigest() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(fetched);
  }
  void start() {
    if (started) return;
    started = ctx && EVP_DigestInit_ex2(ctx, fetched ? fetched : fallback, nullptr) == 1;
  }
  void update(std::string_view bytes) {
    start();
    if (started) EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  }
  // Leaves `out` as it is should the digest fail.
  void finish(unsigned char* out) {
    start();
    unsigned int len = 0;
    if (started) EVP_DigestFinal_ex(ctx, out, &len);
    started = false;
  }
};

}  // namespace

struct Sha256::Impl : EvpDigest {
  Impl() : EvpDigest("SHA256", EVP_sha256()) {}
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  impl_->update(bytes);
}

Digest256 Sha256::finish() {
  // SHA-256 of in-memory input does not fail with the default provider; should it ever, the zero digest
  // yields a key that opens nothing and a hash that matches no stored token, so the failure still surfaces.
  Digest256 out{};
  impl_->finish(out.data());
  return out;
}

Digest256 sha256(std::initializer_list<std::string_view> parts) {
  Sha256 h;
  for (auto p : parts) h.update(p);
  return h.finish();
}

std::string sha256_hex(std::string_view text) {
  const Digest256 d = sha256({text});
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// ---- BLAKE2b-512 ----

struct Blake2b512::Impl : EvpDigest {
  Impl() : EvpDigest("BLAKE2B-512", EVP_blake2b512()) {}
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {}
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  impl_->update(bytes);
}

Digest512 Blake2b512::finish() {
  // Should the digest ever fail, the zero digest verifies against no signature, so the failure surfaces as a
  // refused package rather than an accepted one.
  Digest512 out{};
  impl_->finish(out.data());
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_key.data()), 32);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return ok;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

void cleanse(void* data, std::size_t size) {
  OPENSSL_cleanse(data, size);
}

}  // namespace tz::crypto
