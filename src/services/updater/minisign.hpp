// Minisign public keys and signatures, and their verification.
//
// A public-key file is two lines: an untrusted comment and the base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key. A signature file is four lines: an untrusted comment, the base64 of the algorithm
// ("ED": the signature covers the BLAKE2b-512 of the file; "Ed": the file's bytes themselves), the key id
// and the 64-byte signature, then "trusted comment: <text>" and the base64 of the global signature, which
// covers the signature followed by the trusted comment's text, so the comment cannot be edited.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto.hpp"
#include "shared/error.hpp"

namespace tz::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::string key;  // 32 bytes
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

// The longest signature file read.
inline constexpr std::size_t kMaxSignatureText = 4096;

// A public key from the text of its file (two lines).
Result<PublicKey> parse_public_key(std::string_view file_text);
// A public key given as the base64 of its file's text, as the build setting holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

Result<Signature> parse_signature(std::string_view file_text);

// Checks what does not depend on the signed file: the key id is the key's, the global signature holds over
// the signature and the trusted comment, and the trusted comment names `version:<expected_version>`.
Status check_signature_envelope(const PublicKey& key, const Signature& sig,
                                std::string_view expected_version);

// The signature over a file of which only the BLAKE2b-512 is at hand (prehashed signatures only).
Status verify_digest(const PublicKey& key, const Signature& sig, const crypto::Digest512& digest);
// The signature over the file's whole bytes (either algorithm).
Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view bytes);

}  // namespace tz::updater
