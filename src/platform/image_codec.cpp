/*
 * Reads, measures, shrinks and writes PNG, JPEG and WebP pictures, with 8-bit RGBA rows packed
 * without gaps as the common form between all steps. A file is opened by open_picture, recognised
 * by its first bytes (by its name only in header_size_by_extension) and handed, standing at its
 * start, to a size reader or a decoder; bytes in memory take the same route through sniff_bytes.
 * Each decoder holds the header's size against the limits before it allocates pixels. Files are
 * written through write_stream, either from a whole image or row by row, while encode_jpeg answers
 * bytes in memory. Calls share no state with one another.
 */
#include "platform/image_codec.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/atomic_file.hpp"
#include "shared/ascii.hpp"
#include "shared/user_file.hpp"

namespace tz::image_codec {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A stdio stream that owns `fd`, which is closed here when no stream can be made.
Result<FilePtr> stream_over(int fd, const char* mode) {
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    // Saved before the close, which may overwrite errno with an outcome of its own.
    const int err = errno;
    ::close(fd);
    return fail(AppError::from_errno(err));
  }
  return FilePtr(f);
}

// Opens a picture through the one opener of user files (regular files only, size capped).
Result<FilePtr> open_picture(const fs::path& file) {
  auto opened = user_file::open(file, user_file::kPictureMaxBytes);
  if (!opened) return fail(opened.error());
  // Ownership of the descriptor passes on here: release() lets go of it, and stream_over closes it
  // or puts it into the stream.
  return stream_over(opened->release(), "rb");
}

// Writes `dest` through a stdio stream over a copy of the descriptor of the atomic writer's temporary file
// (the writer closes its own); a stream that cannot be flushed at its close fails the write.
Status write_stream(const fs::path& dest, const std::function<Status(std::FILE*)>& body) {
  if (auto ok = user_file::check_path(dest.native()); !ok) return fail(ok.error());
  return atomic_file::write_with(dest, [&](int fd) -> Status {
    // fclose also closes the descriptor below the stream, so the stream gets a duplicate and `fd`
    // stays open for the writer that owns it.
    const int own = ::dup(fd);
    if (own < 0) return fail(AppError::from_errno(errno));
    auto out = stream_over(own, "wb");
    if (!out) return fail(out.error());
    Status written = body(out->get());
    // The explicit close makes the final flush observable: buffered bytes may meet a full disk
    // only here, and the deleter of FilePtr would drop that result. release() keeps the deleter
    // from closing the stream a second time.
    const bool closed = std::fclose(out->release()) == 0;
    const int err = errno;
    // The body's own error comes first, since a failed close after it is usually just a
    // consequence.
    if (!written) return written;
    if (!closed) return fail(AppError::from_errno(err));
    return {};
  });
}

// Tells the format from the first 12 bytes and rewinds, because the decoders read from the
// stream's current position. A short file is compared only with signatures that fit in what was
// read: 5 bytes can still be a JPEG (3 bytes needed) but not a PNG (8). For WebP, bytes 4 to 7
// hold the RIFF length and are left out of the comparison.
std::optional<Format> sniff(std::FILE* f) {
  unsigned char head[12] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::Jpeg;
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return Format::Webp;
  return std::nullopt;
}

AppError codec_error(std::string text) {
  return AppError::custom(std::move(text));
}

// A zero side counts as over the limits too, so a picture that passes has at least one pixel.
// Callers hand in 32-bit sides, whose product cannot overflow 64 bits.
bool over_limits(std::uint64_t w, std::uint64_t h, const Limits& limits) {
  return w == 0 || h == 0 || w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels;
}

std::string too_large_text(std::uint64_t w, std::uint64_t h) {
  return fmt::format("图片过大: {}x{}", w, h);
}

// --- PNG -------------------------------------------------------------------------------------------------

std::optional<Size> png_size(std::FILE* f) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, f)) return std::nullopt;
  Size s{image.width, image.height};
  // A successful begin leaves read state allocated inside `image`; since no finish follows when
  // only the size is wanted, it is released here.
  png_image_free(&image);
  return s;
}

