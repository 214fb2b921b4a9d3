// Chapter films and the segment tools with Debian's ffmpeg, on clips, pictures and voice-overs made here
// from lavfi sources (a second or two each, so the suite stays quick).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/child_process.hpp"
#include "services/app_state.hpp"
#include "services/film/film_assembly.hpp"
#include "services/film/film_frames.hpp"
#include "services/film/film_join.hpp"
#include "services/film/segment_tools.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "support/media_tools.hpp"
#include "support/test_state.hpp"

namespace tz::film {
namespace {

using Json = nlohmann::json;
using tz::testing::ffmpeg_make;
using tz::testing::run_tool;
using tz::testing::StateFixture;
using tz::testing::TempDir;

// Clips and sounds the tests use.
void make_clip(const std::filesystem::path& out, const std::string& size, int rate, bool sound) {
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=1"};
  if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=330:duration=1"});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (sound) a.insert(a.end(), {"-c:a", "aac"});
  ffmpeg_make(out, a);
}

void make_voice(const std::filesystem::path& out, const std::string& seconds,
                const std::string& comment = "") {
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=22050:duration=" + seconds};
  if (!comment.empty()) a.insert(a.end(), {"-metadata", "comment=" + comment});
  ffmpeg_make(out, a);
}

struct Probe {
  Json video, audio;
  double duration = 0;
};

Probe probe(const std::filesystem::path& file) {
  const auto out = run_tool(
      "ffprobe",
      {"-v", "error", "-show_entries",
       "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,channels,sample_rate,nb_frames:"
       "format=duration",
       "-of", "json", file.string()});
  Probe p;
  auto j = Json::parse(out, nullptr, false);
  if (j.is_discarded()) return p;
  for (const auto& s : j["streams"]) (s["codec_type"] == "video" ? p.video : p.audio) = s;
  p.duration = std::stod(j["format"]["duration"].get<std::string>());
  return p;
}

double max_volume_db(const std::filesystem::path& file) {
  process::Options o;
  o.stderr_tail = 1 << 16;
  auto r = process::run("ffmpeg",
                        {"-hide_banner", "-i", file.string(), "-af", "volumedetect", "-f", "null", "-"}, o);
  if (!r) return -1000;
  const auto pos = r->err_tail.find("max_volume:");
  if (pos == std::string::npos) return -1000;
  return std::stod(r->err_tail.substr(pos + 11));
}

// A work with one chapter, its shots and their finished media, in a data folder of the test's choosing.
struct Work {
  db::Database& db;
  std::filesystem::path data;
  std::int64_t project = 0, chapter = 0;

