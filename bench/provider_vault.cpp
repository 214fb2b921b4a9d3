// What the provider vault costs on the interface thread: sealing and opening one API key, and the passphrase
// derivation that every sealed share string pays once on export and once on import.
#include <benchmark/benchmark.h>

#include <string>

#include "services/ai/crypto.hpp"
#include "services/ai/share.hpp"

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

}  // namespace
