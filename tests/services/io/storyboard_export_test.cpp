// Storyboard scripts byte for byte and comic strips pixel for pixel.
#include "services/io/storyboard_export.hpp"

#include <gtest/gtest.h>

#include "platform/image_codec.hpp"
#include "services/app_state.hpp"
#include "services/io/project_package.hpp"
#include "support/files.hpp"
#include "support/hostile_pictures.hpp"
#include "support/media_tools.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"

namespace tz::io {
namespace {

namespace fs = std::filesystem;
using image_codec::Format;
using image_codec::RgbaImage;
using tz::testing::read_file;
using tz::testing::ShotWork;
using tz::testing::StateFixture;
using tz::testing::TempDir;

// Checks storyboard exports in two forms: scripts compared as whole text, and picture strips
// decoded again and compared by size and pixel. The script layout tests use shots built in memory.
// The others store shots and pictures through ShotWork in a fresh state and export to a separate
// temporary folder, where a refusal must leave nothing behind. The limit tests use files whose
// headers claim large sizes, so no large picture has to be made.
StoryboardShot shot(std::int64_t no, std::string type, std::string action) {
  StoryboardShot s;
  s.shot_no = no;
  s.shot_type = std::move(type);
  s.action = std::move(action);
  return s;
}

// Shot 4 has a blank type and no action, so its heading loses the " · " part and its list is
// empty, leaving only the blank lines around it. Shot 5 shows that values are trimmed and that
// fields keep a fixed order.
TEST(StoryboardScript, MarkdownLayout) {
  std::vector<StoryboardShot> shots = {shot(3, "近景", "推门"), shot(4, " ", "")};
  StoryboardShot full = shot(5, " 特写 ", " 回头 ");
  full.scene = "雨夜 街口";
  // The blank name between two real ones must vanish without leaving a doubled "、".
  full.characters = {"张三", " ", " 李四 "};
  full.dialogue = "走";
  full.narration = "他走了";
  full.image_prompt = "雨";
  full.negative_prompt = "模糊";
  shots.push_back(full);
  EXPECT_EQ(
      storyboard_script(shots, "md"),
      "# 分镜脚本\n\n"
      "## 镜 3 · 近景\n\n- **动作**：推门\n\n"
      "## 镜 4\n\n\n"
      "## 镜 5 · 特写\n\n- **场景**：雨夜 街口\n- **角色**：张三、李四\n- **动作**：回头\n- **对白**：走\n"
      "- **旁白**：他走了\n- **出图提示词**：雨\n- **反向提示词**：模糊\n\n");
}

// The heading's parts are joined by U+3000, the full-width space, and a missing part takes its
// separator with it: shot 4 has no type, so its scene follows the number directly.
TEST(StoryboardScript, PlainTextLayout) {
  StoryboardShot a = shot(3, "近景", "推门");
  StoryboardShot b = shot(4, "", "");
  b.scene = "门外";
  // With every name blank, the whole character line is left out, not printed empty.
  b.characters = {" ", ""};
  StoryboardShot c = shot(5, "远景", "");
  c.scene = "山";
  c.characters = {"张三", "李四"};
  std::vector<StoryboardShot> shots = {a, b, c};
  const std::string expected =
      "镜 3\u3000[近景]\n动作：推门\n\n"
      "镜 4\u3000门外\n\n"
      "镜 5\u3000[远景]\u3000山\n角色：张三、李四\n\n";
  EXPECT_EQ(storyboard_script(shots, "txt"), expected);
  // Formats compare exactly: "JSON" is plain text.
  EXPECT_EQ(storyboard_script(shots, "JSON"), expected);
}

// The order of the fields matters: work_ is built from the database and data folder of f_, so f_
// must be declared first, and it is destroyed after work_. Exports go to out_, apart from the
// stored pictures.
class StoryboardFiles : public ::testing::Test {
 protected:
  StoryboardFiles() : work_(f_.state->db, f_.data_dir()) {}
  db::Database& db() { return f_.state->db; }
  StateFixture f_;
  ShotWork work_;
  TempDir out_;
};

TEST_F(StoryboardFiles, ScriptFiles) {
  // Exporting before any shot exists must fail without creating the file.
  auto none = export_storyboard(db(), work_.chapter, "md", out_.path() / "a.md");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "参数无效: 本章还没有分镜，无可导出");
  EXPECT_FALSE(fs::exists(out_.path() / "a.md"));