  Work(db::Database& d, std::filesystem::path dir) : db(d), data(std::move(dir)) {
    ProjectInput p;
    p.title = "成片";
    project = *add_project(db, p);
    ChapterInput c;
    c.project_id = project;
    c.title = "第一章";
    chapter = *add_chapter(db, c);
  }
  std::int64_t shot(const std::string& type = "") {
    StoryboardShotInput s;
    s.project_id = project;
    s.chapter_id = chapter;
    s.shot_type = type;
    return *insert_shot(db, s);
  }
  void done(std::int64_t shot, const std::string& kind, const std::string& rel) {
    auto id = insert_media_task(db, shot, kind, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(mark_media_task_done(db, *id, rel));
  }
  std::filesystem::path at(const std::string& rel) const { return data / rel; }
};

std::vector<std::string> film_events(const HeadlessHandle& h) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : h.events()) {
    if (event != "film://progress") continue;
    auto j = Json::parse(payload);
    out.push_back(j["phase"].get<std::string>() + " " + std::to_string(j["current"].get<int>()) + "/" +
                  std::to_string(j["total"].get<int>()));
  }
  return out;
}

TEST(FilmMedia, ClipsOfEverySizeBecomeOneVerticalFilmWithCrossfades) {
  StateFixture fx;
  Work w(fx.state->db, fx.data_dir());
  const auto s1 = w.shot(), s2 = w.shot(), s3 = w.shot(), s4 = w.shot("中景"), s5 = w.shot("远景");
  make_clip(w.at("storyboard_videos/a.mp4"), "1080x1920", 30, false);
  make_clip(w.at("storyboard_videos/b.mp4"), "720x1280", 24, true);
  // An odd size (which libx264 cannot take as it is) kept losslessly in ffv1.
  ffmpeg_make(w.at("storyboard_videos/c.mkv"),
              {"-f", "lavfi", "-i", "testsrc2=size=721x1279:rate=25:duration=1", "-c:v", "ffv1"});
  ffmpeg_make(w.at("materials/d.png"), {"-f", "lavfi", "-i", "testsrc2=size=1081x721", "-frames:v", "1"});
  make_voice(w.at("storyboard_audios/v1.wav"), "1.23");
  // A tag whose text looks like ffmpeg's length line must not be taken for the length.
  make_voice(w.at("storyboard_audios/v2.wav"), "1.23", "Duration: 01:00:00.00");
  w.done(s1, "video", "storyboard_videos/a.mp4");
  w.done(s1, "tts", "storyboard_audios/v1.wav");
  w.done(s3, "video", "storyboard_videos/b.mp4");
  w.done(s3, "tts", "storyboard_audios/v2.wav");
  w.done(s4, "video", "storyboard_videos/c.mkv");
  w.done(s5, "video", "materials/d.png");
  (void)s2;  // no clip: no segment

  auto reply = fx.call("generate_chapter_film", {{"projectId", w.project}, {"chapterId", w.chapter}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["status"], "done");
  EXPECT_TRUE(reply.value["error"].is_null());
  const std::string rel = reply.value["result_path"];
  EXPECT_TRUE(rel.starts_with("storyboard_films/" + std::to_string(w.project) + "/" +
                              std::to_string(w.chapter) + "/film_"));
  EXPECT_TRUE(rel.ends_with(".mp4"));

  const auto p = probe(w.at(rel));
  EXPECT_EQ(p.video["codec_name"], "h264");
  EXPECT_EQ(p.video["pix_fmt"], "yuv420p");
  EXPECT_EQ(p.video["width"], 1080);
  EXPECT_EQ(p.video["height"], 1920);
  EXPECT_EQ(p.video["r_frame_rate"], "30/1");
  EXPECT_EQ(p.audio["codec_name"], "aac");
  EXPECT_EQ(p.audio["channels"], 2);
  // 1.98 + 1.98 + 2.5 + 3.5, less three crossfades of 0.3 s.
  EXPECT_NEAR(p.duration, 9.96 - 3 * 0.3, 0.15);

  EXPECT_EQ(film_events(*fx.handle),
            (std::vector<std::string>{"mux 0/4", "mux 1/4", "mux 2/4", "mux 3/4", "concat 4/4", "done 4/4"}));
  EXPECT_FALSE(std::filesystem::exists(w.at("film_work/" + std::to_string(w.chapter))));
}

// Where the sound falls silent and comes back, in seconds.
std::vector<double> silences(const std::filesystem::path& file) {
  process::Options o;
  o.stderr_tail = 1 << 20;
  auto r = process::run(
      "ffmpeg",
      {"-hide_banner", "-i", file.string(), "-af", "silencedetect=n=-50dB:d=0.1", "-f", "null", "-"}, o);
  std::vector<double> out;
  if (!r) return out;
  for (std::size_t at = 0; (at = r->err_tail.find("silence_", at)) != std::string::npos; ++at) {
    const auto colon = r->err_tail.find(": ", at);
    const std::string key = r->err_tail.substr(at, colon - at);
    if (key == "silence_start" || key == "silence_end")
      out.push_back(std::atof(r->err_tail.c_str() + colon + 2));
  }
  return out;
}

using Rgb = std::array<double, 3>;

// A clip of `seconds` that shows `first` until `change`, then `then`; of the size and rate given, without
// sound (ffv1 in .mkv, else H.264).
void make_two_colour_clip(const std::filesystem::path& out, const std::string& size, int rate, double change,
                          double seconds, const std::string& first, const std::string& then) {
  const auto colour = [&](const std::string& c, double d) {
    return fmt::format("color=c={}:size={}:rate={}:duration={:.3f}", c, size, rate, d);
  };
  std::vector<std::string> a = {"-f",
                                "lavfi",
                                "-i",
                                colour(first, change),
                                "-f",
                                "lavfi",
                                "-i",
                                colour(then, seconds - change),
                                "-filter_complex",
                                "[0:v][1:v]concat=n=2:v=1[v]",
                                "-map",
                                "[v]"};
  if (out.extension() == ".mkv") {
    a.insert(a.end(), {"-c:v", "ffv1"});
  } else {
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  ffmpeg_make(out, a);
}

// The colour at the centre of every frame of the film, in order.
std::vector<Rgb> centre_colours(const std::filesystem::path& film) {
  const std::string raw =
      run_tool("ffmpeg", {"-v", "error", "-i", film.string(), "-vf",
                          "crop=64:64:508:928,scale=1:1:flags=area,format=rgb24", "-f", "rawvideo", "-"});
  std::vector<Rgb> out;
  for (std::size_t i = 0; i + 3 <= raw.size(); i += 3)
    out.push_back(
        {double(std::uint8_t(raw[i])), double(std::uint8_t(raw[i + 1])), double(std::uint8_t(raw[i + 2]))});
  return out;
}

// One shot as the test builds it: its picture (`first` until `change` seconds into the shot, then `then`,
// held to the end) and, when it has one, its voice-over's length.
struct ShotPlan {
  Rgb first, then;
  double change = 0;
  double seconds = 0;  // the shot's length on the time line
  std::optional<double> voice;
};

Rgb mix(const Rgb& a, const Rgb& b, double w) {
  return {a[0] + (b[0] - a[0]) * w, a[1] + (b[1] - a[1]) * w, a[2] + (b[2] - a[2]) * w};
}

// What the film must look and sound like, computed from the shots' lengths: with crossfades shot i starts at
// the sum of the lengths before it less i fades; with plain cuts each shot lasts its length rounded up to
// whole frames. Each voice-over starts 250 ms into its shot.
struct TimeLine {
  std::vector<double> starts;
  double td = 0;  // 0: plain cuts
  long frames = 0;

  TimeLine(const std::vector<ShotPlan>& shots, double fade) : td(fade) {
    double at = 0;
    for (const auto& s : shots) {
      starts.push_back(at);
      at += td > 0 ? s.seconds - td : std::ceil(s.seconds * 30 - 1e-9) / 30;
    }
    at += td;
    frames = std::lround(at * 30);
  }
  // The colour shot i shows at film frame f: its own frames follow one another from the film frame nearest
  // its start.
  Rgb picture(const std::vector<ShotPlan>& shots, std::size_t i, long f) const {
    const double u = static_cast<double>(f - std::lround(starts[i] * 30)) / 30;
    return u < shots[i].change - 1e-9 ? shots[i].first : shots[i].then;
  }
  Rgb frame(const std::vector<ShotPlan>& shots, long f) const {
    const double t = f / 30.0;
    std::size_t i = 0;
    while (i + 1 < shots.size() && t >= starts[i + 1]) ++i;
    const Rgb now = picture(shots, i, f);
    if (td <= 0 || i == 0 || t >= starts[i] + td) return now;
    return mix(picture(shots, i - 1, f), now, (t - starts[i]) / td);
  }
  // Where the sound falls silent and comes back (silencedetect's order), from the film's start.
  std::vector<double> silences(const std::vector<ShotPlan>& shots) const {
    std::vector<double> out = {0};
    for (std::size_t i = 0; i < shots.size(); ++i) {
      if (!shots[i].voice) continue;
      out.push_back(starts[i] + 0.25);
      out.push_back(starts[i] + 0.25 + *shots[i].voice);
    }
    return out;
  }
};

TEST(FilmMedia, EveryShotIsSeenAndItsVoiceOverHeardWhereTheTimeLinePutsThem) {
  const Rgb red = {200, 30, 30}, green = {30, 200, 30}, blue = {30, 30, 200}, yellow = {200, 200, 30},
            cyan = {30, 200, 200}, magenta = {200, 30, 200}, grey = {120, 120, 120}, white = {230, 230, 230},
            orange = {220, 130, 20}, purple = {90, 20, 140};
  const auto hex = [](const Rgb& c) {
    return fmt::format("0x{:02X}{:02X}{:02X}", int(c[0]), int(c[1]), int(c[2]));
  };
  for (const std::string transition : {"fade", "none"}) {
    SCOPED_TRACE(transition);
    StateFixture fx;
    Work w(fx.state->db, fx.data_dir());
    const std::vector<std::int64_t> shots = {w.shot(), w.shot("远景"), w.shot(), w.shot("中景"), w.shot()};
    // Clips of every kind the film fits: its own frame, a smaller one at 24 fps, an odd size at 25 fps kept
    // losslessly, and one longer than its shot (cut). Each changes colour once, so a shot cut or held at
    // the wrong time shows the wrong colour.
    make_two_colour_clip(w.at("storyboard_videos/a.mp4"), "1080x1920", 30, 0.5, 1.0, hex(red), hex(green));
    make_two_colour_clip(w.at("storyboard_videos/b.mp4"), "720x1280", 24, 0.5, 1.0, hex(blue), hex(yellow));
    make_two_colour_clip(w.at("storyboard_videos/c.mkv"), "721x1279", 25, 1.2, 3.0, hex(cyan), hex(magenta));
    make_two_colour_clip(w.at("storyboard_videos/d.mp4"), "1080x1920", 30, 0.4, 1.0, hex(grey), hex(white));
    // A clip of the same form as the one before it (decoded with it by one run), longer than its shot.
    make_two_colour_clip(w.at("storyboard_videos/e.mp4"), "1080x1920", 30, 0.7, 3.2, hex(orange), hex(purple));
    make_voice(w.at("storyboard_audios/v1.wav"), "1.23");
    make_voice(w.at("storyboard_audios/v3.wav"), "0.5");
    w.done(shots[0], "video", "storyboard_videos/a.mp4");
    w.done(shots[0], "tts", "storyboard_audios/v1.wav");
    w.done(shots[1], "video", "storyboard_videos/b.mp4");
    w.done(shots[2], "video", "storyboard_videos/c.mkv");
    w.done(shots[2], "tts", "storyboard_audios/v3.wav");
    w.done(shots[3], "video", "storyboard_videos/d.mp4");
    w.done(shots[4], "video", "storyboard_videos/e.mp4");
    // Lengths: 1.23 + 0.75 s, the wide shot's 3.5 s, the 1.6 s floor over 0.5 + 0.75 s, the medium shot's 2.5
    // s, the last shot's 2.5 s.
    const std::vector<ShotPlan> plan = {{red, green, 0.5, 1.98, 1.23},
                                        {blue, yellow, 0.5, 3.5, std::nullopt},
                                        {cyan, magenta, 1.2, 1.6, 0.5},
                                        {grey, white, 0.4, 2.5, std::nullopt},
                                        {orange, purple, 0.7, 2.5, std::nullopt}};
    const TimeLine line(plan, transition == "fade" ? 0.3 : 0.0);

    auto task = assemble_chapter_film(w.db, w.data, *fx.handle, w.project, w.chapter, "20250101120000",
                                      transition, 0.3);
    ASSERT_TRUE(task) << task.error().display();
    const auto film = w.at(*task->result_path);

    const auto p = probe(film);
    EXPECT_EQ(p.video["codec_name"], "h264");
    EXPECT_EQ(p.video["pix_fmt"], "yuv420p");
    EXPECT_EQ(p.video["width"], 1080);
    EXPECT_EQ(p.video["height"], 1920);
    EXPECT_EQ(p.video["r_frame_rate"], "30/1");
    EXPECT_EQ(p.audio["codec_name"], "aac");
    EXPECT_EQ(p.audio["channels"], 2);
    EXPECT_EQ(p.audio["sample_rate"], "44100");
    EXPECT_NEAR(p.duration, line.frames / 30.0, 0.05);

    // Frame by frame the colour the time line puts there: a frame early or late at a cut reads the
    // neighbour's colour, in a crossfade a mix a ninth off.
    const auto colours = centre_colours(film);
    ASSERT_EQ(static_cast<long>(colours.size()), line.frames);
    for (long f = 0; f < line.frames; ++f) {
      const Rgb want = line.frame(plan, f), got = colours[static_cast<std::size_t>(f)];
      double off = 0;
      for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(want[c] - got[c]));
      EXPECT_LT(off, 12.0) << "frame " << f << ": want " << hex(want) << ", got " << hex(got);
    }
    // The voice-overs begin and end where the time line puts them.
    const auto heard = silences(film), want = line.silences(plan);
    ASSERT_GE(heard.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(heard[i], want[i], 0.012) << i;
    for (std::size_t i = want.size(); i < heard.size(); ++i)
      EXPECT_NEAR(heard[i], p.duration, 0.05) << "only the film's end may follow";
  }
}

// The crossfades are mixed here, on the raw frames: each of the eight transitions against ffmpeg's own
// crossfade of the same two pictures, frame by frame through the fade. ffmpeg mixes in 4:4:4 and comes back
// to 4:2:0, so the colour planes may differ a little along the edges; the brightness must match.
TEST(FilmMedia, CrossfadesMixLikeFfmpegsOwn) {
  TempDir tmp;
  constexpr int w = 96, h = 64, cw = w / 2, ch = h / 2;
  constexpr std::size_t luma = w * h, size = luma * 3 / 2;
  std::vector<std::uint8_t> a(size), b(size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(16 + (x * 2 + y) % 200);
      b[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(235 - (x + 3 * y) % 180);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const auto at = static_cast<std::size_t>(y * cw + x);
      a[luma + at] = static_cast<std::uint8_t>(90 + x);
      a[luma + luma / 4 + at] = static_cast<std::uint8_t>(160 - y);
      b[luma + at] = static_cast<std::uint8_t>(170 - x);
      b[luma + luma / 4 + at] = static_cast<std::uint8_t>(80 + y);
    }
  const auto write = [&](const std::filesystem::path& p, const std::vector<std::uint8_t>& f) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()));
  };
  write(tmp.path() / "a.yuv", a);
  write(tmp.path() / "b.yuv", b);
  const auto input = [&](const std::string& name) {
    return std::vector<std::string>{"-f",  "rawvideo", "-pix_fmt",     "yuv420p", "-s",   "96x64",
                                    "-framerate", "30",       "-stream_loop", "-1",      "-t", "1",
                                    "-i",  (tmp.path() / name).string()};
  };
  for (const std::string t : {"fade", "fadeblack", "fadewhite", "slideleft", "slideright", "wipeleft",
                              "circleopen", "smoothleft"}) {
    SCOPED_TRACE(t);
    std::vector<std::string> args = {"-v", "error"};
    for (const auto& i : {input("a.yuv"), input("b.yuv")}) args.insert(args.end(), i.begin(), i.end());
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v]xfade=transition=" + t +
                                                    ":duration=0.3:offset=0.1,format=yuv420p",
                             "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    const std::string theirs = run_tool("ffmpeg", args);
    ASSERT_GE(theirs.size(), size * 13);
    std::vector<std::uint8_t> ours(size);
    // Frames 3 to 11 are the fade (0.1 s to 0.4 s); the weight of a falls by a ninth a frame.
    for (int f = 3; f <= 11; ++f) {
      const float progress = 1.f - static_cast<float>(f - 3) / 9.f;
      mix_frames(t, a.data(), b.data(), ours.data(), w, h, progress);
      if (f == 3) {
        // All the first picture, whole: nothing of b, nothing from another row.
        EXPECT_EQ(ours, a);
        continue;
      }
      const auto* their = reinterpret_cast<const std::uint8_t*>(theirs.data()) + size * static_cast<std::size_t>(f);
      double luma_off = 0, colour_off = 0;
      int far = 0;
      for (std::size_t i = 0; i < size; ++i) {
        const int d = std::abs(int(ours[i]) - int(their[i]));
        (i < luma ? luma_off : colour_off) += d;
        if (i < luma && d > 8) ++far;
      }
      luma_off /= luma;
      colour_off /= size - luma;
      EXPECT_LT(luma_off, 0.5) << "frame " << f;
      EXPECT_LT(colour_off, 1.5) << "frame " << f;
      EXPECT_LE(far, static_cast<int>(luma / 100)) << "frame " << f;
    }
  }
}

