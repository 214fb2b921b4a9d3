// The parts of a chapter film that need no ffmpeg: graphs, lengths, names, lists and filters.
#include <gtest/gtest.h>

#include "services/film/film_assembly.hpp"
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

}  // namespace
}  // namespace tz::film
