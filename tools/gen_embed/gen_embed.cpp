// Build-time generator of an embedded file table: every file below a folder becomes a brotli-compressed byte
// array in a C++ source file, keyed by its path below the folder ("/index.html"), with its MIME type, plain
// size and an ETag. The inline theme script of index.html is hashed for the content security policy.
//
// usage: gen_embed <input folder> <output .cpp> <qualified function name, e.g. tz::embedded::ui_files>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/mime_types.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string mime;
  std::string etag;
  std::string compressed;
  std::size_t size = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Pictures and fonts by their content, so a misnamed file still gets its real type; empty when unknown.
std::string_view sniff(const std::string& bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.compare(8, 4, "WEBP") == 0)
    return "image/webp";
  if (bytes.size() >= 4 && bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) return "image/x-icon";
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  return {};
}

// Text formats (and SVG) by extension, from the program's MIME table; pictures and fonts by their content
// first. A path without an extension is a route of the single-page interface: HTML.
std::string mime_of(const std::string& key, const std::string& bytes) {
  auto dot = key.find_last_of('.');
  auto slash = key.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "text/html";
  const std::string_view by_name = tz::mime::for_extension(std::string_view(key).substr(dot));
  const bool binary_kind =
      by_name.starts_with("font/") || (by_name.starts_with("image/") && by_name != "image/svg+xml");
  if (!by_name.empty() && !binary_kind) return std::string(by_name);
  if (std::string_view found = sniff(bytes); !found.empty()) return std::string(found);
  return by_name.empty() ? "application/octet-stream" : std::string(by_name);
}

std::string sha256(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// The policy's source hash of the entry page's one inline script (the early theme script): the first
// <script> element without a src attribute. Any other inline script is left without a hash, so the page's
// policy blocks it. Empty when the page has none.
std::string theme_script_hash(const std::string& html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos) {
      return "'sha256-" + base64(sha256(html.substr(tag_end + 1, close - tag_end - 1))) + "'";
    }
    pos = close;
  }
  return {};
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_embed <input folder> <output .cpp> <qualified function name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_path = argv[2];
  const std::string qualified = argv[3];
  auto sep = qualified.rfind("::");
  const std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
  const std::string fn = sep == std::string::npos ? qualified : qualified.substr(sep + 2);

  try {
    // Runs on every build: a fingerprint of the folder (names, sizes, times) skips the work when nothing
    // changed, and the table is rewritten only when its text changes, so nothing recompiles needlessly.
    std::vector<std::string> listing;
    for (const auto& de : fs::recursive_directory_iterator(root)) {
      if (!de.is_regular_file()) continue;
      listing.push_back(fs::relative(de.path(), root).generic_string() + "|" +
                        std::to_string(de.file_size()) + "|" +
                        std::to_string(de.last_write_time().time_since_epoch().count()));
    }
    std::sort(listing.begin(), listing.end());
    std::string fingerprint = "v1|" + qualified + "|" + root.generic_string() + "\n";
    for (const auto& l : listing) fingerprint += l + "\n";
    const fs::path stamp = out_path.string() + ".stamp";
    if (fs::exists(out_path) && fs::exists(stamp) && read_file(stamp) == fingerprint) return 0;

    std::vector<Entry> entries;
    std::string theme_hash;
    for (const auto& de : fs::recursive_directory_iterator(root)) {
      if (!de.is_regular_file()) continue;
      std::string rel = fs::relative(de.path(), root).generic_string();
      std::string bytes = read_file(de.path());
      Entry e;
      e.key = "/" + rel;
      e.mime = mime_of(e.key, bytes);
      e.size = bytes.size();
      e.etag = "\"" + hex(sha256(bytes)).substr(0, 20) + "\"";
      std::size_t cap = BrotliEncoderMaxCompressedSize(bytes.size());
      if (cap == 0) cap = bytes.size() + 1024;
      e.compressed.resize(cap);
      std::size_t csize = cap;
      if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                 reinterpret_cast<const uint8_t*>(bytes.data()), &csize,
                                 reinterpret_cast<uint8_t*>(e.compressed.data()))) {
        throw std::runtime_error("brotli failed on " + rel);
      }
      e.compressed.resize(csize);
      if (e.key == "/index.html") theme_hash = theme_script_hash(bytes);
      entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::ostringstream o;
    o << "// Generated by gen_embed from " << root.generic_string() << "; do not edit.\n";
    o << "#include \"platform/embedded_files.hpp\"\n\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      o << "const unsigned char d" << i << "[] = {";
      const auto& c = entries[i].compressed;
      for (std::size_t j = 0; j < c.size(); ++j) {
        if (j % 24 == 0) o << "\n";
        o << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ',';
      }
      o << "\n};\n";
    }
    o << "const ::tz::embedded::File files[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      o << "  {" << cxx_string(e.key) << ", " << cxx_string(e.mime) << ", " << cxx_string(e.etag) << ", {d"
        << i << ", sizeof d" << i << "}, " << e.size << "u},\n";
    }
    if (entries.empty()) o << "  {\"\", \"\", \"\", {}, 0u},\n";
    o << "};\nconst ::tz::embedded::Table table{std::span<const ::tz::embedded::File>(files, "
      << entries.size() << "), " << cxx_string(theme_hash) << "};\n}  // namespace\n\n";
    if (!ns.empty()) o << "namespace " << ns << " {\n";
    o << "const ::tz::embedded::Table& " << fn << "() { return table; }\n";
    if (!ns.empty()) o << "}  // namespace " << ns << "\n";

    std::string text = o.str();
    fs::create_directories(out_path.parent_path());
    if (!fs::exists(out_path) || read_file(out_path) != text) {
      std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + out_path.string());
    }
    std::ofstream(stamp, std::ios::binary | std::ios::trunc) << fingerprint;
  } catch (const std::exception& ex) {
    std::cerr << "gen_embed: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
