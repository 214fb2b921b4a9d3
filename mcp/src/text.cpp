#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tessaly_zoriv_mcp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Walks the bytes, calling on_valid for each well-formed sequence and on_invalid for each maximal invalid
// subpart.
template <typename Valid, typename Invalid>
void walk_utf8(std::string_view s, Valid on_valid, Invalid on_invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      on_valid(i, 1);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else {
      on_invalid();
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int k = 0;
    while (k < need && j < n) {
      const unsigned char c = p[j];
      const bool ok = k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++j;
      ++k;
    }
    if (k == need) {
      on_valid(i, j - i);
    } else {
      on_invalid();
    }
    i = j;
  }
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool ok = true;
  walk_utf8(
      bytes, [](std::size_t, std::size_t) {}, [&] { ok = false; });
  return ok;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(
      bytes, [&](std::size_t i, std::size_t len) { out.append(bytes.substr(i, len)); },
      [&] { out.append(kReplacement); });
  return out;
}

bool is_blank(std::string_view text) {
  bool blank = true;
  walk_utf8(
      text,
      [&](std::size_t i, std::size_t len) {
        if (!is_white_space(decode_at(text, i, len))) blank = false;
      },
      [&] { blank = false; });
  return blank;
}

std::string lower_camel(std::string_view snake) {
  std::string out;
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    if (upper_next && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper_next = false;
    out.push_back(c);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

bool nests_deeper_than(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : json_text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string shortest_double(double value) {
  if (value != value) return "NaN";
  if (value == 1.0 / 0.0) return "inf";
  if (value == -1.0 / 0.0) return "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  const auto e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  const int exp10 = std::atoi(sci.c_str() + e_pos + 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the first digit
  if (kk >= length && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

namespace {

// True when one of the eight bytes of a word is a control character, a quote or a backslash: the bytes a
// JSON string cannot hold as they are. Long texts are mostly such words, and are passed over eight bytes
// at a time.
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool below_space = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
  return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

}  // namespace

namespace {

bool byte_needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Writes `part` escaped at `dst`, which has room for six bytes per byte of it; answers how many it wrote.
// Plain runs are found eight bytes at a time and copied whole.
std::size_t escape_into(char* dst, std::string_view part) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* d = dst;
  const char* p = part.data();
  const char* const end = p + part.size();
  while (p < end) {
    const char* run = p;
    for (std::uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if (word_needs_escape(w)) break;
    }
    while (p < end && !byte_needs_escape(static_cast<unsigned char>(*p))) ++p;
    std::memcpy(d, run, static_cast<std::size_t>(p - run));
    d += p - run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    *d++ = '\\';
    switch (c) {
      case '"':
        *d++ = '"';
        break;
      case '\\':
        *d++ = '\\';
        break;
      case '\b':
        *d++ = 'b';
        break;
      case '\f':
        *d++ = 'f';
        break;
      case '\n':
        *d++ = 'n';
        break;
      case '\r':
        *d++ = 'r';
        break;
      case '\t':
        *d++ = 't';
        break;
      default:
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = kHex[c >> 4];
        *d++ = kHex[c & 15];
    }
  }
  return static_cast<std::size_t>(d - dst);
}

}  // namespace

void append_json_string_body(std::string& out, std::string_view text) {
  // A reply's text is escaped a part at a time into room made for the part's worst case (six bytes a byte),
  // written through a pointer rather than appended piece by piece: a printed listing has an escape every few
  // bytes.
  constexpr std::size_t kPart = 4096;
  std::size_t used = out.size();
  for (std::size_t from = 0; from < text.size(); from += kPart) {
    const std::string_view part = text.substr(from, kPart);
    const std::size_t room = used + part.size() * 6;
    if (out.size() < room) out.resize(std::max(room, out.size() * 2));
    used += escape_into(out.data() + used, part);
  }
  out.resize(used);
}

}  // namespace tessaly_zoriv_mcp
