// What the provider vault costs on the interface thread: sealing and opening one API key, and the passphrase
// derivation that every sealed share string pays once on export and once on import.
#include <benchmark/benchmark.h>

#include <string>

#include "services/providers/crypto.hpp"
#include "services/providers/share.hpp"
#include "shared/base64.hpp"

namespace {

tz::MasterKey test_key() {
  tz::MasterKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

void BM_SealApiKey(benchmark::State& state) {
  const tz::KeyCipher cipher = tz::build_key_cipher(test_key());
  for (auto _ : state)
    benchmark::DoNotOptimize(tz::encrypt_api_key(cipher, "sk-0123456789abcdefghijklmnopqrstuv"));
}
BENCHMARK(BM_SealApiKey);

void BM_OpenApiKey(benchmark::State& state) {
  const tz::KeyCipher cipher = tz::build_key_cipher(test_key());
  const std::string sealed = *tz::encrypt_api_key(cipher, "sk-0123456789abcdefghijklmnopqrstuv");
  for (auto _ : state) benchmark::DoNotOptimize(tz::open_api_key(cipher, sealed));
}
BENCHMARK(BM_OpenApiKey);

void BM_DeriveShareKey(benchmark::State& state) {
  const std::string salt(16, 's');
  for (auto _ : state) benchmark::DoNotOptimize(tz::derive_share_key("a passphrase", salt));
}
BENCHMARK(BM_DeriveShareKey)->Unit(benchmark::kMillisecond);

// Sealed shares built to stall the derivation (a 128 KiB salt, a 1 MB passphrase): both are refused before
// any round runs.
std::string sealed_share(std::size_t salt_size) {
  const std::string envelope =
      R"({"format":"tessalycomic-provider","version":1,"enc":"pw-aes-gcm","salt":")" +
      tz::base64::encode(std::string(salt_size, 's')) + R"(","nonce":")" +
      tz::base64::encode(std::string(12, 'n')) + R"(","data":")" + tz::base64::encode(std::string(40, 'c')) +
      R"("})";
  return std::string(tz::kSharePrefix) + tz::base64::encode(envelope);
}

void BM_DecodeShareWithHugeSalt(benchmark::State& state) {
  const std::string share = sealed_share(128 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(tz::decode_provider_share(share, std::string_view("pw")));
}
BENCHMARK(BM_DecodeShareWithHugeSalt)->Unit(benchmark::kMillisecond);

void BM_DecodeShareWithHugePassphrase(benchmark::State& state) {
  const std::string share = sealed_share(16);
  const std::string passphrase(1 << 20, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(tz::decode_provider_share(share, passphrase));
}
BENCHMARK(BM_DecodeShareWithHugePassphrase)->Unit(benchmark::kMillisecond);

}  // namespace
