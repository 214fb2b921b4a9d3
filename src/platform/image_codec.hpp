// Pictures through Debian's codec libraries (libpng, libjpeg-turbo, libwebp): sizes from the header alone,
// whole decodes into 8-bit RGBA, and PNG or lossless WebP files written through a temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/error.hpp"

namespace tz::image_codec {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Leaves new bytes unwritten when a buffer grows: a decoder writes every pixel itself, and a picture whose
// header promises more than its body holds fails before the pages it never filled are touched.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// 8-bit RGBA, rows top to bottom without padding, alpha not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;
};

// Decodes refuse pictures of more pixels than this (4 GiB of RGBA would be one bad file away).
inline constexpr std::uint64_t kMaxPixels = 256ull * 1024 * 1024;

// A progressive JPEG is decoded scan by scan, and each scan visits every 8x8 block of the colour channels it
// holds, however few bytes it has: a file of thousands of tiny scans, or of a few dozen over a very large
// picture, stops at one of these. Real files have about ten scans; a 128-megapixel one visits under 30
// million blocks in all.
inline constexpr int kMaxJpegScans = 1000;
inline constexpr std::uint64_t kMaxJpegScanBlocks = 32'000'000;

// What a decode may cost, given by its caller and checked on the header before anything is allocated.
struct Limits {
  std::uint32_t max_side = 65535;
  std::uint64_t max_pixels = kMaxPixels;
  int max_jpeg_scans = kMaxJpegScans;
  std::uint64_t max_jpeg_scan_blocks = kMaxJpegScanBlocks;
};

// Pictures the program keeps (a provider's picture, an imported cover or portrait, a package's pictures) are
// held to these when they come in, so a file whose header claims a size nobody should decode never gets in.
inline constexpr Limits kStoredLimits{16384, 100'000'000, kMaxJpegScans};

enum class Format { Png, Jpeg, Webp };

// The format a file name's extension names (png/apng, jpg/jpeg/jfif, webp; any letter case).
std::optional<Format> format_by_extension(const std::filesystem::path& name);

// The picture's size from its header only, the format chosen by the extension. Nothing for a missing file,
// an extension no decoder here knows, or a damaged header.
std::optional<Size> header_size_by_extension(const std::filesystem::path& file);
// The same with the format recognised from the content.
std::optional<Size> header_size(const std::filesystem::path& file);

// The whole picture as RGBA, the format recognised from the content. Io for a file that cannot be read,
// Custom with the codec's words for one that cannot be decoded (a body shorter than its header says
// included), or "图片过大: WxH" for a header over `limits`.
Result<RgbaImage> decode_file(const std::filesystem::path& file, const Limits& limits = {});

// Why a picture may not be kept, from its header alone: a text for a header over `limits`; nothing for one
// within them, for a header that does not read, or for a format no decoder here reads (none of those is
// ever decoded here).
std::optional<std::string> header_fault(std::string_view bytes, const Limits& limits = kStoredLimits);
std::optional<std::string> file_header_fault(const std::filesystem::path& file,
                                             const Limits& limits = kStoredLimits);

// Why a file a user chose as a picture (a cover, a portrait) cannot be one, judged by its bytes: content that
// is not PNG, JPEG or WebP whatever its name, a header that does not read, or a size over `limits`. Nothing
// for a usable picture.
std::optional<std::string> chosen_picture_fault(const std::filesystem::path& file,
                                                const Limits& limits = kStoredLimits);

// Writes the picture to `dest` (through a temporary file beside it, renamed over it at the end): PNG with
// the writer's default settings, or lossless WebP. Custom with the codec's words, or Io.
Status save(const RgbaImage& image, Format format, const std::filesystem::path& dest);

// Writes a PNG of `width` x `height` RGBA pixels a row at a time, so a picture of any length is written with
// one row in memory (through a temporary file beside `dest`, renamed over it at the end; the writer's default
// settings). `rows` is handed a function that takes the next row (width * 4 bytes, top to bottom) and must
// hand it exactly `height` rows; a failure it answers is answered and leaves `dest` as it was.
using PngRow = std::function<Status(const std::uint8_t* row)>;
Status save_png_rows(std::uint32_t width, std::uint32_t height, const std::filesystem::path& dest,
                     const std::function<Status(const PngRow& row)>& rows);

// ---- pictures held in memory ----

// The format recognised from the first bytes, if any.
std::optional<Format> sniff_bytes(std::string_view bytes);
// The size from the header only; nothing for an unknown format or a damaged header.
std::optional<Size> header_size_bytes(std::string_view bytes);
// The whole picture as RGBA. A JPEG may come out smaller than it is stored, by a power of two, as long as
// its longer side stays at least `min_long_side` (the decoder's own scaling saves most of the work of a
// large photo that is only going to be shrunk); 0 decodes at full size.
Result<RgbaImage> decode_bytes(std::string_view bytes, std::uint32_t min_long_side = 0,
                               const Limits& limits = {});
// Shrinks or enlarges to `width` x `height`, each output pixel the area-weighted mean of the input pixels
// it covers.
RgbaImage resize_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
// Baseline JPEG of the picture's RGB (alpha dropped) at `quality` (1-100).
Result<std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace tz::image_codec
