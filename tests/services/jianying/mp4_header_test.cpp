// The MP4 header reader against ffmpeg-made files (checked with ffprobe) and against files built here box by
// box: 64-bit and to-the-end sizes, every cut prefix, every flipped byte, nesting without end.
#include "services/jianying/mp4_header.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"
#include "support/media_tools.hpp"
#include "support/temp_dir.hpp"

namespace tz::jianying {
namespace {

using tz::testing::run_tool;
using tz::testing::TempDir;

// Big-endian, as MP4 stores its numbers: 1000 becomes 00 00 03 E8.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be64(std::uint64_t v) {
  return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v));
}
// The size counts the 8 header bytes as well, so an empty box has size 8. The type must be exactly
// four characters.
std::string box(const std::string& type, const std::string& body) {
  return be32(std::uint32_t(8 + body.size())) + type + body;
}
// A size field of 1 means that the real size follows the type as 64 bits, so the header is 16
// bytes long and counted as such.
std::string box64(const std::string& type, const std::string& body) {
  return be32(1) + type + be64(16 + body.size()) + body;
}

// A movie of 2.5 s (timescale 1000) with one video track: tkhd 640x360, avc1 720x1280, in version 1 headers.
std::string handmade(bool to_end_mdat) {
  // The first byte is the version, and version 1 makes the times and the duration 64 bits wide.
  // The literal needs its length of 4, or it would end at the first NUL.
  const std::string mvhd = box("mvhd", std::string("\x01\0\0\0", 4) + be64(0) + be64(0) + be32(1000) +
                                           be64(2500) + std::string(80, '\0'));
  // Width and height are 16.16 fixed point, hence the shift: 640 is stored as 02 80 00 00. The 52
  // zero bytes before them cover the reserved fields, layer, volume and matrix.
  std::string tkhd_body = std::string("\x01\0\0\x03", 4) + be64(0) + be64(0) + be32(1) + be32(0) +
                          be64(2500) + std::string(8 + 8 + 36, '\0') + be32(640u << 16) + be32(360u << 16);
  const std::string tkhd = box("tkhd", tkhd_body);
  const std::string hdlr = box("hdlr", std::string(8, '\0') + "vide" + std::string(12, '\0') + "v\0");
  // The size in pixels sits 24 bytes into the sample entry as two 16-bit numbers: 02 D0 is 720 and
  // 05 00 is 1280.
  const std::string avc1 =
      box("avc1", std::string(24, '\0') + std::string("\x02\xD0\x05\x00", 4) + std::string(50, '\0'));
  const std::string stsd = box("stsd", std::string(4, '\0') + be32(1) + avc1);
  // mdia gets the 64-bit form, so the handler and the sample entry are found only if the longer
  // header is skipped correctly.
  const std::string trak = box("trak", tkhd + box64("mdia", hdlr + box("minf", box("stbl", stsd))));
  std::string file = box("ftyp", "isom" + be32(0x200) + "isomavc1") + box("moov", mvhd + trak);
  // A size of 0 means that the box runs to the end of the file, so it can only come last. The
  // other form ends in an empty free box, whose name also marks the end of the movie box for the
  // prefix test.
  file += to_end_mdat ? be32(0) + "mdat" + std::string(100, 'x') : box("free", "");
  return file;
}

// The stream is closed before the reader opens the file, and the folder is removed on return; the
// header is returned by value.
std::optional<Mp4Header> read_bytes(const std::string& bytes) {
  TempDir tmp;
  const auto p = tmp.path() / "m.mp4";
  std::ofstream(p, std::ios::binary) << bytes;
  return read_mp4_header_file(p);
}

TEST(Mp4Header, HandmadeBoxesOf64BitAndToTheEndSizes) {
  for (bool to_end : {false, true}) {
    auto h = read_bytes(handmade(to_end));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->timescale, 1000u);
    // 2500 ticks at 1000 per second are 2.5 s, or 2500000 microseconds.
    EXPECT_EQ(mp4_length_us(*h), 2500000);
    ASSERT_EQ(h->tracks.size(), 1u);
    EXPECT_EQ(h->tracks[0].handler, "vide");
    EXPECT_EQ(h->tracks[0].tkhd_width, 640u);
    // The two sizes in the file differ on purpose: the answer comes from the sample entry, not
    // from the 640x360 of the track header.
    EXPECT_EQ(mp4_video_size(*h), (std::pair<std::uint32_t, std::uint32_t>{720, 1280}));
  }
}

