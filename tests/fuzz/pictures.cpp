// Pictures as they come from providers, packages and the user's files: the header readers, the stored-picture
// check and every decoder under a strip's limits, from memory and from a file. Input: the picture's bytes
// (up to 1 MiB).
#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/image_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size > (1u << 20)) return 0;
  const std::string_view bytes = fuzz::as_text(data, size);
  constexpr image_codec::Limits kLimits{4096, 4u << 20, 1000};
  const auto check = [&](const Result<image_codec::RgbaImage>& r) {
    if (!r) return;
    fuzz::require(r->width > 0 && r->height > 0, "a decoded picture has a size");
    fuzz::require(r->width <= kLimits.max_side && r->height <= kLimits.max_side, "sides within the limits");
    fuzz::require(std::uint64_t{r->width} * r->height <= kLimits.max_pixels, "pixels within the limits");
    fuzz::require(r->pixels.size() == std::size_t{r->width} * r->height * 4, "RGBA rows without padding");
  };
  const auto header = image_codec::header_size_bytes(bytes);
  (void)image_codec::header_fault(bytes);
  auto decoded = image_codec::decode_bytes(bytes, 0, kLimits);
  check(decoded);
  if (decoded && header) {
    fuzz::require(decoded->width == header->width && decoded->height == header->height, "header size kept");
  }
  check(image_codec::decode_bytes(bytes, 64, kLimits));

  const std::filesystem::path file = fuzz::workspace().root / "picture";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  (void)image_codec::header_size(file);
  (void)image_codec::file_header_fault(file);
  auto from_file = image_codec::decode_file(file, kLimits);
  check(from_file);
  if (from_file && decoded) {
    fuzz::require(from_file->pixels == decoded->pixels, "file and memory decode alike");
  }
  return 0;
}
