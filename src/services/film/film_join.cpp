#include "services/film/film_join.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "database/project_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "services/film/film_frames.hpp"
#include "services/film/runner.hpp"
#include "services/film/segment_tools.hpp"
#include "shared/log.hpp"
#include "shared/text_lines.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::film {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::film";
constexpr int kFps = 30;
// The head of the diagnostics that holds the input's "Duration:" line.
constexpr std::size_t kProbeHead = std::size_t{1} << 20;

double round3(double v) {
  return std::round(v * 1000.0) / 1000.0;
}

std::optional<double> read_number(std::string_view s) {
  s = utf8::trim(s);
  if (s.empty()) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Each input brought to one picture form before the crossfades.
std::string video_norm(std::size_t k) {
  return fmt::format("[{}:v]fps=30,format=yuv420p,setsar=1,settb=AVTB", k);
}

// Sound samples in one frame's time (44100 / 30).
constexpr long kSamplesPerFrame = 1470;
constexpr const char* kStereo = "aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo";

double clamp_transition(const std::vector<double>& seconds, double wanted) {
  double shortest = seconds.empty() ? 0 : seconds[0];
  for (double s : seconds) shortest = std::min(shortest, s);
  const double upper = std::max(0.1, 0.9 * shortest);
  if (!(wanted >= 0.1)) wanted = 0.1;  // NaN too
  return std::min(2.0, std::min(wanted, upper));
}

// The film's sound in one pass over the voice-overs: each shot's sound for its length, then crossfaded with
// the pictures, or, with plain cuts, padded to its picture's frames and put end to end. Pictures are not
// decoded.
std::vector<std::string> sound_args(const std::vector<FilmShot>& shots, std::optional<double> td,
                                    const std::filesystem::path& out) {
  std::vector<std::string> args = {"-y"};
  std::string g;
  std::size_t inputs = 0;
  const std::size_t n = shots.size();
  for (std::size_t k = 0; k < n; ++k) {
    const auto& s = shots[k];
    const std::string d = fixed3(s.seconds);
    if (s.voice) {
      args.insert(args.end(), {"-i", path_arg(*s.voice)});
      g += film_voice_chain(inputs++, d);
    } else {
      g += fmt::format("anullsrc=channel_layout=stereo:sample_rate=44100,atrim=0:{},asetpts=PTS-STARTPTS,{}",
                       d, kStereo);
    }
    if (!td) g += fmt::format(",apad,atrim=end_sample={}", frames_in(s.seconds) * kSamplesPerFrame);
    g += fmt::format("[s{}];", k);
  }
  if (td) {
    std::string prev = "s0";
    for (std::size_t i = 1; i < n; ++i) {
      const std::string next = i == n - 1 ? "aout" : fmt::format("sx{}", i);
      g += fmt::format("[{}][s{}]acrossfade=d={}[{}];", prev, i, fixed3(*td), next);
      prev = next;
    }
    if (n == 1) g += "[s0]anull[aout]";
  } else {
    for (std::size_t k = 0; k < n; ++k) g += fmt::format("[s{}]", k);
    g += fmt::format("concat=n={}:v=0:a=1[aout]", n);
  }
  while (!g.empty() && g.back() == ';') g.pop_back();
  args.insert(args.end(), {"-filter_complex", g, "-map", "[aout]", "-c:a", "aac", path_arg(out)});
  return args;
}

// A name for the segment muxer, whose "%" starts a number: the folder's own "%" doubled.
std::string segment_pattern(const std::filesystem::path& work) {
  std::string out;
  for (char c : path_arg(work / "seg_")) {
    out += c;
    if (c == '%') out += '%';
  }
  return out + "%04d.mp4";
}

// One frame as the runs hand it on: a YUV4MPEG frame line, then 1080x1920 at 4:2:0, 8 bits. YUV4MPEG rather
// than bare frames: ffmpeg writes it straight from its frames, without a copy a frame.
constexpr int kWidth = 1080, kHeight = 1920;
constexpr std::size_t kFrameLine = 6;  // "FRAME\n"
constexpr std::size_t kFrameBytes = kFrameLine + std::size_t{kWidth} * kHeight * 3 / 2;
// The most a YUV4MPEG stream header may take.
constexpr std::size_t kHeaderBytes = 256;
// Each pipe holds what the system lets it (a megabyte unless raised): less than a frame, so a run that
// streams ahead holds its frames in its own memory, which stays small.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
// How many decoding runs start ahead of the one that streams.
constexpr std::size_t kAhead = 1;
// Frames a shared run writes after each clip and the film does not show: a frame the clip decodes past its
// cut (frames come out of order, ahead of their time) lands there, never on the next clip's frames.
constexpr long kSpareFrames = 6;

// Clips decoded by one run, shots first..last, each followed by spare frames.
struct ClipRun {
  std::size_t first = 0, last = 0;
  std::vector<long> spare;
  long frames = 0;  // everything the run writes
};

// The spare frames after a shot of `frames` frames whose clip counts `ticks` a second: at least
// kSpareFrames, and as many more as make the next clip's place in the run a whole number of microseconds
// and of the clip's ticks. A place the run cannot stamp exactly would move a clip frame that falls half way
// between two film frames to the other one.
long spare_frames(long frames, long ticks) {
  for (long p = kSpareFrames; p < kSpareFrames + 60; ++p) {
    const long long slot = frames + p;
    if (slot % 3) continue;
    const long long us = slot * 1000000 / 30;
    if (ticks <= 0 || (us * ticks) % 1000000 == 0) return p;
  }
  return kSpareFrames;
}

// Neighbouring shots whose clips have one form (container, codec, size, pixel format, time base: what
// ffmpeg's concat reader needs to read them as one stream) share a run; any other clip has one of its own.
std::vector<ClipRun> clip_runs(const std::vector<FilmShot>& shots, const FrameLine& line) {
  std::vector<ClipRun> runs;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (runs.empty() || shots[i].form.empty() || shots[i].form != shots[i - 1].form) runs.push_back({i, i, {}, 0});
    auto& r = runs.back();
    r.last = i;
    r.spare.push_back(spare_frames(line.needed[i], shots[i].time_base));
    r.frames += line.needed[i] + r.spare.back();
  }
  return runs;
}

