/*
 * Converts bytes to base64 text and back, in the standard and the URL-safe alphabet, with or
 * without "=" padding. The public functions only pick an alphabet and a padding rule: encoders
 * share append_with, which turns three bytes into four symbols, and decoders share decode_with,
 * which checks the whole text against a lookup table before it builds output. Decoding is strict:
 * whitespace, foreign symbols, misplaced padding and stray low bits are errors, returned as text.
 */
#include "shared/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tz::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet at compile time: the entry for a byte is its 6-bit value, or -1 when the
// byte is no symbol, so "A" gives 0 and "/" gives 63 in the standard table.
constexpr std::array<std::int8_t, 256> make_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

// Appends the encoding to `out`, a block at a time through a small buffer into space reserved once
// (pictures sent as data URLs are megabytes: a character at a time, or zeroing the space first, would cost
// several times as long).
void append_with(std::string& out, std::string_view bytes, std::string_view alphabet, bool pad) {
  // Must stay a multiple of 3, so that each block ends on a whole group and fills `block` exactly:
  // 3072 bytes become 4096 symbols.
  constexpr std::size_t kBlockIn = 3 * 1024;
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() - full * 3;
  // The extra 4 covers the last partial group. `bytes` must not view `out` itself, since reserving
  // may move its storage.
  out.reserve(out.size() + full * 4 + 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const char* a = alphabet.data();
  char block[kBlockIn / 3 * 4];
  for (std::size_t done = 0; done < full * 3;) {
    const std::size_t take = std::min(kBlockIn, full * 3 - done);
    char* o = block;
    for (const unsigned char* p = in + done; p < in + done + take; p += 3, o += 4) {
      // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
      const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      o[0] = a[(n >> 18) & 63];
      o[1] = a[(n >> 12) & 63];
      o[2] = a[(n >> 6) & 63];
      o[3] = a[n & 63];
    }
    out.append(block, static_cast<std::size_t>(o - block));
    done += take;
  }
  if (rest == 0) return;
  const unsigned char* p = in + full * 3;
  // The missing bytes count as zero: "M" alone gives 19 and 16, so "TQ", then "==" when padded.
  const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
  out.push_back(a[(n >> 18) & 63]);
  out.push_back(a[(n >> 12) & 63]);
  if (rest == 2) out.push_back(a[(n >> 6) & 63]);
  if (pad) out.append(rest == 1 ? "==" : "=");
}

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  append_with(out, bytes, alphabet, pad);
  return out;
}

std::expected<std::string, std::string> decode_with(std::string_view text,
                                                    const std::array<std::int8_t, 256>& table, bool padded) {
  // Split off the padding first: at most two "=" and only at the very end.
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    while (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len < 2) --data_len;
  }
  // Every symbol is checked here, so `v` below never reads a -1, which would set all the high bits
  // of a group. A third "=" at the end is not stripped above and is refused here, as is any "=" in
  // unpadded text.
  for (std::size_t i = 0; i < data_len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (table[c] < 0) {
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
  }
  // A lone last symbol holds 6 bits, too few for a byte.
  const std::size_t tail = data_len % 4;
  if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  // Padding must fill the last group exactly.
  if (padded && tail != 0 && data_len + (4 - tail) != text.size())
    return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  const auto v = [&](std::size_t k) {
    return static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[k])]);
  };
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t n = (v(i) << 18) | (v(i + 1) << 12) | (v(i + 2) << 6) | v(i + 3);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  if (tail == 2) {
    // "TQ==" gives 0x4D0000, so the one byte "M"; "TR==" has a low bit set and is refused, which
    // leaves one accepted spelling per value.
    const std::uint32_t n = (v(i) << 18) | (v(i + 1) << 12);
    // The low four bits of the last symbol carry nothing and must be zero.
    if ((v(i + 1) & 0x0F) != 0) {
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 1]), i + 1));
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
  } else if (tail == 3) {
    // Three symbols hold 18 bits, two bytes and two spare bits that must be zero: "TWE=" gives
    // "Ma".
    const std::uint32_t n = (v(i) << 18) | (v(i + 1) << 12) | (v(i + 2) << 6);
    if ((v(i + 2) & 0x03) != 0) {
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 2]), i + 2));
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_with(bytes, kStandard, true);
}
void append(std::string& out, std::string_view bytes) {
  append_with(out, bytes, kStandard, true);
}
std::expected<std::string, std::string> decode(std::string_view text) {
  return decode_with(text, kStandardTable, true);
}
std::string encode_url(std::string_view bytes) {
  return encode_with(bytes, kUrlSafe, true);
}
std::expected<std::string, std::string> decode_url(std::string_view text) {
  return decode_with(text, kUrlSafeTable, true);
}
std::string encode_url_no_pad(std::string_view bytes) {
  return encode_with(bytes, kUrlSafe, false);
}
std::expected<std::string, std::string> decode_url_no_pad(std::string_view text) {
  return decode_with(text, kUrlSafeTable, false);
}

}  // namespace tz::base64
