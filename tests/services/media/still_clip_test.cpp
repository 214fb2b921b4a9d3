// Clips made from a shot's still: the ffmpeg line, and pictures ffmpeg could spin on refused before it runs.
#include "services/media/still_clip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "database/media_task_store.hpp"
#include "platform/image_codec.hpp"
#include "services/app_state.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

// Each option and value is an element of its own, so the apostrophe in the path needs no quoting
// or escaping.
TEST(StillClip, Arguments) {
  // 7.25 seconds at 30 frames per second is 217.5 frames, given to zoompan as 218. The zoom grows
  // by 0.0006 a frame from 1, so it meets its 1.12 cap after 200 frames and holds there for the
  // rest.
  const std::vector<std::string> args = still_video_args("/d/it's.png", 7.25, "/d/out.mp4");
  const std::vector<std::string> expected = {"-y",
                                             "-loop",
                                             "1",
                                             "-i",
                                             "/d/it's.png",
                                             "-t",
                                             "7.250",
                                             "-r",
                                             "30",
                                             "-vf",
                                             "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:"
                                             "1920,zoompan=z='min(zoom+0.0006,1.12)':d=218:"
                                             "s=1080x1920:fps=30,format=yuv420p",
                                             "-c:v",
                                             "libx264",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-preset",
                                             "veryfast",
                                             "/d/out.mp4"};
  EXPECT_EQ(args, expected);
  // Element 6 is the value after "-t". A whole number of seconds still gets three decimals.
  EXPECT_EQ(still_video_args("a", 2, "b")[6], "2.000");
}

// A PNG chunk with its checksum.
std::string png_chunk(const std::string& type, const std::string& data) {
  // PNG stores its integers with the high byte first. Shifting gives that order whatever the byte
  // order of the host.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // This is the CRC-32 that PNG uses: it starts from all ones, is inverted at the end, and covers
  // the type and the data but not the length.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : type + data) {
    crc ^= c;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The length field counts the data alone, so IEND, which has none, gets a length of 0.
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc ^ 0xFFFFFFFFu);
}

// Both pictures must be refused as invalid input, with a message about the still clip, and neither
// may leave a task behind.
TEST(StillClip, APictureThatCannotBeFilmedFailsTheClipBeforeFfmpeg) {
  testing::StateFixture f;
  testing::ShotWork w(f.state->db, f.data_dir());
  const std::string signature = "\x89PNG\r\n\x1a\n";
  // A whole 4x4 picture, cut short in its pixel data.
  image_codec::RgbaImage small;
  // Four bytes for each of the 16 pixels make the 64 bytes filled in below.
  small.width = small.height = 4;
  small.pixels.assign(64, 200);
  const fs::path whole = w.at("storyboard_images/whole.png");
  fs::create_directories(whole.parent_path());
  ASSERT_TRUE(image_codec::save(small, image_codec::Format::Png, whole));
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A header claiming 100000 x 100000 pixels, 8-bit RGB, before one byte of pixel data.
  const std::string ihdr("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x02\x00\x00\x00", 13);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
  // chunk before it. The second picture has correct checksums throughout, so a bad checksum cannot
  // be the reason for its refusal.
  for (const Case& c : {Case{"cut short", bytes.substr(0, bytes.size() - 20)},
                        Case{"huge header", signature + png_chunk("IHDR", ihdr) +
                                                png_chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) +
                                                png_chunk("IEND", "")}}) {
    // Each case gets a shot of its own, so the task check at the end of the round cannot see rows
    // of the other case.
    const auto shot = w.shot();
    // The picture is written under the data directory but recorded on the shot by its path
    // relative to it.
    w.image(shot, w.put("storyboard_images/" + std::to_string(shot) + ".png", c.bytes)
                      .lexically_relative(f.data_dir())
                      .string());
    auto r = generate_shot_still_video(*f.state, *f.handle, f.data_dir(), shot, 3, "20250101120000");
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput)) << c.name << ": " << r.error().display();
    EXPECT_NE(r.error().display().find("不能生成静图视频"), std::string::npos) << r.error().display();
    // A refused picture leaves no video task row for the shot, not even a failed one.
    EXPECT_TRUE(load_shot_media_tasks(f.state->db, shot, "video")->empty()) << c.name;
  }
}

}  // namespace
}  // namespace tz
