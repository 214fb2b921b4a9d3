/*
 * Turns a chapter's shots into a text script or one tall picture. For a script, the shots are
 * loaded, printed by the printer the format picks and written through a temporary path. For the
 * strip, the paths of the finished pictures are collected, their header sizes fix the layout, and
 * strip_rows then decodes them in order and hands out finished rows, either to the PNG writer or
 * into a WebP canvas. Layout and decoding are tied together: a picture that fails to decode is
 * taken off the list and the whole strip starts again.
 */
#include "services/io/storyboard_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/image_codec.hpp"
#include "services/io/project_package.hpp"
#include "shared/export_file.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace fs = std::filesystem;

namespace {

// A field that counts, trimmed; nothing for a blank one.
std::optional<std::string_view> counts(const std::string& field) {
  // The result is a view into `field`, so it must not outlive the shot it came from.
  const std::string_view t = utf8::trim(field);
  if (t.empty()) return std::nullopt;
  return t;
}

void line(std::string& out, const char* label, std::string_view value) {
  out += label;
  out += value;
  out += '\n';
}

// `prefix` and `suffix` wrap each label: "- **" and "**：" give "- **动作**：…", while "" and "：" give
// "动作：…". The scene is left to the callers, because Markdown prints it as a list item and plain
// text puts it on the shot's first line.
void shot_lines(std::string& out, const StoryboardShot& s, const char* prefix, const char* suffix) {
  const auto put = [&](const char* name, const std::string& field) {
    if (auto v = counts(field)) line(out, fmt::format("{}{}{}", prefix, name, suffix).c_str(), *v);
  };
  const std::string characters = join_non_blank(s.characters);
  if (!characters.empty()) line(out, fmt::format("{}角色{}", prefix, suffix).c_str(), characters);
  put("动作", s.action);
  put("对白", s.dialogue);
  put("旁白", s.narration);
  put("出图提示词", s.image_prompt);
  put("反向提示词", s.negative_prompt);
}

std::string markdown(std::span<const StoryboardShot> shots) {
  std::string out = "# 分镜脚本\n\n";
  for (const StoryboardShot& s : shots) {
    if (auto type = counts(s.shot_type)) {
      out += fmt::format("## 镜 {} · {}\n\n", s.shot_no, *type);
    } else {
      out += fmt::format("## 镜 {}\n\n", s.shot_no);
    }
    if (auto scene = counts(s.scene)) line(out, "- **场景**：", *scene);
    shot_lines(out, s, "- **", "**：");
    out += '\n';
  }
  return out;
}

std::string plain_text(std::span<const StoryboardShot> shots) {
  std::string out;
  for (const StoryboardShot& s : shots) {
    out += fmt::format("镜 {}", s.shot_no);
    if (auto type = counts(s.shot_type)) out += fmt::format("\u3000[{}]", *type);
    if (auto scene = counts(s.scene)) out += fmt::format("\u3000{}", *scene);
    out += '\n';
    shot_lines(out, s, "", "：");
    out += '\n';
  }
  return out;
}

// A PNG strip is written a row at a time, whatever its length: only one decoded picture is held, bounded as
// the pictures the program keeps are. A WebP strip is encoded whole, within WebP's own side limit.
constexpr image_codec::Limits kStripLimits = image_codec::kStoredLimits;
// At four bytes a pixel this is 134,217,728 pixels, so a strip 10,000 wide may have 13,421 rows.
// The side limit alone would let a canvas reach about 1 GB.
constexpr std::uint64_t kMaxWebpCanvasBytes = 512ull << 20;
// The largest side a WebP file can have.
constexpr std::uint32_t kWebpMaxSide = 16383;

AppError strip_save_error(const std::string& why) {
  return AppError::custom(fmt::format("保存条漫长图失败: {}", why));
}

// The format comes from the name passed in, which during an export is the temporary path, so that
// path must carry the destination's extension. A missing extension and a lone "." both fail the
// length test.
Result<image_codec::Format> strip_format(const fs::path& dest) {
  const std::string ext = dest.filename().extension().string();
  if (ext.size() < 2) return fail(strip_save_error("无法从文件扩展名确定图片格式"));
  const auto format = image_codec::format_by_extension(dest);
  if (!format)
    return fail(strip_save_error(fmt::format("不支持写出该图片格式: {}", utf8::to_valid_lossy(ext))));
  if (*format == image_codec::Format::Jpeg)
    return fail(strip_save_error("JPEG 不支持透明通道，请保存为 PNG 或 WebP"));
  return *format;
}

// Source-over onto white, in the 0..1 scale and truncated back: (A*S + (255-A)*D) / 255 exactly. `dst` is
// already white where the row is not covered.
void composite_row(const std::uint8_t* src, std::uint32_t width, std::uint8_t* dst) {
  // Example: alpha 128 and colour 200 over white give (128*200 + 127*255) / 255 = 227. Alpha 0
  // leaves the white as it is, and the result is opaque in every case.
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
    const unsigned a = src[3];
    if (a == 255) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    } else if (a != 0) {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((a * src[c] + (255 - a) * dst[c]) / 255);
    }
    dst[3] = 255;
  }
}

