#include "shared/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace tz::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = b(i) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out += "=";
  }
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
  for (std::size_t i = 0; i < data_len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (table[c] < 0) {
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
  }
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
    const std::uint32_t n = (v(i) << 18) | (v(i + 1) << 12);
    // The low four bits of the last symbol carry nothing and must be zero.
    if ((v(i + 1) & 0x0F) != 0) {
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 1]), i + 1));
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
  } else if (tail == 3) {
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