// The rest of a PNG decode once its header is read: the pixel cap, then RGBA pixels.
Result<RgbaImage> png_finish_rgba(png_image& image, const Limits& limits) {
  // Takes over an `image` whose begin succeeded and releases its read state on every path: by hand
  // here and after a failure, by libpng itself when the finish succeeds.
  if (over_limits(image.width, image.height, limits)) {
    png_image_free(&image);
    return fail(codec_error(too_large_text(image.width, image.height)));
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the byte count from it: a 10x10
  // picture needs 400 bytes as RGBA. It also makes libpng convert palette, grey and 16-bit
  // pictures to this one layout.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // The row stride of 0 means rows without padding, the layout the rest of the code indexes by
  // width * 4.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string text = image.message;
    png_image_free(&image);
    return fail(codec_error(std::move(text)));
  }
  return out;
}

Result<RgbaImage> png_decode(std::FILE* f, const Limits& limits) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, f)) return fail(codec_error(image.message));
  return png_finish_rgba(image, limits);
}

// --- JPEG ------------------------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: the library only knows the address of `mgr`, and jpeg_fail casts
  // that address back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Replaces the library's default error_exit, which ends the process. The library relies on this
// handler not returning, so it stores the message in `text` and jumps to the setjmp of the run
// that set up this JpegError.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Warnings are silent, except those saying the data ran out: the library would fill the rest of the picture
// with grey and call it a success.
void jpeg_quiet(j_common_ptr cinfo, int level) {
  // Warnings arrive as level -1, trace messages as 0 and above.
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) jpeg_fail(cinfo);
}

// Counts the scans of a progressive picture, and the blocks they visit, as each scan starts: called before
// every step of reading, so a scan over the limits stops before it is decoded.
struct JpegProgress {
  // First member for the same reason as in JpegError: jpeg_watch_scans casts the library's pointer
  // back to JpegProgress.
  jpeg_progress_mgr mgr;
  int max_scans = 0;
  std::uint64_t max_blocks = 0;
  int counted_scan = 0;
  std::uint64_t blocks = 0;
};

// Bounds the work a small progressive file can cause, which the pixel cap alone does not, since
// every scan may visit the whole picture again. It ends the decode the way jpeg_fail does, with a
// text in JpegError and a jump, so it may run only while the setjmp in jpeg_run is in force.
void jpeg_watch_scans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
  auto* err = reinterpret_cast<JpegError*>(common->err);
  if (cinfo->input_scan_number > progress->max_scans) {
    std::snprintf(err->text, sizeof err->text, "JPEG 扫描次数过多（超过 %d 次）", progress->max_scans);
    std::longjmp(err->jump, 1);
  }
  // The scan's number and its channels are set together when its header is read.
  if (cinfo->input_scan_number == progress->counted_scan) return;
  // Remembering the number makes each scan count once, although the monitor is called many times
  // during it. A scan of one full-size channel of an 800x600 picture adds 100 * 75 = 7500 blocks,
  // so ten such scans add 75000.
  progress->counted_scan = cinfo->input_scan_number;
  for (int i = 0; i < cinfo->comps_in_scan; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    progress->blocks += std::uint64_t{c->width_in_blocks} * c->height_in_blocks;
  }
  if (progress->blocks > progress->max_blocks) {
    std::snprintf(err->text, sizeof err->text, "JPEG 扫描过多（第 %d 次扫描超出解码工作上限）",
                  cinfo->input_scan_number);
    std::longjmp(err->jump, 1);
  }
}