TEST(FilmMedia, VoiceOverLengthsAreReadTogetherAndOneByOneWhereTheSharedRunStops) {
  TempDir tmp;
  const auto a = tmp.path() / "a.wav", b = tmp.path() / "it's b.wav", broken = tmp.path() / "broken.wav";
  make_voice(a, "1.23");
  make_voice(b, "0.5", "Duration: 01:00:00.00");
  std::ofstream(broken) << "not a sound";
  // ffmpeg stops opening inputs at the broken one: the ones after it are read on their own.
  const auto lengths = probe_media_durations("ffmpeg", {a, b, broken, a, tmp.path() / "missing.wav"});
  ASSERT_EQ(lengths.size(), 5u);
  EXPECT_NEAR(lengths[0].value_or(-1), 1.23, 0.005);
  EXPECT_NEAR(lengths[1].value_or(-1), 0.5, 0.005);
  EXPECT_EQ(lengths[2], std::nullopt);
  EXPECT_NEAR(lengths[3].value_or(-1), 1.23, 0.005);
  EXPECT_EQ(lengths[4], std::nullopt);
  EXPECT_TRUE(probe_media_durations("ffmpeg", {}).empty());
}

TEST(FilmMedia, ClipFormsTellWhichClipsOneRunCanRead) {
  TempDir tmp;
  const auto p = [&](const std::string& n) { return tmp.path() / n; };
  // Two clips of one size, rate and codec but other pictures, lengths and bit rates; one of another size;
  // one in another container and codec; a voice-over.
  make_clip(p("a.mp4"), "1080x1920", 30, false);
  make_two_colour_clip(p("b.mp4"), "1080x1920", 30, 0.5, 2.0, "red", "blue");
  make_clip(p("small.mp4"), "720x1280", 30, false);
  make_two_colour_clip(p("c.mkv"), "1080x1920", 30, 0.5, 1.0, "red", "blue");
  make_voice(p("v.wav"), "1.23");
  std::ofstream(p("broken.mp4")) << "not a clip";
  const auto infos = probe_media_infos(
      "ffmpeg", {p("a.mp4"), p("b.mp4"), p("broken.mp4"), p("small.mp4"), p("c.mkv"), p("a.mp4"), p("v.wav"),
                 p("missing.mp4")});
  ASSERT_EQ(infos.size(), 8u);
  EXPECT_TRUE(infos[0].opened);
  EXPECT_FALSE(infos[0].form.empty());
  EXPECT_EQ(infos[0].form, infos[1].form);
  EXPECT_EQ(infos[0].time_base, 15360);
  EXPECT_FALSE(infos[2].opened);
  EXPECT_TRUE(infos[2].form.empty());
  // The files after the one ffmpeg cannot open are read all the same.
  EXPECT_TRUE(infos[3].opened);
  EXPECT_NE(infos[3].form, infos[0].form);
  EXPECT_NE(infos[4].form, infos[0].form);
  EXPECT_EQ(infos[4].time_base, 1000);
  EXPECT_EQ(infos[5].form, infos[0].form);
  EXPECT_NEAR(infos[6].seconds.value_or(-1), 1.23, 0.005);
  EXPECT_FALSE(infos[7].opened);
}