// The size read from the header is kept because the strip's width and height are added up from it
// before any picture is decoded.
struct StripEntry {
  fs::path file;
  image_codec::Size size;
};

// A decoded picture that matches the size its header promised; nothing for one that does not decode.
std::optional<image_codec::RgbaImage> decode_entry(const StripEntry& e) {
  auto img = image_codec::decode_file(e.file, kStripLimits);
  // The sizes must agree: a wider picture would run past the row buffer, and a different height
  // would break the row count already promised to the writer.
  if (!img || img->width != e.size.width || img->height != e.size.height) return std::nullopt;
  return std::move(*img);
}

// Every row of the strip in order, one picture decoded at a time. A picture whose header read but whose body
// does not is named in `dropped` and the rows stop there.
Status strip_rows(const std::vector<StripEntry>& entries, std::uint32_t width,
                  const std::function<Status(const std::uint8_t*)>& put,
                  std::optional<std::size_t>& dropped) {
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto img = decode_entry(entries[i]);
    if (!img) {
      // Setting `dropped` is what tells the caller that the picture was at fault; a failure of
      // `put` leaves it empty.
      dropped = i;
      return fail(AppError::custom("分镜图读取失败"));
    }
    // `width` is the largest width of the entries, so this cannot go below zero. An odd remainder
    // goes to the right: 801 in 1000 leaves 99 on the left and 100 on the right.
    const std::size_t left = (width - img->width) / 2;
    for (std::uint32_t y = 0; y < img->height; ++y) {
      // The buffer is reused, so the last row must be wiped to white: the margins show it and the
      // blending reads it.
      std::memset(row.data(), 255, row.size());
      composite_row(img->pixels.data() + std::size_t{y} * img->width * 4, img->width, row.data() + left * 4);
      if (auto r = put(row.data()); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::string storyboard_script(std::span<const StoryboardShot> shots, const std::string& format) {
  if (format == "json") return write_shots_json(shots);
  if (format == "md") return markdown(shots);
  return plain_text(shots);
}

Status export_storyboard(db::Database& db, std::int64_t chapter_id, const std::string& format,
                         const fs::path& dest) {
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  // Refused before the write starts, so an empty chapter does not replace an existing file.
  if (shots->empty()) return fail(AppError::invalid_input("本章还没有分镜，无可导出"));
  return export_file::write(dest, export_file::Existing::Replace, [&](const fs::path& temp) {
    return atomic_file::write(temp, storyboard_script(*shots, format));
  });
}

Status write_comic_strip(std::span<const fs::path> images, const fs::path& dest) {
  // Sizes first from the headers; a picture whose header reads but whose body does not is dropped and the
  // strip laid out again without it.
  std::vector<StripEntry> entries;
  for (const fs::path& file : images) {
    auto size = image_codec::header_size(file);
    // An unreadable header only leaves that picture out, whereas one over the limits below fails
    // the whole strip.
    if (!size) continue;
    if (size->width > kStripLimits.max_side || size->height > kStripLimits.max_side)
      return fail(strip_save_error(fmt::format("分镜图尺寸超出上限（每边至多 {} 像素）: {}x{}",
                                               kStripLimits.max_side, size->width, size->height)));
    // Widened first, since 65536 x 65536 would wrap to 0 in 32 bits.
    if (std::uint64_t{size->width} * size->height > kStripLimits.max_pixels)
      return fail(strip_save_error(fmt::format("分镜图过大: {}x{}（每张至多 {} 像素）", size->width,
                                               size->height, kStripLimits.max_pixels)));
    entries.push_back({file, *size});
  }
  // Each pass returns or removes one entry, so the loop ends. The size is worked out anew because
  // a drop can change both sides: 800x1000 with 1200x900 makes 1200x1900, but 800x1000 once the
  // second is gone.
  for (;;) {
    if (entries.empty()) return fail(AppError::custom("分镜图读取失败，无法拼接"));
    std::uint32_t width = 0;
    std::uint64_t height = 0;
    for (const StripEntry& e : entries) {
      width = std::max(width, e.size.width);
      height += e.size.height;
    }
    if (width == 0 || height == 0) return fail(AppError::custom("分镜图尺寸异常"));
    auto format = strip_format(dest);
    if (!format) return fail(format.error());
    std::optional<std::size_t> dropped;
    Status saved;
    if (*format == image_codec::Format::Webp) {
      // Checked on the headers, before anything is allocated or decoded.
      if (width > kWebpMaxSide || height > kWebpMaxSide)
        return fail(strip_save_error(
            fmt::format("条漫 {}x{} 超出 WebP 每边至多 {} 像素的上限，请导出为 PNG（PNG 长度不限）", width,
                        height, kWebpMaxSide)));
      if (std::uint64_t{width} * height * 4 > kMaxWebpCanvasBytes)
        return fail(strip_save_error(fmt::format("条漫过大: {}x{}（WebP 画布至多 {} MB，请导出为 PNG）",
                                                 width, height, kMaxWebpCanvasBytes >> 20)));
      image_codec::RgbaImage canvas;
      canvas.width = width;
      // Nothing is lost in the cast, as the height was checked against the WebP side limit above.
      canvas.height = static_cast<std::uint32_t>(height);
      try {
        canvas.pixels.resize(std::size_t{width} * height * 4);
      } catch (const std::bad_alloc&) {
        return fail(strip_save_error(fmt::format("内存不足（{}x{}）", width, height)));
      }
      // The canvas needs no white fill: strip_rows delivers whole rows, margins included, and
      // exactly `height` of them when it succeeds.
      std::uint8_t* at = canvas.pixels.data();
      auto laid = strip_rows(
          entries, width,
          [&](const std::uint8_t* row) -> Status {
            std::memcpy(at, row, std::size_t{width} * 4);
            at += std::size_t{width} * 4;
            return {};
          },
          dropped);
      saved = laid ? image_codec::save(canvas, *format, dest) : laid;
    } else {
      if (height > UINT32_MAX) return fail(strip_save_error("条漫过长"));
      // The height is given before the first row, so a bad picture met midway cannot just be
      // skipped; the next pass writes `dest` from the top.
      saved = image_codec::save_png_rows(
          width, static_cast<std::uint32_t>(height), dest,
          [&](const image_codec::PngRow& put) { return strip_rows(entries, width, put, dropped); });
    }
    // Tested before `saved`, so that the failure caused by a bad picture leads to a new layout and
    // not to an error. Other failures are final.
    if (dropped) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*dropped));
      continue;
    }
    if (!saved) return fail(strip_save_error(saved.error().display()));
    return {};
  }
}

Status export_storyboard_zoriv(db::Database& db, const fs::path& data_dir, std::int64_t chapter_id,
                               const fs::path& dest) {
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  std::vector<fs::path> images;
  // Kept outside the loop so that each call goes on from where the last one stopped; an empty
  // answer ends the list.
  std::size_t pos = 0;
  while (auto file = done_task_result_path(*shots, data_dir, pos)) images.push_back(std::move(*file));
  // Shots without a finished picture are passed over, and only a chapter with none at all is
  // refused.
  if (images.empty()) return fail(AppError::invalid_input("本章还没有已出图的分镜，无法导出条漫"));
  return export_file::write(dest, export_file::Existing::Replace,
                            [&](const fs::path& temp) { return write_comic_strip(images, temp); });
}

}  // namespace tz::io