// One decode for a file and for bytes in memory: `f` when given, else `bytes`. With `min_long_side`, a large
// picture is decoded at the smallest of 1/2, 1/4 or 1/8 scale that keeps its longer side at least that long.
// Only plain locals live between setjmp and a longjmp here; the caller owns the buffer.
bool jpeg_run(std::FILE* f, std::string_view bytes, bool whole, std::uint32_t min_long_side, Size& size,
              PixelBuffer* pixels, JpegError& err, const Limits& limits = {}) {
  // Zeroed so that jpeg_destroy_decompress in the error branch also works when the create call
  // itself fails: it finds no memory manager and has nothing to release.
  jpeg_decompress_struct cinfo{};
  JpegProgress progress{};
  progress.mgr.progress_monitor = jpeg_watch_scans;
  progress.max_scans = limits.max_jpeg_scans;
  progress.max_blocks = limits.max_jpeg_scan_blocks;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.text[0] = '\0';
  // Reached a second time through longjmp from jpeg_fail or jpeg_watch_scans. It has to stand
  // before the create call, which can already raise an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Set only after the create call, which clears the struct apart from its error manager and
  // client data; an earlier assignment would be lost and the scan limits with it.
  cinfo.progress = &progress.mgr;
  if (f)
    jpeg_stdio_src(&cinfo, f);
  else
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // With `whole` false the run ends after this, so `size` is the stored size and `pixels` may be
  // null.
  size = {cinfo.image_width, cinfo.image_height};
  if (whole) {
    // The limits apply to the stored size, even when a scaled decode would make a smaller picture.
    if (over_limits(size.width, size.height, limits)) {
      std::snprintf(err.text, sizeof err.text, "%s", too_large_text(size.width, size.height).c_str());
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    // For a longer side of 4000 and a min_long_side of 900, the loop accepts 4000 / 2 = 2000 and
    // 4000 / 4 = 1000 but not 4000 / 8 = 500, so denom ends at 4. A min_long_side of 0 keeps full
    // scale.
    const std::uint32_t longer = size.width > size.height ? size.width : size.height;
    unsigned denom = 1;
    while (min_long_side > 0 && denom < 8 && longer / (denom * 2) >= min_long_side) denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    // The output size is read from the library after the start, because it does the rounding for
    // scaled pictures; the buffer and the row offsets below must agree with it.
    size = {cinfo.output_width, cinfo.output_height};
    pixels->resize(std::size_t{size.width} * size.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels->data() + std::size_t{cinfo.output_scanline} * size.width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Reads the header only and applies no limits: callers that care compare the size themselves.
std::optional<Size> jpeg_size(std::FILE* f) {
  JpegError err;
  Size s;
  if (!jpeg_run(f, {}, false, 0, s, nullptr, err) || s.width == 0 || s.height == 0) return std::nullopt;
  return s;
}

// Owns the pixel buffer and the error text outside jpeg_run, so a longjmp inside that call skips
// no destructor of theirs. On success the width and height are those of the scaled picture, not of
// the header.
Result<RgbaImage> jpeg_decode(std::FILE* f, std::string_view bytes, std::uint32_t min_long_side,
                              const Limits& limits) {
  JpegError err;
  RgbaImage out;
  Size s;
  if (!jpeg_run(f, bytes, true, min_long_side, s, &out.pixels, err, limits))
    return fail(codec_error(err.text));
  out.width = s.width;
  out.height = s.height;
  return out;
}

// --- WebP ------------------------------------------------------------------------------------------------

std::optional<Size> webp_size(std::FILE* f) {
  // The size lies in the first chunk header; a few kilobytes hold it in every form.
  std::vector<std::uint8_t> head(4096);
  // Trimmed to what was read, so that a file shorter than 4096 bytes is not parsed beyond its end.
  // The stream is left after these bytes.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  int w = 0, h = 0;
  if (!WebPGetInfo(head.data(), head.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<RgbaImage> webp_decode_bytes(std::string_view bytes, const Limits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int w = 0, h = 0;
  if (!WebPGetInfo(data, bytes.size(), &w, &h)) return fail(codec_error("WebP 文件头无效"));
  // The signs are checked before the conversion to unsigned, where a negative side would turn into
  // a huge one.
  if (w <= 0 || h <= 0 || over_limits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits))
    return fail(codec_error(too_large_text(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h))));
  RgbaImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  // The decoder gets both the buffer size and the stride of width * 4 bytes, and fails rather than
  // write past the end.
  if (!WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(),
                          static_cast<int>(out.width * 4)))
    return fail(codec_error("WebP 解码失败"));
  return out;
}

Result<RgbaImage> webp_decode(std::FILE* f, const Limits& limits) {
  // The header first: a picture over the limits is refused before its body is read.
  if (auto size = webp_size(f); size && over_limits(size->width, size->height, limits))
    return fail(codec_error(too_large_text(size->width, size->height)));
  // webp_size has moved the stream on, and the decoder needs the file from its first byte.
  std::rewind(f);
  std::string bytes;
  char buf[64 * 1024];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, got);
  // fread answers 0 both at the end of the file and on an error; only ferror tells them apart, and
  // without it a broken read would pass for a short file.
  if (std::ferror(f)) return fail(AppError::from_errno(errno));
  return webp_decode_bytes(bytes, limits);
}

// Expects the stream at its start: sniff rewinds it, and header_size_by_extension has only just
// opened it. Nothing comes back when the content does not parse as `format`.
std::optional<Size> size_of(std::FILE* f, Format format) {
  switch (format) {
    case Format::Png:
      return png_size(f);
    case Format::Jpeg:
      return jpeg_size(f);
    case Format::Webp:
      return webp_size(f);
  }
  return std::nullopt;
}

// --- writing ---------------------------------------------------------------------------------------------

const char* webp_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "内存不足";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "图片尺寸超出 WebP 上限（16383 像素）";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP 文件过大";
    default:
      return "WebP 编码失败";
  }
}

// Called by the encoder for each piece of output; custom_ptr is the string set up in write_webp.
// Answering 0 would abort the encoding.
int webp_collect(const std::uint8_t* data, std::size_t size, const WebPPicture* pic) {
  static_cast<std::string*>(pic->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
  return 1;
}

// Encodes losslessly into memory first and then writes the bytes in one go, so encoder errors and
// file errors are reported apart.
Status write_webp(const RgbaImage& image, std::FILE* out) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(codec_error("WebP 编码器版本不符"));
  config.lossless = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return fail(codec_error("WebP 编码器版本不符"));
  // Lossless encoding works on ARGB pixels; without this the import would convert them to YUV and
  // lose colour detail.
  pic.use_argb = 1;
  pic.width = static_cast<int>(image.width);
  pic.height = static_cast<int>(image.height);
  std::string bytes;
  pic.writer = webp_collect;
  pic.custom_ptr = &bytes;
  // Checked before the import, while the picture holds no memory yet, so this return needs no
  // WebPPictureFree.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return fail(codec_error(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
  }
  if (!WebPPictureImportRGBA(&pic, image.pixels.data(), static_cast<int>(image.width * 4))) {
    const WebPEncodingError error = pic.error_code;
    WebPPictureFree(&pic);
    return fail(codec_error(webp_error_text(error)));
  }
  const bool ok = WebPEncode(&config, &pic);
  const WebPEncodingError error = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) return fail(codec_error(webp_error_text(error)));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    return fail(AppError::from_errno(errno));
  return {};
}

