// UTF-8 text helpers: the one decoder, Unicode white space, counts and cuts by scalar value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tz::utf8 {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One step of decoding. `ok` false means the bytes at the position are not a well-formed sequence; `length`
// is then the maximal ill-formed subpart (at least 1 byte), so a lossy decoder emits one U+FFFD per step.
struct Step {
  char32_t value = 0;
  std::size_t length = 0;
  bool ok = false;
};

// Decodes the scalar value starting at byte `pos` (pos < s.size()). Refuses overlong forms, surrogates,
// values above U+10FFFF and truncated sequences.
Step decode_step(std::string_view s, std::size_t pos);

bool is_valid(std::string_view s);
// Byte offset of the first ill-formed sequence, or nullopt when the whole text is valid.
std::optional<std::size_t> first_invalid(std::string_view s);
// The scalar values of a valid text; nullopt when any sequence is ill-formed.
std::optional<std::u32string> decode(std::string_view s);
// Every ill-formed subpart replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_lossy(std::string_view s);

void append(std::string& out, char32_t c);  // U+FFFD for surrogates and values above U+10FFFF
std::string encode(char32_t c);
std::string encode(std::u32string_view s);

// The Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and the ideographic space U+3000).
bool is_white_space(char32_t c);

// Trims Unicode white space; ill-formed bytes count as content and are never cut.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// True when the text is empty or white space only.
bool is_blank(std::string_view s);

// Number of scalar values; each ill-formed subpart counts as one (as it would after a lossy decode).
std::size_t count(std::string_view s);
// The longest prefix holding at most `max_chars` scalar values (never cuts inside a sequence).
std::string_view truncate(std::string_view s, std::size_t max_chars);
// Byte offset of the `n`-th scalar value (s.size() when the text has fewer).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n);

// True when `i` does not fall inside a multi-byte sequence (0 and s.size() are boundaries).
bool is_char_boundary(std::string_view s, std::size_t i);
// Nearest boundary at or before `i` (i clamped to s.size()).
std::size_t floor_char_boundary(std::string_view s, std::size_t i);
// Nearest boundary at or after `i` (i clamped to s.size()).
std::size_t ceil_char_boundary(std::string_view s, std::size_t i);

// Calls f(char32_t) for every scalar value, U+FFFD for each ill-formed subpart.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    const unsigned char b0 = p[pos];
    // The common forms decoded in place: ASCII, and the three-byte sequences whose lead byte allows every
    // continuation byte (all of Chinese text); the rest goes through the full decode step.
    if (b0 < 0x80) {
      f(char32_t{b0});
      ++pos;
      continue;
    }
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && n - pos > 2 && (p[pos + 1] & 0xC0) == 0x80 &&
        (p[pos + 2] & 0xC0) == 0x80) {
      f(static_cast<char32_t>((b0 & 0x0F) << 12 | (p[pos + 1] & 0x3F) << 6 | (p[pos + 2] & 0x3F)));
      pos += 3;
      continue;
    }
    Step st = decode_step(s, pos);
    f(st.ok ? st.value : kReplacementChar);
    pos += st.length;
  }
}

}  // namespace tz::utf8