std::string micros_text(long long us) {
  return fmt::format("{}.{:06}", us / 1000000, us % 1000000);
}

// A run's concat list: each clip cut where its frames stop counting (a frame stamped at or past the middle of
// the shot's last frame and the next lands on the next one) and placed after the shot's frames and its
// spare ones.
std::string run_list(const ClipRun& run, const std::vector<FilmShot>& shots, const FrameLine& line,
                     const std::filesystem::path& list) {
  std::string out;
  for (std::size_t i = run.first; i <= run.last; ++i) {
    const long long cut = (2 * std::min(line.cut[i], line.needed[i]) - 1) * 1000000LL / 60;
    const long long place = (line.needed[i] + run.spare[i - run.first]) * 1000000LL / 30;
    if (i > run.first) out += '\n';
    out += concat_list({shots[i].video}, list);
    out += fmt::format("\noutpoint {}\nduration {}", micros_text(cut), micros_text(place));
  }
  return out;
}

// A run's decoding: its clips read one after another as one stream, fitted, 30 frames a second counted from
// each clip's start (a clip shorter than its shot holds its last frame), exactly the run's frames on
// standard output. Two threads for the decoder, one for the filters: one run feeds the encoder.
std::vector<std::string> decoder_args(const std::filesystem::path& list, long frames) {
  return {"-nostdin",
          "-filter_threads",
          "1",
          "-f",
          "concat",
          "-safe",
          "0",
          "-threads",
          "2",
          "-i",
          path_arg(list),
          "-map",
          "0:v:0",
          "-vf",
          fmt::format("{},tpad=stop_mode=clone:stop_duration={}", film_picture_fit(),
                      fixed3(static_cast<double>(frames) / kFps + 1.0)),
          "-an",
          "-sn",
          "-dn",
          "-f",
          "yuv4mpegpipe",
          "-pix_fmt",
          "yuv420p",
          "-frames:v",
          std::to_string(frames),
          "pipe:1"};
}

// A time in seconds just before frame `frame`, so the first frame at or past it is that frame.
std::string just_before(long frame) {
  return fmt::format("{:.6f}", (static_cast<double>(frame) - 0.01) / kFps);
}

// One decoding run: its raw frames on its own pipe, its result once it ends.
struct Decoding {
  process::Pipe pipe;
  Status status;
  std::jthread thread;
};

