/*
 * Folds a text into two 64-bit lanes, 16 bytes a step, then joins and mixes them into one number
 * written as fixed-width hex, so equal texts answer equal digests.
 */
#include "shared/text_digest.hpp"

#include <cstdint>
#include <cstring>

namespace tz {

namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::string text_digest(std::string_view text) {
  // Eight bytes a step on two lanes: a long chapter in a work's listing costs little beside its escaping.
  std::uint64_t a = kMul1 ^ text.size();
  std::uint64_t b = kMul2 + text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 16) {
    std::uint64_t w1, w2;
    std::memcpy(&w1, p, 8);
    std::memcpy(&w2, p + 8, 8);
    a = (a ^ (w1 * kMul2)) * kMul1;
    a = (a << 31) | (a >> 33);
    b = (b ^ (w2 * kMul1)) * kMul2;
    b = (b << 29) | (b >> 35);
    p += 16;
    n -= 16;
  }
  // The last 0 to 15 bytes go in zero-padded. The length seeds both lanes, so "a" and "a" followed
  // by a NUL byte still start from different states.
  std::uint64_t tail = 0;
  std::uint64_t tail2 = 0;
  if (n > 8) {
    std::memcpy(&tail, p, 8);
    std::memcpy(&tail2, p + 8, n - 8);
  } else if (n > 0) {
    std::memcpy(&tail, p, n);
  }
  a = (a ^ (tail * kMul2)) * kMul1;
  b = (b ^ (tail2 * kMul1)) * kMul2;
  const std::uint64_t h = mix(a ^ mix(b));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the right, lowest four bits first, so leading zeros stay: a value of 0x2F ends in
  // "2f" after fourteen zeros.
  for (int i = 15, s = 0; i >= 0; --i, s += 4) out[static_cast<std::size_t>(i)] = kHex[(h >> s) & 0xF];
  return out;
}

}  // namespace tz