// Both zeros are deliberate: the first says the samples are 8-bit already and need no conversion,
// the second that the rows have no padding.
Status write_png(const RgbaImage& image, std::FILE* out) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_stdio(&png, out, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return fail(codec_error(std::move(text)));
  }
  return {};
}

// libpng's row-by-row writer. Its errors jump back to the setjmp of the call that raised them: each call
// that can raise one is its own small frame holding nothing that needs destroying.
class PngRowWriter {
 public:
  // libpng keeps the address of error_ for on_error, so the object must stay where it is; this is
  // one reason copying is deleted. A failed allocation is not reported here but by begin().
  explicit PngRowWriter(std::FILE* out) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, on_error, on_warning);
    if (png_) info_ = png_create_info_struct(png_);
    out_ = out;
  }
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;
  ~PngRowWriter() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }

  // Comes first, then row() once for each of the `height` rows, each of width * 4 bytes, then
  // end(). After any false, error() has the text and the writer should only be destroyed.
  bool begin(std::uint32_t width, std::uint32_t height) {
    if (!png_ || !info_) {
      error_ = "内存不足";
      return false;
    }
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, out_);
    png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
    return true;
  }
  bool row(const std::uint8_t* pixels) {
    // Set anew in each call: the buffer still holds the frame of the previous call, which has
    // returned, and jumping there would be undefined behaviour.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, pixels);
    return true;
  }
  bool end() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, info_);
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  // libpng requires that its error handler does not return. The text is stored before the jump,
  // which lands in begin(), row() or end() and makes that call answer false.
  static void on_error(png_structp png, png_const_charp text) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = text ? text : "PNG 编码失败";
    png_longjmp(png, 1);
  }
  // Replaces the default handler, which prints warnings to stderr.
  static void on_warning(png_structp, png_const_charp) {}

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::FILE* out_ = nullptr;
  std::string error_;
};

// --- pictures in memory ----------------------------------------------------------------------------------

