/*
 * Looks up a MIME type by searching one constant table from top to bottom. for_path cuts the
 * extension from a path and hands it, dot included, to for_extension, so both follow the same
 * matching rule.
 */
#include "shared/mime_types.hpp"
#include "shared/ascii.hpp"

#include <utility>

namespace tz::mime {

namespace {

// Both columns are string literals, so a returned view stays valid for the whole run.
constexpr std::pair<std::string_view, std::string_view> kTable[] = {
    // The interface's own files.
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    // Pictures.
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    // Video and sound.
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".mov", "video/quicktime"},
    {".mkv", "video/x-matroska"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".flac", "audio/flac"},
};

}  // namespace

std::string_view for_extension(std::string_view extension) {
  for (const auto& [ext, type] : kTable) {
    if (ascii::iequals(ext, extension)) return type;
  }
  return {};
}

std::string_view for_path(std::string_view path) {
  // Cutting at the last slash first keeps dots in folder names out: "v1.2/readme" has no
  // extension, while "a/b.tar.mp4" is looked up as ".mp4".
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return for_extension(name.substr(dot));
}

}  // namespace tz::mime
