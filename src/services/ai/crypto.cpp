#include "services/ai/crypto.hpp"

namespace tz {

KeyCipher build_key_cipher(const MasterKey& key) { return KeyCipher(key); }

}  // namespace tz