  StoryboardShotInput in;
  in.shot_type = "近景";
  in.action = "推门";
  work_.shot(in);
  ASSERT_TRUE(export_storyboard(db(), work_.chapter, "md", out_.path() / "a.md"));
  EXPECT_EQ(read_file(out_.path() / "a.md"), "# 分镜脚本\n\n## 镜 1 · 近景\n\n- **动作**：推门\n\n");
  ASSERT_TRUE(export_storyboard(db(), work_.chapter, "json", out_.path() / "a.json"));
  auto shots = load_chapter_shots(db(), work_.chapter);
  // The expected text is printed from the shots as loaded back, so ids and defaults set by the
  // database are covered too.
  EXPECT_EQ(read_file(out_.path() / "a.json"), write_shots_json(*shots));
  EXPECT_TRUE(read_file(out_.path() / "a.json").starts_with("[\n  {\n    \"id\": "));
  // Folders are not made.
  auto nowhere = export_storyboard(db(), work_.chapter, "txt", out_.path() / "no/a.txt");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().is(AppError::Kind::Io));
}

// Fills the picture with one colour, four bytes to a pixel in the order red, green, blue, alpha.
// The width is widened first so that the product isn't computed in 32 bits.
RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t a) {
  RgbaImage img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
  return img;
}

// Rows follow one another without padding, so the offset is (y * width + x) * 4: in a strip 1080
// wide, the pixel at (180, 0) starts at byte 720. The point must lie inside the picture, and the
// pointer holds only while the pixels aren't reallocated.
const std::uint8_t* pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
}

TEST_F(StoryboardFiles, StripStacksCentredOnWhite) {
  // A 720-wide picture, half-transparent black at its top-left pixel, then a 1080-wide JPEG.
  RgbaImage narrow = solid(720, 40, 10, 20, 30, 255);
  // Byte 3 is the alpha of the first pixel; the next line sets its three colours to black.
  narrow.pixels[3] = 128;
  narrow.pixels[0] = narrow.pixels[1] = narrow.pixels[2] = 0;
  fs::create_directories(work_.at("storyboard_images"));
  ASSERT_TRUE(image_codec::save(narrow, Format::Png, work_.at("storyboard_images/a.png")));
  tz::testing::ffmpeg_make(work_.at("storyboard_images/b.jpg"),
                           {"-f", "lavfi", "-i", "color=c=red:size=1080x60", "-frames:v", "1"});
  // Two of the four shots must add nothing to the strip: one has a readable picture but is still
  // pending, the other is done but its file can't be decoded.
  const auto s1 = work_.shot(), s2 = work_.shot(), skipped = work_.shot(), other = work_.shot();
  work_.image(s1, "storyboard_images/a.png");
  work_.image(s2, "storyboard_images/b.jpg");
  work_.image(skipped, "storyboard_images/a.png", "pending");
  work_.image(other, "storyboard_images/unreadable.png");
  work_.put("storyboard_images/unreadable.png", "not a picture");

  // The upper-case extension must still select PNG, and the name isn't ASCII.
  const fs::path dest = out_.path() / "条漫.PNG";
  ASSERT_TRUE(export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, dest));
  auto strip = image_codec::decode_file(dest);
  ASSERT_TRUE(strip) << strip.error().display();
  // The widest picture sets the width and the heights add up: 40 + 60 = 100. The narrow picture
  // starts at column (1080 - 720) / 2 = 180 and ends at column 899.
  EXPECT_EQ(strip->width, 1080u);
  EXPECT_EQ(strip->height, 100u);
  // White margins of 180 pixels beside the narrow picture, everything opaque.
  EXPECT_EQ(std::vector<int>(pixel(*strip, 179, 5), pixel(*strip, 179, 5) + 4),
            (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<int>(pixel(*strip, 900, 5), pixel(*strip, 900, 5) + 4),
            (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<int>(pixel(*strip, 181, 5), pixel(*strip, 181, 5) + 4),
            (std::vector<int>{10, 20, 30, 255}));
  // Black at alpha 128 over white: (127 * 255) / 255 = 127.
  EXPECT_EQ(std::vector<int>(pixel(*strip, 180, 0), pixel(*strip, 180, 0) + 4),
            (std::vector<int>{127, 127, 127, 255}));
  // Row 70 is row 30 of the second picture. JPEG is lossy, so its red is checked by range and not
  // exactly.
  const auto* red = pixel(*strip, 0, 70);
  EXPECT_GT(red[0], 240);
  EXPECT_LT(red[1], 20);

  const fs::path webp = out_.path() / "s.webp";
  ASSERT_TRUE(export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, webp));
  auto back = image_codec::decode_file(webp);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, strip->pixels);  // lossless
  // A WebP file opens with "RIFF", a four-byte size and "WEBP", so byte 12 starts the first
  // chunk's name; "VP8L" marks lossless data.
  EXPECT_EQ(read_file(webp).substr(12, 4), "VP8L");
}