TEST(FilmMedia, PlainCutsWithMusicInAFolderNamedWithQuoteAndBackslash) {
  TempDir tmp;
  const auto dir = tmp.path() / "it's a \\ folder" / "com.tessaly.zoriv";
  auto state = setup_app_state_in(dir);
  ASSERT_TRUE(state) << state.error().display();
  HeadlessHandle handle(dir);
  Work w((*state)->db, dir);
  const auto s1 = w.shot(), s2 = w.shot("全景");
  make_clip(w.at("storyboard_videos/a.mp4"), "1080x1920", 30, false);
  make_clip(w.at("storyboard_videos/b.mp4"), "1080x1920", 30, false);
  w.done(s1, "video", "storyboard_videos/a.mp4");
  w.done(s2, "video", "storyboard_videos/b.mp4");
  make_voice(w.at("project_bgm/music.wav"), "1.5");
  ASSERT_TRUE(store_project_bgm_path(w.db, w.project, std::string("project_bgm/music.wav")));

  auto task = assemble_chapter_film(w.db, dir, handle, w.project, w.chapter, "20250101120000", "none", 0.3);
  ASSERT_TRUE(task) << task.error().display();
  const auto film = w.at(*task->result_path);
  const auto p = probe(film);
  EXPECT_NEAR(p.duration, 2.5 + 3.5, 0.15);  // plain cuts: the plain sum
  // The shots are silent: what is heard is the music, looped to the end.
  EXPECT_GT(max_volume_db(film), -60.0);  // silence reads about -91 dB
  for (const auto& e : std::filesystem::directory_iterator(film.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".bgm.mp4")) << e.path();
}

