// Small pictures whose headers lie, made byte by byte: what a hostile provider or package would send.
#pragma once

#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/image_codec.hpp"

namespace tz::testing {

inline std::string be32_bytes(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string le32_bytes(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

inline std::uint32_t crc32_of(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  return be32_bytes(static_cast<std::uint32_t>(data.size())) + type + data + be32_bytes(crc32_of(type + data));
}

// A PNG whose header says `w` x `h` (8-bit RGBA) with a few hundred bytes of image data: far less than the
// picture it claims.
inline std::string lying_png(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = be32_bytes(w) + be32_bytes(h) + std::string("\x08\x06\x00\x00\x00", 5);
  // A stored (uncompressed) deflate block of zero bytes: row filters and pixels that run out at once.
  std::string zdata = std::string("\x78\x01", 2) + std::string("\x01\x00\x01\xFF\xFE", 5) + '\0' +
                      std::string("\x00\x01\x00\x01", 4);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("tEXt", std::string("Comment\0", 8) + std::string(1500, 'x')) + png_chunk("IDAT", zdata) +
         png_chunk("IEND", "");
}

// A real picture, encoded by libjpeg; `progressive` for a multi-scan file, `flat` for one grey level.
inline std::string small_jpeg(int side, bool progressive, bool flat = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(side);
  cinfo.image_height = static_cast<JDIMENSION>(side);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(side));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < side; ++x)
      row[static_cast<std::size_t>(x)] = flat ? 128 : static_cast<unsigned char>(x * 7 + cinfo.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

// The offset of the first marker `m` (0xFF m) after SOI, skipping segment bodies.
inline std::size_t jpeg_marker(const std::string& j, unsigned char m) {
  std::size_t i = 2;
  while (i + 4 <= j.size() && static_cast<unsigned char>(j[i]) == 0xFF) {
    const auto code = static_cast<unsigned char>(j[i + 1]);
    if (code == m) return i;
    const std::size_t len = (static_cast<unsigned char>(j[i + 2]) << 8) | static_cast<unsigned char>(j[i + 3]);
    i += 2 + len;
  }
  return std::string::npos;
}

// A 64x64 baseline JPEG whose frame header says `w` x `h`: its data ends long before the picture does.
inline std::string lying_jpeg(std::uint16_t w, std::uint16_t h) {
  std::string j = small_jpeg(64, false);
  const std::size_t sof = jpeg_marker(j, 0xC0);
  j[sof + 5] = char(h >> 8);
  j[sof + 6] = char(h);
  j[sof + 7] = char(w >> 8);
  j[sof + 8] = char(w);
  return j;
}

// The progressive JPEG `j` with its scan number `index` (from 0) repeated `scans` times and the scans after it
// left out.
inline std::string repeat_scan(const std::string& j, int index, int scans) {
  std::size_t sos = jpeg_marker(j, 0xDA);
  // A scan, with the tables before it, runs to the next marker after its own that is neither a stuffed byte
  // nor a restart.
  const auto scan_end = [&j](std::size_t at) {
    const auto length = [&j](std::size_t m) {
      return (static_cast<unsigned char>(j[m + 2]) << 8) | static_cast<unsigned char>(j[m + 3]);
    };
    while (static_cast<unsigned char>(j[at + 1]) != 0xDA) at += 2 + length(at);
    std::size_t end = at + 2 + length(at);
    while (end + 1 < j.size() &&
           !(static_cast<unsigned char>(j[end]) == 0xFF && j[end + 1] != 0 &&
             !(static_cast<unsigned char>(j[end + 1]) >= 0xD0 && static_cast<unsigned char>(j[end + 1]) <= 0xD7)))
      ++end;
    return end;
  };
  std::string out = j.substr(0, sos);
  for (int i = 0; i < index; ++i) {
    const std::size_t end = scan_end(sos);
    out += j.substr(sos, end - sos);
    sos = end;
  }
  const std::string scan = j.substr(sos, scan_end(sos) - sos);
  for (int i = 0; i < scans; ++i) out += scan;
  return out + "\xFF\xD9";
}

// A progressive JPEG of `side` x `side` whose first scan is repeated `scans` times.
inline std::string many_scan_jpeg(int scans, int side = 16) { return repeat_scan(small_jpeg(side, true), 0, scans); }

// The costliest scans for their bytes: a flat `side` x `side` progressive JPEG whose first AC scan (one run of
// empty blocks, a few bytes however large the picture) is repeated `scans` times; each one still visits every
// block.
inline std::string empty_scan_jpeg(int scans, int side) {
  return repeat_scan(small_jpeg(side, true, true), 1, scans);
}

// A real PNG of `w` x `h` one-bit grey pixels, all black: a few tens of kilobytes that decode to w x h x 4
// bytes of RGBA (a 16000 x 16000 one is about 31 KB).
inline std::string png_bomb(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = be32_bytes(w) + be32_bytes(h) + std::string("\x01\x00\x00\x00\x00", 5);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string row((w + 7) / 8 + 1, '\0');  // filter byte 0, then the packed pixels
  std::string zdata;
  char out[64 * 1024];
  for (std::uint32_t y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      zdata.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", zdata) +
         png_chunk("IEND", "");
}

// A lossless WebP of 50 bytes whose header says `w` x `h` (at most 16384 each).
inline std::string lying_webp(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
  std::string vp8l = std::string("\x2F", 1) + le32_bytes(bits) + std::string(21, '\0');
  std::string chunk = "VP8L" + le32_bytes(static_cast<std::uint32_t>(vp8l.size())) + vp8l;
  return "RIFF" + le32_bytes(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace tz::testing
