/*
 * Maps a URL path to an embedded file and unpacks its Brotli data. `resolve` decodes the path and
 * tries several keys through `lookup`, a binary search that needs `table.files` sorted by `path`.
 */
#include "platform/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tz::embedded {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // The narrowed second byte rejects overlong forms (E0 80 80, F0 80 80 80) and code points above
  // U+10FFFF (F4 90 80 80).
  unsigned min_second = 0x80, max_second = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min_second = 0xA0;
    if (c == 0xED) max_second = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min_second = 0x90;
    if (c == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < min_second || b(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

// Escapes are decoded to bytes first and UTF-8 is checked afterwards, because one character may
// span several escapes. A malformed or cut-off escape such as "%zz" or a final "%2" stays as
// written.
std::string percent_decode(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += in[i];
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = utf8_sequence(raw, i);
    if (n == 0) {
      // Each rejected byte becomes its own U+FFFD, so a cut-off E2 82 gives two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

const File* lookup(const Table& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const File& f, std::string_view k) { return f.path < k; });
  if (it == table.files.end() || it->path != key) return nullptr;
  return &*it;
}

const File* resolve(const Table& table, std::string_view url_path) {
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". An unknown path
  // therefore gets the root page, and nullptr means the table lacks that too.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const File* f = lookup(table, key)) return f;
  }
  return nullptr;
}

// `file.size` must be the exact unpacked length: the buffer cannot grow, and a shorter result is
// refused as well.
std::optional<std::string> decompress(const File& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = file.size;
  auto rc = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  return out;
}

}  // namespace tz::embedded
