// The interface files compiled into the program: a static table of brotli-compressed entries, generated at
// build time by tools/gen_embed, and the lookup that answers a page request from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tz::embedded {

struct File {
  std::string_view path;  // "/index.html": below the build folder, leading "/", forward slashes
  std::string_view mime;  // decided at build time (extension for text formats, content for pictures)
  std::string_view etag;  // quoted, from the plain bytes
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // plain size
};

struct Table {
  std::span<const File> files;  // sorted by path
  // The CSP source hash ("'sha256-...'") of the entry page's one inline script, the early theme script (its
  // first inline script); empty when it has none. Other inline scripts have no hash and are blocked.
  std::string_view script_hashes;
};

// The interface's own table; defined by the generated source of the `tz_embedded` library.
const Table& ui_files();

// Exact key lookup ("/assets/index-abc.js"); null when absent.
const File* lookup(const Table& table, std::string_view key);
// The same on the interface's table (defined in `tz_embedded`).
const File* lookup(std::string_view key);

// Finds the file for a request path: drops one trailing "/", percent-decodes (invalid UTF-8 replaced), then
// tries the path, path + ".html", path + "/index.html" and finally "index.html" (so client routes get the
// entry page).
const File* resolve(const Table& table, std::string_view url_path);

// The plain bytes of an entry; nothing when the stored bytes do not decompress to the recorded size.
std::optional<std::string> decompress(const File& file);

// Percent-decodes a URL component; sequences that are not valid UTF-8 after decoding become U+FFFD.
std::string percent_decode(std::string_view in);

}  // namespace tz::embedded
