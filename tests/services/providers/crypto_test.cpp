/*
 * Exercises the sealing of API keys: a cipher is built from a master key, encrypt_api_key turns a
 * plain key into base64 text, and open_api_key reverses it or names the step that failed. The
 * tests cover concurrent use of one cipher, the byte layout of the sealed text and the error for
 * each kind of bad input. Ciphers built from different fill bytes stand for different master keys.
 */
#include "services/providers/crypto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shared/base64.hpp"

namespace tz {
namespace {

MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  k.fill(fill);
  return k;
}

// The one cipher of the state is used by many tasks at once.
TEST(KeyCipherTest, SharedBetweenThreads) {
  const KeyCipher c = build_key_cipher(key_of(9));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string plain = "sk-" + std::to_string(t) + "-" + std::to_string(i);
        auto sealed = encrypt_api_key(c, plain);
        // A failed seal, a failed open and a wrong plaintext all count as wrong. The atomic
        // counter is checked after the join because gathering results there keeps assertions out
        // of the threads.
        if (!sealed || open_api_key(c, *sealed).value_or("") != plain) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ApiKeyVaultTest, SealedFormatAndFreshNonce) {
  KeyCipher c = build_key_cipher(key_of(1));
  auto one = encrypt_api_key(c, "sk-测试");
  auto two = encrypt_api_key(c, "sk-测试");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  auto raw = base64::decode(*one);
  ASSERT_TRUE(raw);
  // The layout is a 12-byte nonce, the ciphertext, as long as the plaintext, and a 16-byte tag.
  // The length is in UTF-8 bytes, so sk-测试 counts 3 + 6 = 9 and the total is 37.
  EXPECT_EQ(raw->size(), 12 + std::string("sk-测试").size() + 16);
  EXPECT_EQ(base64::encode(*raw), *one);  // padded standard alphabet
  for (const auto& s : {*one, *two}) {
    auto plain = open_api_key(c, s);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "sk-测试");
  }
}

TEST(ApiKeyVaultTest, OpenFailures) {
  KeyCipher c = build_key_cipher(key_of(1));
  KeyCipher other = build_key_cipher(key_of(2));
  auto sealed = encrypt_api_key(c, "sk-1");
  ASSERT_TRUE(sealed);
  // A sealed text whose plaintext is not UTF-8.
  const std::string nonce(12, 'x');
  // Sealed through the cipher directly with the right key, so decryption succeeds and the UTF-8
  // check is what refuses it. A lone 0xE9 at the end starts a sequence that isn't finished.
  const std::string latin1 = base64::encode(nonce + *c.seal(nonce, "caf\xe9"));

  struct Case {
    std::string sealed;
    const KeyCipher* cipher;
    std::string prefix;
  };
  // The cases follow the stages of opening: base64, length, decryption, then UTF-8. Ten bytes
  // can't even hold the nonce.
  const Case cases[] = {
      {"not base64!", &c, "base64 解码失败: "},
      {"c2stMQ", &c, "base64 解码失败: "},       // padding missing
      {"AAAAAAAAAAAAAA==", &c, "密文长度异常"},  // 10 bytes
      {*sealed, &other, "解密失败: "},
      {base64::encode(std::string(12, 'a') + "bbbbbbbbbbbbbbbbb"), &c, "解密失败: "},
      {latin1, &c, "明文非 UTF-8: "},
  };
  for (const auto& k : cases) {
    auto r = open_api_key(*k.cipher, k.sealed);
    ASSERT_FALSE(r) << k.sealed;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
    EXPECT_TRUE(r.error().text().starts_with(k.prefix)) << r.error().text();
    EXPECT_EQ(to_command_error(r.error()).code, "INTERNAL");
  }
}

}  // namespace
}  // namespace tz
