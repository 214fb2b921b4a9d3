// The parts of a chapter film that need no ffmpeg: graphs, lengths, names, lists and filters.
#include <gtest/gtest.h>

#include "services/film/film_assembly.hpp"
#include "services/film/film_frames.hpp"
#include "services/film/film_join.hpp"
#include "services/film/segment_tools.hpp"

namespace tz::film {
namespace {

std::vector<FilmSegment> segs(std::initializer_list<double> seconds) {
  std::vector<FilmSegment> out;
  int i = 0;
  for (double s : seconds) out.push_back({"/w/seg_" + std::to_string(i++) + ".mp4", s});
  return out;
}

TEST(FilmGraph, ThreeSegmentsWithBlackFades) {
  const auto name = film_transition_name("黑场");
  ASSERT_EQ(name, "fadeblack");
  const auto s = segs({4.1, 2.5, 3.5});
  const double td = transition_duration(s, 0.5);
  EXPECT_EQ(fixed3(td), "0.500");
  EXPECT_EQ(xfade_graph(s, *name, td),
            "[0:v]fps=30,format=yuv420p,setsar=1,settb=AVTB[v0];[0:a]aformat=sample_fmts=fltp:sample_rates="
            "44100:channel_"
            "layouts=stereo[a0];[1:v]fps=30,format=yuv420p,setsar=1,settb=AVTB[v1];[1:a]aformat=sample_fmts="
            "fltp:sample_"
            "rates=44100:channel_layouts=stereo[a1];[2:v]fps=30,format=yuv420p,setsar=1,settb=AVTB[v2];[2:a]"
            "aformat="
            "sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo[a2];[v0][v1]xfade=transition="
            "fadeblack:duration="
            "0.500:offset=3.600[vx1];[a0][a1]acrossfade=d=0.500[ax1];[vx1][v2]xfade=transition=fadeblack:"
            "duration=0.500:"
            "offset=5.600[vout];[ax1][a2]acrossfade=d=0.500[aout]");
}

TEST(FilmGraph, TwoSegmentsEndWithoutIntermediateLabels) {
  const auto g = xfade_graph(segs({3.25, 2.5}), "fade", 0.3);
  EXPECT_TRUE(g.ends_with(
      "[v0][v1]xfade=transition=fade:duration=0.300:offset=2.950[vout];[a0][a1]acrossfade=d=0.300[aout]"));
  EXPECT_EQ(g.find("[vx"), std::string::npos);
}

TEST(FilmGraph, TransitionLengthIsClamped) {
  EXPECT_EQ(fixed3(transition_duration(segs({2.5, 4.0}), 5)), "2.000");
  EXPECT_EQ(fixed3(transition_duration(segs({2.5, 4.0}), 0)), "0.100");
  EXPECT_EQ(fixed3(transition_duration(segs({1.6, 3.5}), 0.3)), "0.300");
  EXPECT_EQ(fixed3(transition_duration(segs({1.6, 3.5}), 5)), "1.440");
}

TEST(FilmGraph, TransitionNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" fade ", "fade"},           {"叠化", "fade"},
      {"dissolve", "fade"},         {"白场", "fadewhite"},
      {"滑动", "slideleft"},        {"slideright", "slideright"},
      {"擦除", "wipeleft"},         {"circleopen", "circleopen"},
      {"smoothleft", "smoothleft"}, {"Fade", std::nullopt},
      {"none", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(film_transition_name(text), want) << text;
}

TEST(FilmDuration, ReadsTheInputsDurationLine) {
  EXPECT_EQ(parse_ffmpeg_duration(
                "Input #0, wav, from 'x.wav':\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 1\n"),
            62.5);
  EXPECT_EQ(parse_ffmpeg_duration("  Duration: 01:00:00.00\n"), 3600.0);
  EXPECT_FALSE(parse_ffmpeg_duration("  Duration: N/A, start: 0.000000\n"));
  EXPECT_FALSE(parse_ffmpeg_duration("no length here\n"));
  EXPECT_FALSE(parse_ffmpeg_duration("  Duration: 00:01\n"));
}

TEST(FilmDuration, ATagThatLooksLikeALengthIsNotTheLength) {
  const char* diag =
      "Input #0, mp3, from 'v.mp3':\n"
      "  Metadata:\n"
      "    comment         : Duration: 01:00:00.00\n"
      "  Duration: 00:00:01.23, start: 0.025057, bitrate: 65 kb/s\n";
  EXPECT_EQ(parse_ffmpeg_duration(diag), 1.23);
}

TEST(FilmSegmentLength, FromVoiceOverOrShotType) {
  EXPECT_EQ(fixed3(segment_seconds(1.234, true, "")), "1.984");
  EXPECT_EQ(fixed3(segment_seconds(0.5, true, "")), "1.600");
  EXPECT_EQ(fixed3(segment_seconds(std::nullopt, true, "")), "3.250");
  EXPECT_EQ(fixed3(segment_seconds(std::nullopt, false, "远景")), "3.500");
  EXPECT_EQ(fixed3(segment_seconds(std::nullopt, false, "全景")), "3.500");
  EXPECT_EQ(fixed3(segment_seconds(std::nullopt, false, "中景")), "2.500");
  EXPECT_EQ(fixed3(segment_seconds(std::nullopt, false, "")), "2.500");
}

TEST(FilmConcatList, OneQuotedLinePerFileRelativeToTheListWithoutFinalBreak) {
  struct Case {
    std::vector<std::filesystem::path> files;
    std::filesystem::path list;
    std::string expected;
  };
  const Case cases[] = {
      {{"/a/seg_0000.mp4", "/a/seg_0001.mp4", "/a/seg_0002.mp4"},
       "/a/concat.txt",
       "file 'seg_0000.mp4'\nfile 'seg_0001.mp4'\nfile 'seg_0002.mp4'"},
      // A quote closes, is escaped and reopens; a backslash is literal between quotes and names this same
      // file.
      {{"/d/it's/a\\b.mp4"}, "/d/list.txt", "file 'it'\\''s/a\\b.mp4'"},
      // A data folder whose name holds a line break: the lines name the files from the list's folder.
      {{"/home/u/da\nta/film_work/7/seg_0.mp4", "/home/u/da\nta/storyboard_videos/1/7/c.mp4"},
       "/home/u/da\nta/film_work/7/concat.txt",
       "file 'seg_0.mp4'\nfile '../../storyboard_videos/1/7/c.mp4'"},
  };
  for (const auto& c : cases) EXPECT_EQ(concat_list(c.files, c.list), c.expected) << c.list;
}

TEST(FilmNames, ExtensionsAreReplacedOnlyAtTheEnd) {
  EXPECT_EQ(with_extension("/w/take.final.mp4", "last.png"), "/w/take.final.last.png");
  EXPECT_EQ(with_extension("/w/seg", "last.png"), "/w/seg.last.png");
  EXPECT_EQ(with_extension("/w/shot_7_20250101120000.mp4", "concat.txt"),
            "/w/shot_7_20250101120000.concat.txt");
  EXPECT_EQ(with_extension("/f/film_1.mp4", "bgm.mp4"), "/f/film_1.bgm.mp4");
}

TEST(FilmMusic, FilterVolumeAndFadeOut) {
  EXPECT_EQ(bgm_filter(0.2, 10.0),
            "[1:a]volume=0.2,afade=t=in:st=0:d=1,afade=t=out:st=8.000:d=2[bg];[0:a][bg]amix=inputs=2:"
            "duration=first:"
            "dropout_transition=0[aout]");
  EXPECT_EQ(bgm_filter(1.0, 3.0),
            "[1:a]volume=1,afade=t=in:st=0:d=1[bg];[0:a][bg]amix=inputs=2:duration=first:dropout_transition="
            "0[aout]");
  EXPECT_EQ(bgm_filter(0.5, std::nullopt).find("t=out"), std::string::npos);
}


// Where the shots' frames land on the film: the crossfade join's offsets (three decimals), each shot's frame
// nearest its start on the time line, the fade's weights as the crossfade filter counts them, and the frames
// each shot must yield so every film frame has its picture.
TEST(FilmFrameLine, ShotsLandWhereTheTimeLinePutsThem) {
  struct Case {
    std::vector<double> seconds;
    double td;
    std::vector<long> start, show_from, fade_end, needed;
    long length;
  };
  const std::vector<Case> cases = {
      // Plain cuts: whole frames one after another (1.98 s holds 60).
      {{1.98, 3.5, 1.6}, 0, {0, 60, 165}, {0, 60, 165}, {0, 60, 165}, {60, 105, 48}, 213},
      // Fades whose offsets fall on frames (2.2 s is frame 66): the fade's first frame is still all the
      // shot going out.
      {{2.5, 2.5, 2.5}, 0.3, {0, 66, 132}, {0, 66, 132}, {0, 75, 141}, {75, 75, 75}, 207},
      // An offset between frames (1.68 s is frame 50.4): the shot's frame 0 lands on 50, the film shows it
      // from 51; the shot before holds its last frame through the fade's end (frame 59 of 60 own ones).
      {{1.98, 3.5, 2.5}, 0.3, {0, 50, 146}, {0, 51, 147}, {0, 60, 156}, {60, 106, 75}, 221},
      // Fades that overlap: the middle shot is still coming in when the last one starts.
      {{2.5, 2.5, 2.5}, 2.0, {0, 15, 30}, {0, 15, 30}, {0, 75, 90}, {75, 75, 75}, 105},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.seconds) + " td " + std::to_string(c.td));
    const auto line = plan_frame_line(c.seconds, c.td);
    EXPECT_EQ(line.start, c.start);
    EXPECT_EQ(line.show_from, c.show_from);
    EXPECT_EQ(line.fade_end, c.fade_end);
    EXPECT_EQ(line.needed, c.needed);
    EXPECT_EQ(line.length, c.length);
    for (std::size_t i = 1; i < c.seconds.size(); ++i) {
      const auto& w = line.weight[i];
      ASSERT_EQ(static_cast<long>(w.size()), line.fade_end[i] - line.show_from[i]);
      // What goes out weighs (1 - (t - offset) / td) at the frame's time t, falling frame by frame.
      const double offset = shot_offsets(c.seconds, c.td)[i];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const double t = static_cast<double>(line.show_from[i] + static_cast<long>(k)) / 30;
        EXPECT_NEAR(w[k], 1 - (t - offset) / c.td, 1e-4) << i << " " << k;
      }
    }
  }
}

