/*
 * Checks, decodes, repairs, trims and measures UTF-8 text held as bytes. decode_step is the base:
 * it judges one sequence and always answers a length of at least 1, so the loops built on it move
 * forward even over malformed bytes. The validity check and the counting functions take shortcuts
 * for common bytes and fall back to it for the rest. Functions that return views point into the
 * caller's text and live no longer than it does.
 */
#include "shared/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tz::utf8 {

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

// Needs pos < s.size(). E4 B8 AD gives 4, then 0x138, then U+4E2D with length 3. On failure the
// length covers the lead byte and the continuation bytes that fitted, not the byte that broke the
// sequence: E4 B8 41 fails with length 2, and the next step reads 41 as "A".
Step decode_step(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need = 0;
  char32_t value = 0;
  // Allowed range of the second byte: it rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    value = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0 and C1 (which could only start overlong forms) or F5 and
    // above.
    return {0, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + len;
    if (i >= s.size()) return {0, len, false};
    const unsigned char b = at(i);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    const bool fits = k == 0 ? in(b, lo, hi) : is_continuation(b);
    if (!fits) return {0, len, false};
    value = (value << 6) | (b & 0x3F);
    ++len;
  }
  return {value, len, true};
}

std::optional<std::size_t> first_invalid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    const unsigned char b0 = p[pos];
    // Plain ASCII and the three-byte forms of most Chinese text are the common cases; they are checked here
    // without a full decode step.
    if (b0 < 0x80) {
      ++pos;
      // Skips eight bytes at a time while no byte has its top bit set. On a mixed word the outer
      // loop goes on byte by byte to the first non-ASCII one.
      while (n - pos >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + pos, 8);
        if (word & 0x8080808080808080ull) break;
        pos += 8;
      }
      continue;
    }
    // E0 and ED are left out because their second byte has a narrower range, which this test would
    // miss. A sequence cut off by the end also goes to decode_step, which reports it.
    if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && pos + 2 < n &&
        is_continuation(p[pos + 1]) && is_continuation(p[pos + 2])) {
      pos += 3;
      continue;
    }
    Step st = decode_step(s, pos);
    if (!st.ok) return pos;
    pos += st.length;
  }
  return std::nullopt;
}

bool is_valid(std::string_view s) {
  return !first_invalid(s).has_value();
}

std::optional<std::u32string> decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    Step st = decode_step(s, pos);
    if (!st.ok) return std::nullopt;
    out.push_back(st.value);
    pos += st.length;
  }
  return out;
}

std::string to_valid_lossy(std::string_view s) {
  // Valid text is copied whole. Otherwise the valid front is kept and each failed step becomes one
  // replacement character, so E4 B8 41 gives U+FFFD and "A".
  auto bad = first_invalid(s);
  if (!bad) return std::string(s);
  std::string out(s.substr(0, *bad));
  std::size_t pos = *bad;
  while (pos < s.size()) {
    Step st = decode_step(s, pos);
    if (st.ok) {
      out.append(s.substr(pos, st.length));
    } else {
      append(out, kReplacementChar);
    }
    pos += st.length;
  }
  return out;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the output stays valid whatever is
  // passed in.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Splits 16 bits into 4, 6 and 6: U+4E2D becomes E4 B8 AD.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  // Most characters fall between the white space code points; they are ruled out first.
  if ((c > 0x20 && c < 0x85) || c > 0x3000 || (c > 0xA0 && c < 0x1680)) return false;
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run U+2000 to U+200A is tested as a range; the remaining control characters end here
      // as false.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    Step st = decode_step(s, pos);
    // A malformed byte counts as text, so trimming stops at it and does not drop it.
    if (!st.ok || !is_white_space(st.value)) break;
    pos += st.length;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last sequence (at most 4 bytes) and check it decodes to exactly the tail.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    // The length check catches stray bytes: for a space followed by 80, the step back lands on the
    // space, which decodes to 1 byte and not 2, so nothing is trimmed.
    Step st = decode_step(s, start);
    if (!st.ok || start + st.length != end || !is_white_space(st.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
  return trim_start(s).empty();
}

// Counts a malformed stretch as one character per failed step, which matches the length of the
// to_valid_lossy result.
std::size_t count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
    } else {
      pos += decode_step(s, pos).length;
    }
    ++n;
  }
  return n;
}

// Answers s.size() when the text has fewer than n characters, so truncate then returns it whole.
std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) {
    pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : decode_step(s, pos).length;
  }
  return pos;
}

std::string_view truncate(std::string_view s, std::size_t max_chars) {
  return s.substr(0, byte_offset_of_char(s, max_chars));
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  // The end is a boundary too, and it must be settled before s[i] is read.
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  return !is_continuation(static_cast<unsigned char>(s[i]));
}

// Moves left off continuation bytes: in "a中", offset 2 goes to 1.
std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && !is_char_boundary(s, i)) --i;
  return i;
}

// The counterpart to the right: in "a中", offset 2 goes to 4, the end of the text.
std::size_t ceil_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i < s.size() && !is_char_boundary(s, i)) ++i;
  return i;
}

}  // namespace tz::utf8