TEST_F(StoryboardFiles, StripRefusals) {
  auto none = export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, out_.path() / "a.png");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "参数无效: 本章还没有已出图的分镜，无法导出条漫");

  const auto s = work_.shot();
  work_.image(s, "storyboard_images/bad.png");
  // The PNG signature is intact but what follows isn't a picture. As this is the only finished
  // shot, dropping it leaves nothing to stack, and the export fails instead of writing an empty
  // strip.
  work_.put("storyboard_images/bad.png", "\x89PNG\r\n\x1a\nbroken");
  auto unreadable = export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, out_.path() / "a.png");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(), "分镜图读取失败，无法拼接");

  fs::create_directories(work_.at("storyboard_images"));
  ASSERT_TRUE(
      image_codec::save(solid(4, 4, 0, 0, 0, 255), Format::Png, work_.at("storyboard_images/ok.png")));
  // One readable picture now stands beside the broken one, so the failures below come from the
  // destination's extension and not from the pictures.
  work_.image(work_.shot(), "storyboard_images/ok.png");
  for (const char* name : {"a.jpg", "a.gif", "noext"}) {
    auto r = export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, out_.path() / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().display().starts_with("保存条漫长图失败: ")) << r.error().display();
    EXPECT_TRUE(r.error().is(AppError::Kind::Custom));
    EXPECT_FALSE(fs::exists(out_.path() / name)) << name;
  }
  // Looking at the whole folder also catches a temporary file left under another name.
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

// A strip longer than any one picture may be: PNG writes it whatever its length, band after band, and WebP
// refuses it on the headers with the reason.
TEST_F(StoryboardFiles, AStripTallerThanWebpAllowsIsWrittenAsPng) {
  fs::create_directories(work_.at("storyboard_images"));
  ASSERT_TRUE(
      image_codec::save(solid(6, 7000, 200, 0, 0, 255), Format::Png, work_.at("storyboard_images/r.png")));
  ASSERT_TRUE(
      image_codec::save(solid(4, 7000, 0, 0, 200, 128), Format::Png, work_.at("storyboard_images/b.png")));
  // Three pictures of 7000 rows make 21000, past WebP's 16383. The blue one is 4 wide in a strip
  // of 6, so it fills columns 1 to 4 of rows 7000 to 13999.
  for (const char* rel : {"storyboard_images/r.png", "storyboard_images/b.png", "storyboard_images/r.png"})
    work_.image(work_.shot(), rel);

  const fs::path png = out_.path() / "long.png";
  ASSERT_TRUE(export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, png));
  // A separate tool reads the size, so the check doesn't rest on the project's own decoder alone.
  const auto size = tz::testing::run_tool(
      "ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", png.string()});
  EXPECT_EQ(size, "6,21000\n");
  auto strip = image_codec::decode_file(png);
  ASSERT_TRUE(strip) << strip.error().display();
  struct At {
    std::uint32_t x, y;
    std::vector<int> rgba;
  };
  // Blue at alpha 128 over white: (128 * 200 + 127 * 255) / 255 = 227 in blue, 127 elsewhere.
  for (const At& at : std::vector<At>{{0, 0, {200, 0, 0, 255}},
                                      {5, 6999, {200, 0, 0, 255}},
                                      {0, 7000, {255, 255, 255, 255}},
                                      {1, 7000, {127, 127, 227, 255}},
                                      {4, 13999, {127, 127, 227, 255}},
                                      {5, 13999, {255, 255, 255, 255}},
                                      {3, 20999, {200, 0, 0, 255}}})
    EXPECT_EQ(std::vector<int>(pixel(*strip, at.x, at.y), pixel(*strip, at.x, at.y) + 4), at.rgba)
        << at.x << "," << at.y;

  const fs::path webp = out_.path() / "long.webp";
  auto refused = export_storyboard_zoriv(db(), f_.data_dir(), work_.chapter, webp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().display(),
      "保存条漫长图失败: 条漫 6x21000 超出 WebP 每边至多 16383 像素的上限，请导出为 PNG（PNG 长度不限）");
  EXPECT_FALSE(fs::exists(webp));
}