TEST(Mp4Header, EveryCutPrefixAndEveryFlippedByteIsSafe) {
  const std::string good = handmade(false);
  const auto moov_end = good.find("free");
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto h = read_bytes(good.substr(0, n));
    // find gives the place of the type, 4 bytes after its box begins, so moov_end - 4 is where the
    // movie box ends. Longer prefixes hold the whole movie box, and no answer is demanded for
    // them.
    if (n < moov_end - 4) {
      EXPECT_FALSE(h) << "prefix " << n;  // the movie box is cut
    }
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // All eight bits are turned over, so a 00 in a size field becomes FF and the box claims far
    // more than there is.
    bad[i] = static_cast<char>(bad[i] ^ 0xFF);
    (void)read_bytes(bad);  // any answer, but no crash and no read past the end (checked under sanitizers)
  }
}

TEST(Mp4Header, EndlessNestingAndOversizedBoxesGiveNothing) {
  std::string nest = box("stbl", "");
  // Each round wraps the last result once more, which leaves the stbl box below 200 minf boxes.
  for (int i = 0; i < 200; ++i) nest = box("minf", nest);
  EXPECT_FALSE(read_bytes(box("moov", box("mvhd", std::string(20, '\0')) + box("trak", nest))));
  // A box claiming more than its parent holds.
  EXPECT_FALSE(read_bytes(be32(0xFFFFFFF0u) + "moov" + std::string(40, '\0')));
  // A 64-bit size of all ones: added to an offset it would wrap round to a small number and seem
  // to fit.
  EXPECT_FALSE(read_bytes(box("moov", be32(1) + "mvhd" + be64(~0ull) + std::string(32, '\0'))));
  EXPECT_FALSE(read_bytes(""));
  EXPECT_FALSE(read_mp4_header_file("/nonexistent/x.mp4"));
}

TEST(Mp4Header, AgreesWithFfprobeOnFfmpegFiles) {
  TempDir tmp;
  struct Case {
    std::string name, size;
    bool faststart;
  };
  // With faststart ffmpeg puts the movie box before the media data. Without it the movie box comes
  // last, and the reader has to step over the data to reach it.
  for (const Case& c : {Case{"front.mp4", "720x1280", true}, Case{"back.mp4", "1080x608", false}}) {
    const auto file = tmp.path() / c.name;
    std::vector<std::string> args = {"-y",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=" + c.size + ":rate=25:duration=4",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=duration=4",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-shortest"};
    // ffmpeg applies options to the file named after them, so these must go in before the output
    // path.
    if (c.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(file.string());
    run_tool("ffmpeg", args);
    const auto probe = nlohmann::json::parse(
        run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height:format=duration", "-of", "json", file.string()}));
    auto h = read_mp4_header_file(file);
    ASSERT_TRUE(h) << c.name;
    const auto size = mp4_video_size(*h);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, probe["streams"][0]["width"].get<std::uint32_t>());
    EXPECT_EQ(size->second, probe["streams"][0]["height"].get<std::uint32_t>());
    // ffprobe writes the duration as a JSON string but width and height as numbers, hence the
    // conversion here only.
    const double seconds = std::stod(probe["format"]["duration"].get<std::string>());
    // The movie header counts in ticks of its timescale, so the length may be rounded; 2 ms leaves
    // room for that.
    EXPECT_NEAR(static_cast<double>(*mp4_length_us(*h)) / 1e6, seconds, 0.002);
    ASSERT_EQ(h->tracks.size(), 2u);
  }
}

// Files made only of boxes: the reader counts them instead of walking millions.
TEST(Mp4Header, TracksAndBoxesPerLevelAreCounted) {
  // A version 0 header this time, with 32-bit times and the same length of 2.5 s.
  const std::string mvhd = box("mvhd", std::string(4, '\0') + be32(0) + be32(0) + be32(1000) + be32(2500) +
                                           std::string(80, '\0'));
  const auto movie = [&](std::size_t tracks) {
    std::string body = mvhd;
    // An empty trak box has only its 8 header bytes but still counts as a track.
    for (std::size_t i = 0; i < tracks; ++i) body += box("trak", "");
    return box("moov", body);
  };
  const auto frees = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += box("free", "");
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  // The limits are 64 tracks and 10,000 boxes on one level. 9,999 free boxes and the movie make
  // exactly 10,000 and are read; one more is refused. Inside the movie, mvhd and 10,000 free boxes
  // make 10,001. Past a limit there is no header at all, not a shortened one.
  const std::vector<Case> cases = {
      {"64 tracks", movie(64), true},
      {"65 tracks", movie(65), false},
      {"9,999 boxes before the movie", frees(9999) + movie(1), true},
      {"10,000 boxes before the movie", frees(10000) + movie(1), false},
      {"100,000 boxes before the movie", frees(100000) + movie(1), false},
      {"10,001 boxes in the movie", box("moov", mvhd + frees(10000)), false},
  };
  for (const auto& c : cases) {
    const auto h = read_bytes(c.bytes);
    EXPECT_EQ(h.has_value(), c.readable) << c.name;
    if (h) {
      EXPECT_EQ(mp4_length_us(*h), 2500000) << c.name;
    }
  }
}

}  // namespace
}  // namespace tz::jianying
