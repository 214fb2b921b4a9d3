// The API-key cipher: AES-256-GCM keyed with the 32 bytes of master.key.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shared/error.hpp"

namespace tz {

using MasterKey = std::array<std::uint8_t, 32>;

class KeyCipher {
 public:
  explicit KeyCipher(const MasterKey& key) : key_(key) {}
  const MasterKey& key() const { return key_; }

 private:
  MasterKey key_;
};

KeyCipher build_key_cipher(const MasterKey& key);

}  // namespace tz