bool jpeg_encode_run(const RgbaImage& image, int quality, unsigned char** out, unsigned long* out_size,
                     JpegError& err) {
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.text[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // The library allocates the output itself and publishes its address and length through `out` and
  // `out_size`; the length is final only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped by the converter
  // Must follow in_color_space, from which the defaults choose the stored colour space, and
  // precede the quality, whose tables it would otherwise reset.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const, but the compressor only reads the rows.
    auto* row =
        const_cast<JSAMPLE*>(image.pixels.data() + std::size_t{cinfo.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// How the input pixels [first, first + weights.size()) make one output pixel along one axis.
struct Span {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Output pixel i covers the input interval [i * scale, (i + 1) * scale); each input pixel weighs by the
// part of it inside that interval, the weights summing to one.
std::vector<Span> area_spans(std::uint32_t in, std::uint32_t out) {
  std::vector<Span> spans(out);
  // Shrinking 5 pixels to 2 gives a scale of 2.5. Output 0 covers [0, 2.5) with parts 1, 1 and
  // 0.5, which become 0.4, 0.4 and 0.2; output 1 covers [2.5, 5) from pixel 2 on with 0.2, 0.4 and
  // 0.4. Enlarging works too: each interval is then narrower than one input pixel.
  const double scale = static_cast<double>(in) / out;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double lo = i * scale;
    const double hi = (i + 1) * scale;
    auto first = static_cast<std::uint32_t>(lo);
    auto last = static_cast<std::uint32_t>(hi);
    // The last interval ends at `in`, one past the last valid index.
    if (last >= in) last = in - 1;
    // An interval ending exactly on a pixel border does not touch the next pixel: from 4 to 2,
    // output 0 covers [0, 2), so `last` goes from 2 back to 1.
    if (static_cast<double>(last) >= hi && last > first) --last;
    Span& s = spans[i];
    s.first = first;
    double total = 0;
    for (std::uint32_t k = first; k <= last; ++k) {
      const double a = std::max(lo, static_cast<double>(k));
      const double b = std::min(hi, static_cast<double>(k) + 1);
      const double w = b > a ? b - a : 0;
      s.weights.push_back(static_cast<float>(w));
      total += w;
    }
    // Without any overlap the pixel `first` is taken whole, which also avoids dividing by zero.
    if (total <= 0) {
      s.weights.assign(1, 1.0f);
    } else {
      for (float& w : s.weights) w = static_cast<float>(w / total);
    }
  }
  return spans;
}

}  // namespace

// The in-memory twin of sniff: the signatures in both must be kept the same, or a picture would be
// recognised from a file and refused from memory.
std::optional<Format> sniff_bytes(std::string_view bytes) {
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (bytes.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::Jpeg;
  if (bytes.size() >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return Format::Webp;
  return std::nullopt;
}

// Parses the header only and applies no limits; nothing comes back for an unknown format, a broken
// header or, for JPEG and WebP, a zero side.
std::optional<Size> header_size_bytes(std::string_view bytes) {
  const auto format = sniff_bytes(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::Png: {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
      Size s{image.width, image.height};
      png_image_free(&image);
      return s;
    }
    case Format::Jpeg: {
      JpegError err;
      Size s;
      if (!jpeg_run(nullptr, bytes, false, 0, s, nullptr, err) || s.width == 0 || s.height == 0)
        return std::nullopt;
      return s;
    }
    case Format::Webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h) || w <= 0 ||
          h <= 0)
        return std::nullopt;
      return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
  return std::nullopt;
}

// Only JPEG makes use of min_long_side, since its decoder can scale while decoding; PNG and WebP
// come back at full size, so callers must not count on a smaller picture.
Result<RgbaImage> decode_bytes(std::string_view bytes, std::uint32_t min_long_side, const Limits& limits) {
  const auto format = sniff_bytes(bytes);
  if (!format) return fail(codec_error("无法识别的图片格式"));
  switch (*format) {
    case Format::Png: {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return fail(codec_error(image.message));
      return png_finish_rgba(image, limits);
    }
    case Format::Jpeg:
      return jpeg_decode(nullptr, bytes, min_long_side, limits);
    case Format::Webp:
      return webp_decode_bytes(bytes, limits);
  }
  return fail(codec_error("无法识别的图片格式"));
}

RgbaImage resize_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  RgbaImage out{width, height, {}};
  // With a zero side anywhere the result has the size asked for but no pixels; save and
  // encode_jpeg both refuse such an image.
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  out.pixels.resize(std::size_t{width} * height * 4);
  const auto xs = area_spans(image.width, width);
  const auto ys = area_spans(image.height, height);
  // Rows are resampled across first, each input row once per output row that needs it; the two last rows
  // are kept, which covers every input row shared by neighbouring output rows.
  std::vector<float> cache_a(std::size_t{width} * 4), cache_b(std::size_t{width} * 4);
  // -1 marks an empty cache; it is kept in 64 bits so that it equals no 32-bit row number.
  std::int64_t row_a = -1, row_b = -1;
  auto across = [&](std::uint32_t y) -> const std::vector<float>& {
    if (row_a == y) return cache_a;
    if (row_b == y) return cache_b;
    // After the swap cache_a holds the older row, which is overwritten, and the newer one survives
    // in cache_b. From 5 rows to 2, output row 0 reads rows 0, 1 and 2, and output row 1 finds row
    // 2 still cached. The returned reference is good only until the next call.
    std::swap(cache_a, cache_b);
    std::swap(row_a, row_b);
    const std::uint8_t* src = image.pixels.data() + std::size_t{y} * image.width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const Span& s = xs[x];
      const std::uint8_t* p = src + std::size_t{s.first} * 4;
      for (float w : s.weights) {
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
        acc[3] += w * p[3];
        p += 4;
      }
      std::copy(acc, acc + 4, cache_a.begin() + std::size_t{x} * 4);
    }
    row_a = y;
    return cache_a;
  };
  std::vector<float> acc(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Span& s = ys[y];
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      const std::vector<float>& row = across(s.first + static_cast<std::uint32_t>(k));
      const float w = s.weights[k];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w * row[i];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * 4;
    for (std::size_t i = 0; i < acc.size(); ++i) {
      // Adding a half before the cast, which cuts off the fraction, rounds to the nearest value:
      // 127.6 becomes 128.1 and then 128. The clamp is needed at the top, where a full 255 becomes
      // 255.5 and rounding in the weights can add a little more.
      const float v = acc[i] + 0.5f;
      dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

Result<std::string> encode_jpeg(const RgbaImage& image, int quality) {
  // The encoder reads width * 4 bytes for each row without knowing the buffer's length, so a pixel
  // buffer that does not match the size is refused first.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4 || image.width == 0 ||
      image.height == 0)
    return fail(codec_error("图片尺寸异常"));
  // Null and zero tell jpeg_mem_dest to allocate its own buffer; it uses malloc, hence std::free
  // below. The result is copied into a string before that.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegError err;
  const bool ok = jpeg_encode_run(image, quality, &buffer, &size, err);
  std::string out;
  if (ok && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!ok) return fail(codec_error(err.text));
  return out;
}

// Goes by the name alone, ignoring case: "photo.JPG" is a JPEG. A file called just ".png" has no
// extension by the rules of std::filesystem and gives nothing.
std::optional<Format> format_by_extension(const fs::path& name) {
  std::string ext = name.filename().extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = ascii::lower(ext);
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
  if (ext == "webp") return Format::Webp;
  return std::nullopt;
}

// Skips sniffing and trusts the name, so a JPEG called "a.png" gives no size here, while
// header_size finds it.
std::optional<Size> header_size_by_extension(const fs::path& file) {
  const auto format = format_by_extension(file);
  if (!format) return std::nullopt;
  auto f = open_picture(file);
  if (!f) return std::nullopt;
  return size_of(f->get(), *format);
}

std::optional<Size> header_size(const fs::path& file) {
  auto f = open_picture(file);
  if (!f) return std::nullopt;
  const auto format = sniff(f->get());
  if (!format) return std::nullopt;
  return size_of(f->get(), *format);
}

namespace {

// A header that does not read is not judged here: such a file is never decoded anyway.
std::optional<std::string> size_fault(const std::optional<Size>& size, const Limits& limits) {
  if (!size) return std::nullopt;
  if (over_limits(size->width, size->height, limits))
    return fmt::format("图片尺寸 {}x{} 超出上限（每边至多 {} 像素，共至多 {} 像素）", size->width,
                       size->height, limits.max_side, limits.max_pixels);
  return std::nullopt;
}

}  // namespace

// Nothing means no objection, not a valid picture: unknown formats and unreadable headers pass,
// and only a size over the limits yields a text.
std::optional<std::string> header_fault(std::string_view bytes, const Limits& limits) {
  if (!sniff_bytes(bytes)) return std::nullopt;
  return size_fault(header_size_bytes(bytes), limits);
}

// Unlike header_size, it reports a file that cannot be opened, with the opener's own text; unknown
// content still passes as in header_fault.
std::optional<std::string> file_header_fault(const fs::path& file, const Limits& limits) {
  auto f = open_picture(file);
  if (!f) return f.error().display();
  const auto format = sniff(f->get());
  if (!format) return std::nullopt;
  return size_fault(size_of(f->get(), *format), limits);
}

// The strictest of the three checks: unknown content and an unreadable or zero size are faults
// here as well. The zero case is handled before size_fault, which would call it a size over the
// limits.
std::optional<std::string> chosen_picture_fault(const fs::path& file, const Limits& limits) {
  auto f = open_picture(file);
  if (!f) return f.error().display();
  const auto format = sniff(f->get());
  if (!format) return std::string("文件内容不是 PNG、JPEG 或 WebP 图片");
  const auto size = size_of(f->get(), *format);
  if (!size || size->width == 0 || size->height == 0) return std::string("图片文件已损坏，读不出尺寸");
  return size_fault(size, limits);
}

// Goes by the content, not the extension, and always decodes at full scale: the 0 given to
// jpeg_decode switches the reduction off.
Result<RgbaImage> decode_file(const fs::path& file, const Limits& limits) {
  auto f = open_picture(file);
  if (!f) return fail(f.error());
  const auto format = sniff(f->get());
  if (!format) return fail(codec_error("无法识别的图片格式"));
  switch (*format) {
    case Format::Png:
      return png_decode(f->get(), limits);
    case Format::Jpeg:
      return jpeg_decode(f->get(), {}, 0, limits);
    case Format::Webp:
      return webp_decode(f->get(), limits);
  }
  return fail(codec_error("无法识别的图片格式"));
}

Status save(const RgbaImage& image, Format format, const fs::path& dest) {
  if (format == Format::Jpeg) return fail(codec_error("JPEG 不支持透明通道"));
  // A 10x10 image must hold exactly 400 bytes; the encoders below trust the sides and would read
  // past a shorter buffer.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4 || image.width == 0 ||
      image.height == 0)
    return fail(codec_error("图片尺寸异常"));
  // Written straight into a temporary file beside `dest`, renamed over it at the end.
  return write_stream(dest, [&](std::FILE* out) {
    return format == Format::Png ? write_png(image, out) : write_webp(image, out);
  });
}

Status save_png_rows(std::uint32_t width, std::uint32_t height, const fs::path& dest,
                     const std::function<Status(const PngRow& row)>& rows) {
  // PNG's own bound on either side.
  constexpr std::uint32_t kPngMaxSide = 0x7fffffff;
  if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide)
    return fail(codec_error("图片尺寸异常"));
  return write_stream(dest, [&](std::FILE* out) -> Status {
    // Lives inside this callback so that libpng's state is gone before write_stream closes the
    // stream it writes to.
    PngRowWriter png(out);
    if (!png.begin(width, height)) return fail(codec_error(png.error()));
    std::uint32_t written = 0;
    Status made = rows([&](const std::uint8_t* row) -> Status {
      // A surplus row is refused before it reaches libpng. With a height of 3, the fourth call
      // fails and `written` stays at 3.
      if (written == height) return fail(codec_error("图片行数超出"));
      if (!png.row(row)) return fail(codec_error(png.error()));
      ++written;
      return {};
    });
    if (!made) return made;
    // Too few rows would leave a PNG whose header promises more than it holds, so the count is
    // checked before end() completes the file. Only rows libpng accepted were counted.
    if (written != height) return fail(codec_error("图片行数不足"));
    if (!png.end()) return fail(codec_error(png.error()));
    return {};
  });
}

}  // namespace tz::image_codec