TEST(FilmMedia, LongCrossfadesThatOverlapKeepTheLength) {
  // Three 2.5 s shots with 2 s fades: the middle shot is still fading in when the next fade begins.
  StateFixture fx;
  Work w(fx.state->db, fx.data_dir());
  make_clip(w.at("storyboard_videos/a.mp4"), "1080x1920", 30, true);
  for (int i = 0; i < 3; ++i) w.done(w.shot(), "video", "storyboard_videos/a.mp4");
  auto task =
      assemble_chapter_film(w.db, w.data, *fx.handle, w.project, w.chapter, "20250101120000", "wipeleft", 5);
  ASSERT_TRUE(task) << task.error().display();
  const auto p = probe(w.at(*task->result_path));
  EXPECT_EQ(p.video["width"], 1080);
  EXPECT_NEAR(p.duration, 3 * 2.5 - 2 * 2.0, 0.15);
}

TEST(FilmMedia, AChapterWithoutClipsFailsBeforeFfmpegIsSought) {
  StateFixture fx;
  Work w(fx.state->db, fx.data_dir());
  const auto shot = w.shot();
  w.done(shot, "image", "storyboard_images/x.png");
  auto first = fx.call("generate_chapter_film", {{"projectId", w.project}, {"chapterId", w.chapter}});
  auto second = fx.call("generate_chapter_film",
                        {{"projectId", w.project}, {"chapterId", w.chapter}, {"transition", "none"}});
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value["code"], "INVALID_INPUT");
  EXPECT_EQ(first.value["message"], "参数无效: 本章没有已出视频的分镜，无法合成成片（请先图生视频）");
  EXPECT_FALSE(second.ok);
  EXPECT_TRUE(fx.handle->events().empty());  // no download, no progress
  EXPECT_FALSE(std::filesystem::exists(w.at("film_work")));

  auto list = fx.call("list_film_tasks", {{"chapterId", w.chapter}});
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_GT(list.value[0]["id"].get<std::int64_t>(), list.value[1]["id"].get<std::int64_t>());
  for (const auto& row : list.value) {
    EXPECT_EQ(row["status"], "failed");
    EXPECT_TRUE(row["result_path"].is_null());
    EXPECT_EQ(row["error"], "参数无效: 本章没有已出视频的分镜，无法合成成片（请先图生视频）");
  }
  EXPECT_EQ(fx.call("list_film_tasks", {{"chapterId", 999999}}).value, nlohmann::ordered_json::array());
}