// Frame buffers, kept for the next frame.
class FramePool {
 public:
  std::unique_ptr<std::uint8_t[]> take() {
    if (free_.empty()) return std::make_unique_for_overwrite<std::uint8_t[]>(kFrameBytes);
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(std::unique_ptr<std::uint8_t[]> b) {
    if (b) free_.push_back(std::move(b));
  }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

// The errno a run's stream that ends early gets.
constexpr int kShort = ENODATA;

// Puts the shots' frames on the film as the frame line places them, from the runs' pipes into the encoder's:
// a frame shown as it is passes straight through; one that a crossfade needs is read and kept until the next
// shot's frames come to be mixed with it (the length of a fade at most).
class Compositor {
 public:
  Compositor(const FrameLine& line, std::string transition, int out)
      : line_(line), transition_(std::move(transition)), out_(out) {}

  // The stream's header line, handed on for the first run only.
  std::expected<void, int> header(int in) {
    std::string line;
    for (char c = 0; c != '\n';) {
      auto r = process::read_full(in, &c, 1);
      if (!r) return std::unexpected(r.error());
      if (*r == 0 || line.size() > kHeaderBytes) return std::unexpected(kShort);
      line += c;
    }
    if (header_sent_) return {};
    header_sent_ = true;
    return process::write_full(out_, line.data(), line.size());
  }

  // Shot i's frames from `in`, then its `spare` frames dropped.
  std::expected<void, int> shot(std::size_t i, long spare, int in) {
    std::swap(before_, kept_);
    kept_.clear();
    const long start = line_.start[i], from = line_.show_from[i], fade_end = line_.fade_end[i];
    const long next = i + 1 < line_.start.size() ? line_.show_from[i + 1] : std::numeric_limits<long>::max();
    auto scratch = pool_.take();
    for (long m = 0; m < line_.needed[i]; ++m) {
      const long f = start + m;
      if (f < from) {
        // Before the shot's start on the time line: not shown.
        if (auto r = read_frame(in, scratch.get()); !r) return r;
        continue;
      }
      const bool mixed = f < fade_end, shown = f < next;
      if (!mixed && shown) {
        auto r = process::relay_bytes(in, out_, kFrameBytes);
        if (!r) return std::unexpected(r.error());
        if (*r != kFrameBytes) return std::unexpected(kShort);
        continue;
      }
      auto frame = pool_.take();
      if (auto r = read_frame(in, frame.get()); !r) return r;
      if (mixed) {
        while (!before_.empty() && before_.front().frame < f) drop_front();
        if (!before_.empty() && before_.front().frame == f) {
          auto mix = pool_.take();
          std::memcpy(mix.get(), frame.get(), kFrameLine);
          mix_frames(transition_, before_.front().data.get() + kFrameLine, frame.get() + kFrameLine,
                     mix.get() + kFrameLine, kWidth, kHeight,
                     line_.weight[i][static_cast<std::size_t>(f - from)]);
          pool_.give(std::move(frame));
          frame = std::move(mix);
          drop_front();
        }
      }
      if (shown) {
        auto w = process::write_full(out_, frame.get(), kFrameBytes);
        pool_.give(std::move(frame));
        if (!w) return w;
      } else {
        kept_.push_back({f, std::move(frame)});
      }
    }
    // What was on screen past the end of the fade is not shown.
    while (!before_.empty()) drop_front();
    for (long k = 0; k < spare; ++k)
      if (auto r = read_frame(in, scratch.get()); !r) return r;
    pool_.give(std::move(scratch));
    return {};
  }

 private:
  struct Held {
    long frame;
    std::unique_ptr<std::uint8_t[]> data;
  };

  std::expected<void, int> read_frame(int in, std::uint8_t* to) {
    auto r = process::read_full(in, to, kFrameBytes);
    if (!r) return std::unexpected(r.error());
    if (*r != kFrameBytes || std::memcmp(to, "FRAME", 5) != 0) return std::unexpected(kShort);
    return {};
  }
  void drop_front() {
    pool_.give(std::move(before_.front().data));
    before_.pop_front();
  }

  const FrameLine& line_;
  std::string transition_;
  int out_;
  bool header_sent_ = false;
  FramePool pool_;
  std::deque<Held> before_, kept_;
};

}  // namespace

std::string film_picture_fit() {
  return "scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2,"
         "pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=30:start_time=0,format=yuv420p";
}

std::string film_voice_chain(std::size_t input, const std::string& d) {
  return fmt::format("[{}:a]{},adelay=250:all=1,apad,atrim=0:{},asetpts=PTS-STARTPTS", input, kStereo, d);
}

Status render_film(const std::string& ffmpeg, const std::filesystem::path& work,
                   const std::vector<FilmShot>& shots, std::string_view transition, double transition_seconds,
                   const std::filesystem::path& output, const std::function<void(std::size_t)>& on_step,
                   const StopCheck& stop) {
  if (shots.empty()) return fail(AppError::invalid_input("没有可拼接的视频段"));
  const auto name = film_transition_name(transition);
  std::optional<double> td;
  std::vector<double> seconds;
  for (const auto& s : shots) seconds.push_back(s.seconds);
  if (name && shots.size() >= 2) td = round3(clamp_transition(seconds, transition_seconds));
  const FrameLine line = plan_frame_line(seconds, td.value_or(0));
  const auto runs = clip_runs(shots, line);

  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));
  const auto sound = work / "film_sound.m4a";
  double total = 0;
  for (double s : seconds) total += s;
  std::vector<std::filesystem::path> lists;
  for (std::size_t g = 0; g < runs.size(); ++g) {
    lists.push_back(work / fmt::format("clips_{:04}.txt", g));
    if (auto w = atomic_file::write(lists.back(), run_list(runs[g], shots, line, lists.back())); !w) return w;
  }

  // One encoder for the whole film. It cuts its output into one file per shot at the shot's first frame, each
  // beginning with a key frame, so the files made stay when a later shot fails and are joined without
  // re-encoding.
  std::vector<long> splits;
  for (std::size_t i = 1; i < shots.size(); ++i)
    if (line.show_from[i] > (splits.empty() ? 0 : splits.back()) && line.show_from[i] < line.length)
      splits.push_back(line.show_from[i]);
  std::vector<std::string> encoder = {"-y",   "-f",      "yuv4mpegpipe", "-i",     "pipe:0",
                                      "-c:v", "libx264", "-pix_fmt",     "yuv420p"};
  // The crossfade join encodes at "veryfast"; plain cuts at the encoder's default preset.
  if (td) encoder.insert(encoder.end(), {"-preset", "veryfast"});
  if (!splits.empty()) {
    std::string keys, cuts;
    for (std::size_t k = 0; k < splits.size(); ++k) {
      keys += (k ? "," : "") + just_before(splits[k]);
      cuts += fmt::format("{}{}", k ? "," : "", splits[k]);
    }
    // Each file starts at 0 like a file of its own: shifted past the encoder's reordering delay, the first
    // one would read that much longer and the join would hold frames twice.
    encoder.insert(encoder.end(), {"-force_key_frames", keys, "-f", "segment", "-segment_frames", cuts,
                                   "-segment_format", "mp4", "-reset_timestamps", "1", "-avoid_negative_ts",
                                   "disabled", segment_pattern(work)});
  } else {
    encoder.push_back(path_arg(work / "seg_0000.mp4"));
  }

  auto feed = process::make_pipe(kPipeBytes);
  if (!feed) return fail(AppError::from_errno(feed.error()));
  std::atomic<bool> ended{false}, halted{false};
  Status encoded, sounded, decoded;
  {
    std::jthread sound_run([&] { sounded = run_ffmpeg(ffmpeg, sound_args(shots, td, sound), total, stop); });
    std::jthread encoder_run([&] {
      encoded = run_ffmpeg(ffmpeg, encoder, total + 1.0, stop, feed->read_end());
      // Nobody reads on: a frame still being handed over fails at once instead of waiting.
      feed->close_read();
      ended = true;
    });
    // A run whose frames can no longer be taken would wait on a full pipe: it is ended with the film.
    const StopCheck decoder_stop = [&] { return ended.load() || halted.load() || (stop && stop()); };
    // The decoding runs, each on its own pipe; the next one starts while the current one streams, so a run's
    // start (process, probe, filters) is never what the encoder waits on.
    std::vector<std::unique_ptr<Decoding>> decodings(runs.size());
    std::size_t started = 0;
    const auto start_through = [&](std::size_t last) {
      for (; started < runs.size() && started <= last; ++started) {
        auto out = process::make_pipe(kPipeBytes);
        if (!out) {
          decoded = fail(AppError::from_errno(out.error()));
          return;
        }
        auto d = std::make_unique<Decoding>();
        d->pipe = std::move(*out);
        // It may wait for the run before it to be taken: its limit covers both.
        long owed = runs[started].frames + (started ? runs[started - 1].frames : 0);
        d->thread = std::jthread([&, r = d.get(), args = decoder_args(lists[started], runs[started].frames),
                                  media = static_cast<double>(owed) / kFps + 1.0] {
          r->status = run_ffmpeg(ffmpeg, args, media, decoder_stop, -1, r->pipe.write_end());
          r->pipe.close_write();
        });
        decodings[started] = std::move(d);
      }
    };
    Compositor compositor(line, name.value_or("fade"), feed->write_end());
    for (std::size_t g = 0; g < runs.size() && decoded; ++g) {
      start_through(g + kAhead);
      if (!decoded) break;
      auto& run = *decodings[g];
      const int in = run.pipe.read_end();
      std::size_t at = runs[g].first;
      auto flow = compositor.header(in);
      for (; flow && at <= runs[g].last; ++at) {
        if (on_step) on_step(at);
        flow = compositor.shot(at, runs[g].spare[at - runs[g].first], in);
        if (!flow) break;
      }
      // A run left behind (the film failed) must not wait on its pipe.
      if (!flow) halted = true;
      run.thread.join();
      if (!run.status) {
        decoded = run.status;
      } else if (!flow) {
        if (flow.error() == EPIPE && ended && !encoded)
          decoded = encoded;
        else if (flow.error() == kShort)
          decoded = fail(AppError::custom(fmt::format("ffmpeg 处理失败:\n第 {} 段画面帧数不足", at + 1)));
        else
          decoded = fail(AppError::from_errno(flow.error()));
      }
      decodings[g].reset();
    }
    // The end of the frames: the encoder finishes what it was given; runs ahead are ended.
    halted = true;
    feed->close_write();
    for (auto& d : decodings)
      if (d) d->thread.join();
    encoder_run.join();
    sound_run.join();
    if (stop && stop()) return fail(AppError::cancelled());
    if (!decoded) return decoded;
    if (!encoded) return encoded;
    if (!sounded) return sounded;
  }
  if (on_step) on_step(shots.size());

  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i <= splits.size(); ++i) files.push_back(work / fmt::format("seg_{:04}.mp4", i));
  const auto list = work / "concat.txt";
  if (auto w = atomic_file::write(list, concat_list(files, list)); !w) return w;
  return run_ffmpeg(ffmpeg,
                    {"-y", "-f", "concat", "-safe", "0", "-i", path_arg(list), "-i", path_arg(sound), "-map",
                     "0:v", "-map", "1:a", "-c", "copy", path_arg(output)},
                    total, stop);
}

