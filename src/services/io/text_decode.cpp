#include "services/io/text_decode.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace detail {
// Generated at build time from the WHATWG gb18030 indexes (tools/gen_gb18030).
extern const std::uint16_t kGb18030Index[126 * 190];
extern const std::size_t kGb18030RangesSize;
extern const std::uint32_t kGb18030RangesPointer[];
extern const std::uint32_t kGb18030RangesCodePoint[];
}  // namespace detail

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes the UTF-8 form of `cp` at `o` and answers the position after it. Decoders write into a buffer
// sized once for the worst case, so no character pays for a capacity check.
inline char* put_utf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// Fills a string of at most `max_size` bytes through `write(char* begin) -> char* end`, without first
// zeroing the bytes it is about to write.
template <class Write>
std::string written(std::size_t max_size, Write&& write) {
  std::string out;
  out.resize_and_overwrite(
      max_size, [&](char* begin, std::size_t) { return static_cast<std::size_t>(write(begin) - begin); });
  return out;
}

inline bool has_prefix(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Length of the run of ASCII bytes at the start of [p, end), eight bytes at a time.
inline std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if (word & 0x8080808080808080ull) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

// Code point of a four-byte gb18030 pointer, or 0 when the pointer has none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // The one four-byte sequence whose code point does not follow from the ranges.
  if (pointer == 7457) return 0xE7C7;
  const std::uint32_t* first = detail::kGb18030RangesPointer;
  const std::uint32_t* last = first + detail::kGb18030RangesSize;
  // Last entry whose pointer is <= pointer; the table starts at pointer 0, so there always is one.
  const std::uint32_t* it = std::upper_bound(first, last, pointer) - 1;
  std::size_t k = static_cast<std::size_t>(it - first);
  return static_cast<char32_t>(detail::kGb18030RangesCodePoint[k] + (pointer - *it));
}

inline bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

}  // namespace

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  // A code unit gives at most three bytes, a surrogate pair four; one U+FFFD may close the text.
  return written(units * 3 + 3, [&](char* o) {
    char32_t lead_surrogate = 0;
    for (std::size_t u = 0; u < units; ++u) {
      const unsigned char b0 = s[2 * u], b1 = s[2 * u + 1];
      const char32_t cu = big_endian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
      if (lead_surrogate) {
        const char32_t lead = lead_surrogate;
        lead_surrogate = 0;
        if (cu >= 0xDC00 && cu <= 0xDFFF) {
          o = put_utf8(o, 0x10000 + ((lead - 0xD800) << 10) + (cu - 0xDC00));
          continue;
        }
        // An unpaired lead surrogate: one U+FFFD, and this code unit is decoded again on its own.
        o = put_utf8(o, kReplacement);
      }
      if (cu >= 0xD800 && cu <= 0xDBFF) {
        lead_surrogate = cu;
      } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
        o = put_utf8(o, kReplacement);
      } else {
        o = put_utf8(o, cu);
      }
    }
    // A pending surrogate, a dangling odd byte, or both: one U+FFFD at the end.
    if (lead_surrogate || (bytes.size() & 1)) o = put_utf8(o, kReplacement);
    return o;
  });
}

namespace {

// Decodes gb18030 bytes [s, s + n) at `o` (advanced past what it writes) and answers how many bytes it took.
// With `last` false it stops before a sequence that might go on past `n`, so the text can be decoded piece by
// piece, the untaken bytes going in front of the next piece, with the same result as decoding it whole.
std::size_t gb18030_step(const unsigned char* s, std::size_t n, bool last, char*& o) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b1 = s[i];
    if (b1 < 0x80) {
      const std::size_t run = ascii_run(s + i, s + n);
      std::memcpy(o, s + i, run);
      o += run;
      i += run;
      continue;
    }
    if (b1 == 0x80) {
      o = put_utf8(o, 0x20AC);
      ++i;
      continue;
    }
    if (b1 == 0xFF) {
      o = put_utf8(o, kReplacement);
      ++i;
      continue;
    }
    // b1 is a lead byte 0x81..0xFE.
    if (i + 1 >= n) {
      if (!last) return i;
      o = put_utf8(o, kReplacement);
      return n;
    }
    const unsigned char b2 = s[i + 1];
    // Two-byte sequence, by far the most common: one table lookup.
    if (in(b2, 0x40, 0x7E) || in(b2, 0x80, 0xFE)) {
      const std::uint32_t pointer = (b1 - 0x81u) * 190 + (b2 - (b2 < 0x7F ? 0x40u : 0x41u));
      const char32_t cp = detail::kGb18030Index[pointer];
      if (cp) {
        o = put_utf8(o, cp);
        i += 2;
        continue;
      }
    } else if (in(b2, 0x30, 0x39)) {
      // Four-byte sequence: lead, digit, 0x81..0xFE, digit.
      if (i + 2 >= n) {
        if (!last) return i;
        o = put_utf8(o, kReplacement);
        return n;
      }
      const unsigned char b3 = s[i + 2];
      if (!in(b3, 0x81, 0xFE)) {
        // Only the lead is consumed; the digit and what follows are decoded again.
        o = put_utf8(o, kReplacement);
        i += 1;
        continue;
      }
      if (i + 3 >= n) {
        if (!last) return i;
        o = put_utf8(o, kReplacement);
        return n;
      }
      const unsigned char b4 = s[i + 3];
      if (!in(b4, 0x30, 0x39)) {
        o = put_utf8(o, kReplacement);
        i += 1;
        continue;
      }
      const std::uint32_t pointer =
          (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10 + (b4 - 0x30u);
      const char32_t cp = gb18030_ranges_code_point(pointer);
      o = put_utf8(o, cp ? cp : kReplacement);
      i += 4;
      continue;
    }
    // A bad trail byte: an ASCII one is decoded again on its own, any other is swallowed with the lead.
    o = put_utf8(o, kReplacement);
    i += b2 < 0x80 ? 1 : 2;
  }
  return n;
}

}  // namespace