TEST(FilmMedia, AFailingSegmentFailsTheRowAndKeepsEarlierSegments) {
  StateFixture fx;
  Work w(fx.state->db, fx.data_dir());
  const auto s1 = w.shot(), s2 = w.shot(), s3 = w.shot();
  make_clip(w.at("storyboard_videos/a.mp4"), "1080x1920", 30, false);
  std::filesystem::create_directories(w.at("storyboard_videos"));
  std::ofstream(w.at("storyboard_videos/broken.mp4")) << "not a video";
  w.done(s1, "video", "storyboard_videos/a.mp4");
  w.done(s2, "video", "storyboard_videos/a.mp4");
  w.done(s3, "video", "storyboard_videos/broken.mp4");
  auto reply = fx.call("generate_chapter_film", {{"projectId", w.project}, {"chapterId", w.chapter}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "INTERNAL");
  const std::string message = reply.value["message"];
  EXPECT_TRUE(message.starts_with("ffmpeg 处理失败:\n")) << message;
  auto rows = load_film_tasks(fx.state->db, w.chapter);
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0].status, "failed");
  EXPECT_EQ((*rows)[0].error, message);
  // The first piece (the first shot and the fade into the second) was made before the broken clip was met,
  // in the piece that fades into it.
  EXPECT_TRUE(std::filesystem::exists(w.at("film_work/" + std::to_string(w.chapter) + "/seg_0000.mp4")));
  const auto events = film_events(*fx.handle);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
            (std::vector<std::string>{"mux 0/3", "mux 1/3"}));
  for (const auto& e : events) EXPECT_TRUE(e.starts_with("mux ")) << e;
}

