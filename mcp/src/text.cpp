/*
 * Checks and converts text so that it can go into JSON and messages. UTF-8 handling rests on one
 * classifier, sequence_at, which tells how far a sequence reaches and whether it is well-formed.
 * walk_utf8 builds the lossy conversion and the blank test on it, while the validity check and the
 * JSON escaper call it directly so that they can stop at the first bad sequence. The escaper looks
 * bytes up in a table built at compile time. No function keeps state between calls, so their order
 * does not matter.
 */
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

// The UTF-8 sequence starting at p (a byte of 0x80 or more), p < end: its length and whether it is
// well-formed. An ill-formed one's length is its maximal invalid subpart, the span one U+FFFD replaces.
struct Sequence {
  std::size_t length;
  bool valid;
};

// The lead byte fixes how many continuation bytes follow and, for some leads, a narrower range for
// the first of them. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot lead and count as one bad byte. E2
// 82 41 returns {2, false}: 82 fits, 41 does not, so 41 is read afresh as the next character.
Sequence sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    // A lower second byte would encode a value under 0x800, which is an overlong form; 0x90 after
    // F0 below serves the same end.
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    // ED followed by A0 or more would encode a surrogate, which UTF-8 excludes.
    hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    // F4 90 would already lie past U+10FFFF.
    hi = 0x8F;
  } else {
    return {1, false};
  }
  const unsigned char* q = p + 1;
  int k = 0;
  while (k < need && q < end) {
    const unsigned char c = *q;
    const bool ok = k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++q;
    ++k;
  }
  // A sequence cut off by end also arrives here with k below need. The length is at least 1, so a
  // loop that adds it makes progress.
  return {static_cast<std::size_t>(q - p), k == need};
}

// Walks the bytes, calling on_valid for each well-formed sequence and on_invalid for each maximal invalid
// subpart.
template <typename Valid, typename Invalid>
void walk_utf8(std::string_view s, Valid on_valid, Invalid on_invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      on_valid(i, 1);
      ++i;
      continue;
    }
    const Sequence seq = sequence_at(p + i, p + n);
    if (seq.valid) {
      on_valid(i, seq.length);
    } else {
      on_invalid();
    }
    i += seq.length;
  }
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Expects a length that sequence_at found valid, since it reads len bytes unchecked. E3 80 80
// gives 3 << 12 = 0x3000, the ideographic space.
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
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // ASCII is passed over eight bytes at a time.
    for (std::uint64_t w; end - p >= 8; p += 8) {
      // memcpy reads the word at any alignment. p has not moved yet, so a word with a high byte in
      // it is gone through byte by byte below.
      std::memcpy(&w, p, 8);
      if ((w & kHighBits) != 0) break;
    }
    // The fast loop can use up the input exactly, and *p would then read past the end.
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Sequence seq = sequence_at(p, end);
    if (!seq.valid) return false;
    p += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(
      bytes, [&](std::size_t i, std::size_t len) { out.append(bytes.substr(i, len)); },
      [&] { out.append(kReplacement); });
  return out;
}

// Empty text is blank because neither callback runs. An ill-formed sequence makes the text not
// blank.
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

// Only an ASCII lower-case letter right after an underscore is raised: "a__b" gives "aB", "a_1b"
// gives "a1b" and "_id" gives "Id".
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
      // With limit 1, "[[" returns at the second bracket, and the rest is not read.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned count.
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
  // Without a precision, to_chars gives the fewest digits that read back as the same double; the
  // code below only lays them out anew.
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
  // The sign is already in out, so negative zero gives "-0.0".
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the first digit
  // 1e15 has kk 16 and is written out in full; 1e16 has kk 17 and falls through to the exponent
  // form.
  if (kk >= length && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4, so four zeros precede its digit. 0.000001 has kk -5 and becomes "1e-6".
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

namespace {

// How a byte below 0x80 is written inside a JSON string: its first two output bytes and how many it takes
// (1 as it is, 2 for a short escape, 6 for \u00XX, whose last four are written apart).
struct EscapeTable {
  unsigned char first[128];
  unsigned char second[128];
  unsigned char length[128];

  constexpr EscapeTable() : first(), second(), length() {
    for (int c = 0; c < 128; ++c) {
      first[c] = static_cast<unsigned char>(c);
      length[c] = 1;
      if (c < 0x20) {
        first[c] = '\\';
        second[c] = 'u';
        length[c] = 6;
      }
    }
    const char shorts[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                              {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    // Runs after the loop so that the short forms replace the six-byte entries of \n, \t and the
    // like.
    for (const auto& [c, letter] : shorts) {
      first[static_cast<unsigned char>(c)] = '\\';
      second[static_cast<unsigned char>(c)] = static_cast<unsigned char>(letter);
      length[static_cast<unsigned char>(c)] = 2;
    }
  }
};

constexpr EscapeTable kEscapes;

}  // namespace

bool append_json_string_body(std::string& out, std::string_view text) {
  // Escaped and checked in one pass, a part at a time, into room made for the part's worst case (six bytes a
  // byte) and left unfilled until written. A printed listing has an escape every few bytes, so every byte goes
  // through the table without a branch.
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::size_t kPart = 4096;
  const std::size_t before = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  bool valid = true;
  while (p < end && valid) {
    const auto* const part_end = p + std::min<std::size_t>(kPart, static_cast<std::size_t>(end - p));
    // A character that starts in the part may end up to three bytes past it.
    const std::size_t room = out.size() + static_cast<std::size_t>(part_end - p) * 6 + 3;
    // Kept as an offset because growing out can move its buffer. For the same reason text must not
    // be a view into out.
    const std::size_t used = out.size();
    out.resize_and_overwrite(room, [&](char* buf, std::size_t) {
      auto* d = reinterpret_cast<unsigned char*>(buf) + used;
      while (p < part_end) {
        const unsigned char c = *p;
        if (c < 0x80) {
          d[0] = kEscapes.first[c];
          // Written even for a length of 1; the next output byte overwrites it, or the final size
          // leaves it out.
          d[1] = kEscapes.second[c];
          const unsigned length = kEscapes.length[c];
          if (length == 6) {
            d[2] = '0';
            d[3] = '0';
            d[4] = static_cast<unsigned char>(kHex[c >> 4]);
            d[5] = static_cast<unsigned char>(kHex[c & 15]);
          }
          d += length;
          ++p;
          continue;
        }
        // Takes end and not part_end, so a character lying across two parts is not mistaken for a
        // cut-off one.
        const Sequence seq = sequence_at(p, end);
        if (!seq.valid) {
          valid = false;
          // Cuts out back to its size on entry, which also drops the parts written before this
          // one.
          return before;
        }
        std::memcpy(d, p, seq.length);
        d += seq.length;
        p += seq.length;
      }
      return static_cast<std::size_t>(d - reinterpret_cast<unsigned char*>(buf));
    });
  }
  return valid;
}

}  // namespace tessaly_zoriv_mcp