// The fades mix every pixel alike, the wipe and the slides move whole columns: one pixel of each plane of
// a tiny frame shows which picture (or colour) is where.
TEST(FilmFrameMix, TransitionsPutEachPictureWhereTheyShouldBe) {
  constexpr int w = 8, h = 2;
  constexpr std::size_t luma = w * h, size = luma * 3 / 2;
  std::vector<std::uint8_t> a(size, 200), b(size, 40), out(size);
  // Column x of the luma holds its number in picture a, 100 + x in b.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(x);
      b[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(100 + x);
    }
  const auto row = [&](std::string_view t, float p) {
    mix_frames(t, a.data(), b.data(), out.data(), w, h, p);
    return std::vector<int>(out.begin(), out.begin() + w);
  };
  EXPECT_EQ(row("fade", 1.f), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(row("fade", 0.f), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_EQ(row("fade", 0.5f), (std::vector<int>{50, 51, 52, 53, 54, 55, 56, 57}));
  // Half way, the slides show the other half of each picture, moved: left, a's right half then b's left.
  EXPECT_EQ(row("slideleft", 0.5f), (std::vector<int>{4, 5, 6, 7, 100, 101, 102, 103}));
  EXPECT_EQ(row("slideright", 0.5f), (std::vector<int>{104, 105, 106, 107, 0, 1, 2, 3}));
  // The wipe keeps each picture in place: a on the left, b coming in from the right.
  EXPECT_EQ(row("wipeleft", 0.5f), (std::vector<int>{0, 1, 2, 3, 4, 105, 106, 107}));
  // Through black and white: nearly the plain colour where the fade is most of the way out of a.
  mix_frames("fadeblack", a.data(), b.data(), out.data(), w, h, 0.8f);
  EXPECT_LE(out[0], 10);
  EXPECT_NEAR(out[luma], 128, 10);  // black has no colour
  mix_frames("fadewhite", a.data(), b.data(), out.data(), w, h, 0.8f);
  EXPECT_GE(out[0], 240);
  // The circle opens on b from the middle; smoothleft brings b in from the right.
  mix_frames("circleopen", a.data(), b.data(), out.data(), w, h, 0.3f);
  EXPECT_GT(out[static_cast<std::size_t>(w / 2)], 90);
  mix_frames("smoothleft", a.data(), b.data(), out.data(), w, h, 0.5f);
  EXPECT_LT(out[0], 10);
  EXPECT_GT(out[w - 1], 90);
}

}  // namespace
}  // namespace tz::film