TEST(FilmMedia, TheNewestDoneTaskDecides) {
  StateFixture fx;
  Work w(fx.state->db, fx.data_dir());
  const auto a = w.shot(), b = w.shot();
  w.done(a, "video", "storyboard_videos/old.mp4");
  ASSERT_TRUE(insert_media_task(w.db, a, "video", std::nullopt));  // newer, still pending
  auto failed = insert_media_task(w.db, a, "video", std::nullopt);
  ASSERT_TRUE(mark_media_task_failed(w.db, *failed, "boom"));
  EXPECT_EQ(latest_done_media_path(w.db, a, "video"), "storyboard_videos/old.mp4");

  w.done(b, "video", "storyboard_videos/old.mp4");
  w.done(b, "video", "  ");  // the newest done one has no path: the shot has no clip
  EXPECT_EQ(latest_done_media_path(w.db, b, "video"), std::nullopt);
  EXPECT_EQ(latest_done_media_path(w.db, b, "tts"), std::nullopt);
}

TEST(SegmentTools, LastFrameAsPngDataUrl) {
  TempDir tmp;
  const auto clip = tmp.path() / "take.final.mp4";
  make_clip(clip, "320x240", 25, false);
  auto url = extract_last_frame("ffmpeg", clip);
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo")) << url->substr(0, 40);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "take.final.last.png"));
}

