// Pictures whose headers lie or whose bodies never end: each decode answers a clear error, checked on the
// header against the caller's limits before anything is allocated, and a picture that is kept is refused at
// its header.
#include "platform/image_codec.hpp"

#include <gtest/gtest.h>

#include "support/hostile_pictures.hpp"

namespace tz::image_codec {
namespace {

using namespace tz::testing;

constexpr Limits kStrip{16384, (512ull << 20) / 4, 1000};

struct HostileCase {
  const char* name;
  std::string bytes;
  Limits limits;
  const char* says;  // part of the error text
};

TEST(ImageCodecHostile, EachLyingPictureIsRefusedWithItsFault) {
  const std::vector<HostileCase> cases = {
      {"PNG claiming 16000x16000, strip limits", lying_png(16000, 16000), kStrip, "图片过大: 16000x16000"},
      {"PNG claiming 20000x100, side over the strip's", lying_png(20000, 100), kStrip, "图片过大: 20000x100"},
      {"PNG claiming 16000x16000, default limits", lying_png(16000, 16000), Limits{}, ""},
      {"JPEG claiming 16000x16000, strip limits", lying_jpeg(16000, 16000), kStrip, "图片过大: 16000x16000"},
      // Within the limits the body runs out: a failure, not a grey picture.
      {"JPEG claiming 4000x4000", lying_jpeg(4000, 4000), kStrip, "remature end"},
      {"WebP claiming 16383x16383, strip limits", lying_webp(16383, 16383), kStrip, "图片过大: 16383x16383"},
      {"WebP claiming 16383x16383, default limits", lying_webp(16383, 16383), Limits{}, "WebP"},
      {"progressive JPEG of 3,000 scans", many_scan_jpeg(3000), kStrip, "JPEG 扫描次数过多（超过 1000 次）"},
      // Under the scan count, but each empty scan visits all 65,536 blocks.
      {"progressive JPEG of 999 empty scans over 2048x2048", empty_scan_jpeg(999, 2048), kStrip,
       "JPEG 扫描过多（第 489 次扫描超出解码工作上限）"},
  };
  for (const auto& c : cases) {
    auto r = decode_bytes(c.bytes, 0, c.limits);
    ASSERT_FALSE(r) << c.name << ": decoded " << r->width << "x" << r->height;
    EXPECT_NE(r.error().display().find(c.says), std::string::npos) << c.name << ": " << r.error().display();
  }
}

TEST(ImageCodecHostile, LimitsLetNormalPicturesThrough) {
  // A real progressive picture of a few scans, and one just under the scan cap.
  for (const std::string& bytes : {small_jpeg(64, true), many_scan_jpeg(900), small_jpeg(64, false)}) {
    auto r = decode_bytes(bytes, 0, kStrip);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_GT(r->width, 0u);
    EXPECT_EQ(r->pixels.size(), std::size_t{r->width} * r->height * 4);
  }
}

// Every scan counts the blocks of the channels it holds: ten scans over a 64x64 grey picture are 640 blocks.
TEST(ImageCodecHostile, ScanWorkIsCountedInBlocks) {
  const std::string bytes = many_scan_jpeg(10, 64);
  Limits limits = kStrip;
  limits.max_jpeg_scan_blocks = 640;
  EXPECT_TRUE(decode_bytes(bytes, 0, limits));
  limits.max_jpeg_scan_blocks = 639;
  auto r = decode_bytes(bytes, 0, limits);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("第 10 次扫描"), std::string::npos) << r.error().display();
}

TEST(ImageCodecHostile, KeptPicturesAreJudgedByTheirHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> fault;
  };
  const std::vector<Case> cases = {
      {"lying PNG", lying_png(16000, 16000), "图片尺寸 16000x16000 超出上限"},
      {"lying JPEG", lying_jpeg(16000, 16000), "图片尺寸 16000x16000 超出上限"},
      {"lying WebP", lying_webp(16383, 16383), "图片尺寸 16383x16383 超出上限"},
      {"side over 16384", lying_png(16385, 10), "图片尺寸 16385x10 超出上限"},
      {"damaged PNG header (never decoded)", std::string("\x89PNG\r\n\x1a\nbroken", 14), std::nullopt},
      {"normal JPEG", small_jpeg(64, false), std::nullopt},
      {"large but honest header", lying_png(8000, 6000), std::nullopt},
      {"not a format decoded here", "GIF89a" + std::string(100, '\0'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto fault = header_fault(c.bytes);
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.name << ": " << fault.value_or("");
    if (fault) {
      EXPECT_TRUE(fault->starts_with(*c.fault)) << c.name << ": " << *fault;
    }
  }
}

}  // namespace
}  // namespace tz::image_codec