std::string fixed3(double v) {
  return fmt::format("{:.3f}", v);
}

std::optional<double> parse_ffmpeg_duration(std::string_view diagnostics) {
  std::optional<std::string_view> found;
  text::for_each_line(diagnostics, [&](std::string_view line) {
    if (found) return;
    // ffmpeg ends progress lines with "\r"; a line may hold several of them.
    const std::string_view t = utf8::trim(line);
    if (t.starts_with("Duration:")) found = t;
  });
  if (!found) return std::nullopt;
  std::string_view rest = found->substr(9);
  if (auto comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(0, comma);
  rest = utf8::trim(rest);
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto colon = rest.find(':');
    if (i < 2 && colon == std::string_view::npos) return std::nullopt;
    auto v = read_number(i < 2 ? rest.substr(0, colon) : rest.substr(0, std::min(colon, rest.size())));
    if (!v) return std::nullopt;
    parts[i] = *v;
    if (i < 2) rest = rest.substr(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::optional<double> probe_media_duration(const std::string& ffmpeg, const std::filesystem::path& file) {
  process::Options options;
  options.stderr_head = kProbeHead;
  // Reading the length decodes the whole file without encoding anything: ten minutes are hours of film.
  options.time_limit = std::chrono::minutes(10);
  auto run = process::run(ffmpeg, {"-hide_banner", "-i", file.native(), "-f", "null", "-"}, options);
  if (!run) return std::nullopt;
  return parse_ffmpeg_duration(run->err_head);
}

namespace {

// "15360" or "90k" ticks.
long read_ticks(std::string_view word) {
  long scale = 1;
  if (word.ends_with('k')) {
    scale = 1000;
    word.remove_suffix(1);
  }
  const auto v = read_number(word);
  return v && *v > 0 && *v == std::floor(*v) ? static_cast<long>(*v) * scale : 0;
}

// The form and time base of an input from its lines in ffmpeg's diagnostics: the container and each stream's
// description without its bit rate (clips of one provider differ in it alone), and any rotation.
void read_form(std::string_view block, MediaInfo& info) {
  bool first = true;
  text::for_each_line(block, [&](std::string_view line) {
    const std::string_view t = utf8::trim(line);
    if (first) {
      first = false;
      const auto from = t.rfind(" from '");
      const auto comma = t.find(", ");
      if (comma != std::string_view::npos && from != std::string_view::npos && from > comma)
        info.form += std::string(t.substr(comma + 2, from - comma - 2)) + "\n";
      return;
    }
    if (t.starts_with("Stream #")) {
      std::string_view rest = t.substr(8);
      rest = rest.substr(std::min(rest.size(), rest.find(':') + 1));  // the input's number differs
      std::string kept;
      for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find(", ", at);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(at, end - at);
        if (!part.ends_with(" kb/s")) kept += std::string(part) + ",";
        at = end + 2;
      }
      info.form += kept + "\n";
      if (info.time_base == 0 && rest.find(": Video: ") != std::string_view::npos) {
        const auto tbn = rest.find(" tbn");
        if (tbn != std::string_view::npos) {
          const auto space = rest.substr(0, tbn).rfind(' ');
          info.time_base = read_ticks(rest.substr(space == std::string_view::npos ? 0 : space + 1,
                                                  tbn - (space == std::string_view::npos ? 0 : space + 1)));
        }
      }
    } else if (t.find("displaymatrix") != std::string_view::npos) {
      info.form += std::string(t) + "\n";
    }
  });
}

}  // namespace

std::vector<MediaInfo> probe_media_infos(const std::string& ffmpeg, const std::vector<std::filesystem::path>& files,
                                         const StopCheck& stop) {
  std::vector<std::filesystem::path> distinct;
  std::vector<std::size_t> slot(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto it = std::find(distinct.begin(), distinct.end(), files[k]);
    slot[k] = static_cast<std::size_t>(it - distinct.begin());
    if (it == distinct.end()) distinct.push_back(files[k]);
  }
  std::vector<MediaInfo> infos(distinct.size());
  // ffmpeg names each input it opens ("Input #k, ..., from '...':") with its length and streams below; it
  // stops at the first it cannot open (and, with no output named, before decoding anything).
  for (std::size_t from = 0; from < distinct.size();) {
    process::Options options;
    options.stderr_head = kProbeHead;
    options.time_limit = std::chrono::minutes(10);
    options.stop = stop;
    std::vector<std::string> args = {"-hide_banner"};
    for (std::size_t k = from; k < distinct.size(); ++k) args.insert(args.end(), {"-i", distinct[k].native()});
    auto run = process::run(ffmpeg, args, options);
    if (!run || run->stopped || run->timed_out) break;
    const std::string& diag = run->err_head;
    std::size_t got = 0;
    for (std::size_t k = 0; from + k < distinct.size(); ++k, ++got) {
      const std::string head = fmt::format("Input #{}, ", k);
      std::size_t at = diag.starts_with(head) ? 0 : diag.find("\n" + head);
      if (at == std::string::npos) break;
      if (diag.find(fmt::format(" from '{}':\n", distinct[from + k].native()), at) == std::string::npos) break;
      at += diag[at] == '\n' ? 1 : 0;
      std::size_t end = diag.find(fmt::format("\nInput #{}, ", k + 1), at);
      // The last one opened ends where ffmpeg's complaint about the next (or about the missing output) starts.
      const std::string_view block = std::string_view(diag).substr(at, end == std::string::npos ? end : end - at);
      auto& info = infos[from + k];
      info.opened = true;
      info.seconds = parse_ffmpeg_duration(block);
      read_form(block, info);
    }
    // A head cut short leaves the rest to a further run; otherwise the one it stopped at cannot be opened.
    from += got + (diag.size() < kProbeHead || got == 0 ? 1 : 0);
  }
  std::vector<MediaInfo> out(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) out[k] = infos[slot[k]];
  return out;
}

std::vector<std::optional<double>> probe_media_durations(const std::string& ffmpeg,
                                                         const std::vector<std::filesystem::path>& files) {
  std::vector<std::optional<double>> out(files.size());
  std::vector<MediaInfo> infos;
  if (files.size() > 1) infos = probe_media_infos(ffmpeg, files);
  // One at a time whatever the shared run could not tell.
  for (std::size_t k = 0; k < files.size(); ++k)
    out[k] = k < infos.size() && infos[k].opened ? infos[k].seconds : probe_media_duration(ffmpeg, files[k]);
  return out;
}

std::optional<std::string> film_transition_name(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (t == "fade" || t == "dissolve" || t == "叠化") return "fade";
  if (t == "fadeblack" || t == "黑场") return "fadeblack";
  if (t == "fadewhite" || t == "白场") return "fadewhite";
  if (t == "slideleft" || t == "滑动") return "slideleft";
  if (t == "slideright") return "slideright";
  if (t == "wipeleft" || t == "擦除") return "wipeleft";
  if (t == "circleopen") return "circleopen";
  if (t == "smoothleft") return "smoothleft";
  return std::nullopt;
}

double transition_duration(const std::vector<FilmSegment>& segments, double wanted) {
  std::vector<double> seconds;
  for (const auto& s : segments) seconds.push_back(s.seconds);
  return clamp_transition(seconds, wanted);
}

std::string xfade_graph(const std::vector<FilmSegment>& segments, const std::string& transition, double td) {
  const std::size_t n = segments.size();
  std::string g;
  for (std::size_t k = 0; k < n; ++k) {
    g += fmt::format("{}[v{}];", video_norm(k), k);
    g += fmt::format("[{}:a]aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo[a{}];", k, k);
  }
  double acc = n ? segments[0].seconds : 0;
  std::string pv = "v0", pa = "a0";
  for (std::size_t i = 1; i < n; ++i) {
    const double offset = std::max(acc - td, 0.0);
    const bool last = i == n - 1;
    const std::string nv = last ? "vout" : fmt::format("vx{}", i);
    const std::string na = last ? "aout" : fmt::format("ax{}", i);
    g += fmt::format("[{}][v{}]xfade=transition={}:duration={}:offset={}[{}];", pv, i, transition, fixed3(td),
                     fixed3(offset), nv);
    g += fmt::format("[{}][a{}]acrossfade=d={}[{}];", pa, i, fixed3(td), na);
    acc += segments[i].seconds - td;
    pv = nv;
    pa = na;
  }
  while (!g.empty() && g.back() == ';') g.pop_back();
  return g;
}

std::string bgm_filter(double volume, std::optional<double> film_seconds) {
  const double dur = film_seconds.value_or(0.0);
  const std::string fade_out = dur > 3.0 ? fmt::format(",afade=t=out:st={}:d=2", fixed3(dur - 2.0)) : "";
  return fmt::format(
      "[1:a]volume={},afade=t=in:st=0:d=1{}[bg];[0:a][bg]amix=inputs=2:duration=first:dropout_transition=0["
      "aout]",
      volume, fade_out);
}

void mix_film_bgm(db::Database& db, const std::string& ffmpeg, const std::filesystem::path& data_dir,
                  std::int64_t project_id, const std::filesystem::path& film) {
  auto project = load_project(db, project_id);
  if (!project || !*project) return;
  const auto& p = **project;
  if (!p.bgm_path) return;
  const std::string_view rel = utf8::trim(*p.bgm_path);
  if (rel.empty()) return;
  const std::filesystem::path stored{std::string(rel)};
  const auto music = stored.is_absolute() ? stored : data_dir / stored;
  if (!user_file::is_regular_file(music)) return;
  const double volume = std::clamp(p.bgm_volume, 0.0, 1.0);
  if (!(volume > 0.0)) return;
  const auto film_seconds = probe_media_duration(ffmpeg, film);
  const auto filter = bgm_filter(volume, film_seconds);
  const auto mixed = with_extension(film, "bgm.mp4");
  // A film whose length could not be read is given the time of a long one.
  auto r =
      run_ffmpeg(ffmpeg,
                 {"-y", "-i", path_arg(film), "-stream_loop", "-1", "-i", path_arg(music), "-filter_complex",
                  filter, "-map", "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", path_arg(mixed)},
                 film_seconds.value_or(3600.0));
  if (r) {
    std::error_code ec;
    std::filesystem::rename(mixed, film, ec);
    if (!ec) return;
    r = fail(AppError::io(ec.message(), ec.value()));
  }
  log_warn(kLogTarget, fmt::format("BGM 混音失败，输出无 BGM 成片: {}", r.error().display()));
}

}  // namespace tz::film
