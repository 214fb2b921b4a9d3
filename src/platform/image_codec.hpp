// Pictures through Debian's codec libraries (libpng, libjpeg-turbo, libwebp): sizes from the header alone,
// whole decodes into 8-bit RGBA, and PNG or lossless WebP files written through a temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace tz::image_codec
