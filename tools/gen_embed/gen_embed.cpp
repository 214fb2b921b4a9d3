// Build-time generator of an embedded file table: every file below a folder becomes a brotli-compressed byte
// array in a C++ source file, keyed by its path below the folder ("/index.html"), with its MIME type, plain
// size and an ETag. The inline scripts of index.html are hashed for the content security policy.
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

// Text formats by extension; pictures and fonts by their content, so a misnamed file still gets its real
// type.
std::string mime_of(const std::string& key, const std::string& bytes) {
  auto dot = key.find_last_of('.');
  auto slash = key.find_last_of('/');
  std::string ext =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : key.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext.empty() || ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain";
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.compare(8, 4, "WEBP") == 0)
    return "image/webp";
  if (bytes.size() >= 4 && bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) return "image/x-icon";
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  return "application/octet-stream";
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

// The source hashes of the inline <script> elements (those without a src attribute) of an HTML page.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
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
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      hashes.push_back("'sha256-" + base64(sha256(body)) + "'");
    }
    pos = close;
  }
  return hashes;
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
    std::vector<std::string> hashes;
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
      if (e.key == "/index.html") hashes = inline_script_hashes(bytes);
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
    std::string joined;
    for (const auto& h : hashes) joined += (joined.empty() ? "" : " ") + h;
    o << "};\nconst ::tz::embedded::Table table{std::span<const ::tz::embedded::File>(files, "
      << entries.size() << "), " << cxx_string(joined) << "};\n}  // namespace\n\n";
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