TEST(SegmentTools, ConcatJoinsInOrderAndCleansUp) {
  TempDir tmp;
  std::vector<std::filesystem::path> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(tmp.path() / ("it's " + std::to_string(i) + ".mp4"));
    make_clip(parts.back(), "320x240", 25, true);
  }
  const auto out = tmp.path() / "new" / "folders" / "shot_7_20250101120000.mp4";
  auto r = concat_video_segments("ffmpeg", parts, out);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NEAR(probe(out).duration, 3.0, 0.15);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "new" / "folders" / "shot_7_20250101120000.concat.txt"));

  auto empty = concat_video_segments("ffmpeg", {}, tmp.path() / "never" / "x.mp4");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "参数无效: 没有可拼接的视频段");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "never"));

  // A join ffmpeg refuses (a segment that is no clip) leaves no list beside the clip either.
  const auto broken = tmp.path() / "broken.mp4";
  std::ofstream(broken) << "not a clip";
  const auto failed_out = tmp.path() / "failed" / "shot_8_20250101120000.mp4";
  auto failed = concat_video_segments("ffmpeg", {broken, parts[0]}, failed_out);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("ffmpeg 处理失败")) << failed.error().display();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "failed" / "shot_8_20250101120000.concat.txt"));
}

}  // namespace
}  // namespace tz::film