std::string decode_gb18030(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // No byte gives more than three bytes of UTF-8 (a four-byte sequence gives at most four).
  return written(bytes.size() * 3, [&](char* o) {
    gb18030_step(s, bytes.size(), true, o);
    return o;
  });
}

std::string decode_text_bytes(std::string bytes) {
  std::string_view view(bytes);
  std::size_t skip = has_prefix(view, kUtf8Bom) ? kUtf8Bom.size() : 0;
  view.remove_prefix(skip);
  if (utf8::is_valid(view)) {
    if (skip) bytes.erase(0, skip);
    return bytes;
  }
  // Not UTF-8: a byte-order mark (after the one already removed) picks the decoder, else gb18030.
  if (has_prefix(view, kUtf8Bom)) return utf8::to_valid_lossy(view.substr(kUtf8Bom.size()));
  if (has_prefix(view, kUtf16LeBom)) return decode_utf16(view.substr(kUtf16LeBom.size()), false);
  if (has_prefix(view, kUtf16BeBom)) return decode_utf16(view.substr(kUtf16BeBom.size()), true);
  return decode_gb18030(view);
}

namespace {

// How much of the start of a file shows that it is not UTF-8.
constexpr std::size_t kProbeBytes = 64 * 1024;

// Whether the file's first bytes already settle that decode_text_bytes would take it as gb18030: no
// byte-order mark but perhaps a UTF-8 one, and bytes that no UTF-8 text can start with. Answers where the
// gb18030 text starts (after a UTF-8 mark), or nothing when the whole file must be looked at.
std::optional<std::size_t> gb18030_start(std::string_view head) {
  const std::size_t skip = has_prefix(head, kUtf8Bom) ? kUtf8Bom.size() : 0;
  std::string_view view = head.substr(skip);
  if (has_prefix(view, kUtf8Bom) || has_prefix(view, kUtf16LeBom) || has_prefix(view, kUtf16BeBom)) {
    return std::nullopt;
  }
  // Up to an ASCII byte the prefix of valid UTF-8 is valid UTF-8 itself; cut there, not inside a character.
  std::size_t cut = view.size();
  while (cut > 0 && static_cast<unsigned char>(view[cut - 1]) >= 0x80) --cut;
  if (cut == 0 || utf8::is_valid(view.substr(0, cut))) return std::nullopt;
  return skip;
}

// The gb18030 text of the file from `offset` on, read piece by piece into one reused buffer and decoded
// straight into the result, so the file's bytes are never held whole. Nothing when the file grew past the
// size it had when opened (the caller then reads it whole).
Result<std::optional<std::string>> decode_gb18030_file(const user_file::File& file, std::size_t offset) {
  const std::size_t total = static_cast<std::size_t>(file.size()) - offset;
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kDecodePieceBytes + 4);
  std::optional<AppError> error;
  bool grew = false;
  std::string out = written(total * 3, [&](char* o) {
    std::size_t carried = 0;  // bytes of an unfinished sequence, at the start of the buffer
    std::size_t done = 0;     // file bytes read so far
    for (;;) {
      const std::size_t want = std::min(kDecodePieceBytes, total - done);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(file.fd(), piece.get() + carried + got, want - got,
                                  static_cast<off_t>(offset + done + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = AppError::from_errno(errno);
          return o;
        }
        if (n == 0) break;  // shorter than when it was opened: decode what there is
        got += static_cast<std::size_t>(n);
      }
      done += got;
      bool last = got < want || done == total;
      if (done == total) {
        // One more byte means the file grew since it was opened.
        unsigned char probe;
        ssize_t n;
        do {
          n = ::pread(file.fd(), &probe, 1, static_cast<off_t>(offset + done));
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
          grew = true;
          return o;
        }
      }
      const std::size_t have = carried + got;
      const std::size_t used = gb18030_step(piece.get(), have, last, o);
      if (last) return o;
      carried = have - used;
      std::memmove(piece.get(), piece.get() + used, carried);
    }
  });
  if (error) return fail(std::move(*error));
  if (grew) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> read_text_file_auto(const std::filesystem::path& path) {
  auto file = user_file::open(path, user_file::kNovelMaxBytes);
  if (!file) return fail(std::move(file.error()));
  if (file->size() > kProbeBytes) {
    // A long legacy-encoded book is decoded as it is read.
    char head[kProbeBytes];
    ssize_t n;
    do {
      n = ::pread(file->fd(), head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(AppError::from_errno(errno));
    if (auto start = gb18030_start(std::string_view(head, static_cast<std::size_t>(n)))) {
      auto text = decode_gb18030_file(*file, *start);
      if (!text) return fail(std::move(text.error()));
      if (*text) return std::move(**text);
    }
  }
  auto bytes = file->read_all();
  if (!bytes) return fail(std::move(bytes.error()));
  return decode_text_bytes(std::move(*bytes));
}

}  // namespace tz::io
