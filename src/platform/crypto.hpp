// The program's one door to its cryptographic library: AES-256-GCM under a prepared key, SHA-256, the
// operating system's random source, access tokens and their comparison. Byte strings travel as std::string;
// a failure carries the library's (or the system's) own description for the caller to put after its prefix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tz::crypto {

using Key256 = std::array<std::uint8_t, 32>;
using Digest256 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

template <class T>
using CryptoResult = std::expected<T, std::string>;

// AES-256-GCM under one key, its key schedule prepared once. Shared read-only between threads: every
// operation works on its own copy of the prepared context.
class KeyCipher {
 public:
  explicit KeyCipher(const Key256& key);
  KeyCipher(KeyCipher&&) noexcept;
  KeyCipher& operator=(KeyCipher&&) noexcept;
  ~KeyCipher();

  // Ciphertext followed by the 16-byte tag; no associated data. The nonce must be 12 bytes.
  CryptoResult<std::string> seal(std::string_view nonce, std::string_view plaintext) const;
  // Opens ciphertext-with-tag; fails with "aead::Error" when the tag does not match.
  CryptoResult<std::string> open(std::string_view nonce, std::string_view sealed) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `n` bytes from the operating system's random source; the error is the system's description.
CryptoResult<std::string> random_bytes(std::size_t n);
// Fills `out` from the same source.
CryptoResult<void> fill_random(std::uint8_t* out, std::size_t n);

// URL-safe base64 without padding of `bytes`: 32 bytes give 43 characters that travel in URLs, headers,
// JSON and script literals without escaping.
std::string encode_token(std::string_view bytes);
// A fresh secret token: encode_token of 32 random bytes. The one generator for every token the program
// hands out (run token, access tokens, page keys).
CryptoResult<std::string> random_token();

// Equality of two secrets in time that depends only on their lengths: every byte is read whatever the
// first difference, so a caller cannot learn a token byte by byte from response times.
bool constant_time_equal(std::string_view a, std::string_view b);

// SHA-256 of the concatenation of the parts.
Digest256 sha256(std::initializer_list<std::string_view> parts);
// SHA-256 of the text's bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view text);

// Incremental SHA-256 for loops that hash many times: the context is made once and reused.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything updated since construction or the previous finish; starts afresh.
  Digest256 finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Digest512 = std::array<std::uint8_t, 64>;

// Incremental BLAKE2b-512, for hashing a large file piece by piece as it arrives.
class Blake2b512 {
 public:
  Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;
  ~Blake2b512();

  void update(std::string_view bytes);
  // The digest of everything updated since construction or the previous finish; starts afresh.
  Digest512 finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` under `public_key` (32 bytes).
// Wrong sizes answer false.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Lowercase hex, two digits per byte.
std::string to_hex(std::string_view bytes);

// Overwrites secret bytes in a way the compiler does not drop.
void cleanse(void* data, std::size_t size);

}  // namespace tz::crypto
