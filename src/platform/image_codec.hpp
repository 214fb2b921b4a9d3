// Pictures through Debian's codec libraries (libpng, libjpeg-turbo, libwebp): sizes from the header alone,
// whole decodes into 8-bit RGBA, and PNG or lossless WebP files written through a temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz::image_codec {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 8-bit RGBA, rows top to bottom without padding, alpha not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes refuse pictures of more pixels than this (4 GiB of RGBA would be one bad file away).
inline constexpr std::uint64_t kMaxPixels = 256ull * 1024 * 1024;

enum class Format { Png, Jpeg, Webp };

// The format a file name's extension names (png/apng, jpg/jpeg/jfif, webp; any letter case).
std::optional<Format> format_by_extension(const std::filesystem::path& name);

// The picture's size from its header only, the format chosen by the extension. Nothing for a missing file,
// an extension no decoder here knows, or a damaged header.
std::optional<Size> header_size_by_extension(const std::filesystem::path& file);
// The same with the format recognised from the content.
std::optional<Size> header_size(const std::filesystem::path& file);

// The whole picture as RGBA, the format recognised from the content. Io for a file that cannot be read,
// Custom with the codec's words for one that cannot be decoded.
Result<RgbaImage> decode_file(const std::filesystem::path& file);

// Writes the picture to `dest` (through a temporary file beside it, renamed over it at the end): PNG with
// the writer's default settings, or lossless WebP. Custom with the codec's words, or Io.
Status save(const RgbaImage& image, Format format, const std::filesystem::path& dest);

// ---- pictures held in memory ----

// The format recognised from the first bytes, if any.
std::optional<Format> sniff_bytes(std::string_view bytes);
// The size from the header only; nothing for an unknown format or a damaged header.
std::optional<Size> header_size_bytes(std::string_view bytes);
// The whole picture as RGBA. A JPEG may come out smaller than it is stored, by a power of two, as long as
// its longer side stays at least `min_long_side` (the decoder's own scaling saves most of the work of a
// large photo that is only going to be shrunk); 0 decodes at full size.
Result<RgbaImage> decode_bytes(std::string_view bytes, std::uint32_t min_long_side = 0);
// Shrinks or enlarges to `width` x `height`, each output pixel the area-weighted mean of the input pixels
// it covers.
RgbaImage resize_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
// Baseline JPEG of the picture's RGB (alpha dropped) at `quality` (1-100).
Result<std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace tz::image_codec