// Strips whose pictures' headers promise more than a strip may hold are refused on those headers, before a
// canvas is allocated or a picture decoded.
TEST_F(StoryboardFiles, StripsOverTheirLimitsAreRefusedOnTheHeaders) {
  struct Case {
    const char* name;
    std::vector<std::string> pictures;  // file bytes, one shot each
    const char* dest;
    const char* says;
  };
  // Each case breaks one limit and keeps within the others. 16000x16000 has allowed sides but 256
  // million pixels, while 20000x10 is small but too long on one side. In the last two, each
  // picture passes alone and only the stacked strip is too large: 9000 + 9000 = 18000 rows, and
  // 16000x12000.
  const std::vector<Case> cases = {
      {"a lying PNG",
       {tz::testing::lying_png(16000, 16000)},
       "a.png",
       "保存条漫长图失败: 分镜图过大: 16000x16000"},
      {"a side over the limit",
       {tz::testing::lying_png(20000, 10)},
       "a.png",
       "保存条漫长图失败: 分镜图尺寸超出上限（每边至多 16384 像素）: 20000x10"},
      {"a lying WebP",
       {tz::testing::lying_webp(16383, 16383)},
       "a.png",
       "保存条漫长图失败: 分镜图过大: 16383x16383"},
      {"a WebP strip over WebP's side",
       {tz::testing::lying_png(100, 9000), tz::testing::lying_png(100, 9000)},
       "a.webp",
       "保存条漫长图失败: 条漫 100x18000 超出 WebP 每边至多 16383 像素的上限，请导出为 PNG"},
      {"a WebP canvas over its bound",
       {tz::testing::lying_png(16000, 6000), tz::testing::lying_png(16000, 6000)},
       "a.webp",
       "保存条漫长图失败: 条漫过大: 16000x12000"},
  };
  for (const auto& c : cases) {
    // Each case gets its own ShotWork, so its strip holds only its own pictures, and the chapter
    // id in the file names keeps them apart in the shared data folder.
    ShotWork work(db(), f_.data_dir());
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      const std::string rel =
          "storyboard_images/" + std::to_string(work.chapter) + "_" + std::to_string(i) + ".png";
      // The WebP bytes are also stored under a .png name; the size in the message shows that the
      // content decides how the header is read.
      work.put(rel, c.pictures[i]);
      work.image(work.shot(), rel);
    }
    auto r = export_storyboard_zoriv(db(), f_.data_dir(), work.chapter, out_.path() / c.dest);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().display().starts_with(c.says)) << c.name << ": " << r.error().display();
    EXPECT_FALSE(fs::exists(out_.path() / c.dest)) << c.name;
  }
  // A lying JPEG within the limits runs out of data: it is dropped like any unreadable picture.
  ShotWork work(db(), f_.data_dir());
  work.put("storyboard_images/short.jpg", tz::testing::lying_jpeg(2000, 2000));
  work.image(work.shot(), "storyboard_images/short.jpg");
  auto r = export_storyboard_zoriv(db(), f_.data_dir(), work.chapter, out_.path() / "j.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "分镜图读取失败，无法拼接");
}

}  // namespace
}  // namespace tz::io
