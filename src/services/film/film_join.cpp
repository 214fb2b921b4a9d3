#include "services/film/film_join.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "database/project_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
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

// How many frames a stretch of `seconds` holds at 30 a second when frames at or past its end are dropped
// (what trim=0:{seconds} keeps), counted on the three-decimal text the graphs are given.
long frames_in(double seconds) {
  const long long ms = std::llround(seconds * 1000.0);
  return ms <= 0 ? 0 : static_cast<long>((ms * kFps + 999) / 1000);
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

// Where each shot starts on the film's time line: the offsets of the crossfades as the one-graph join
// writes them (three decimals), and the first shot at 0.
std::vector<double> shot_offsets(const std::vector<double>& seconds, double td) {
  std::vector<double> o(seconds.size(), 0.0);
  double acc = seconds.empty() ? 0 : seconds[0];
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    o[i] = round3(std::max(acc - td, 0.0));
    acc += seconds[i] - td;
  }
  return o;
}

// A shot's picture as input `k` of a graph, 30 frames a second in the film's frame, without output label.
std::string shot_picture(const FilmShot& shot, std::size_t k) {
  return film_picture_chain(k, fixed3(shot.seconds)) + ",settb=AVTB";
}

// One piece of the film: the frames [from, to) of the time line, rendered from shots first..last.
struct Piece {
  std::size_t first = 0, last = 0;
  long from = 0, to = 0;
  std::string graph;  // ends in [v]
};

// Plain cuts: one piece per shot, the whole shot.
std::vector<Piece> plain_pieces(const std::vector<FilmShot>& shots) {
  std::vector<Piece> pieces;
  long at = 0;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const long len = frames_in(shots[i].seconds);
    // A shot whose picture ends a frame short of its length holds its last frame, as its sound does.
    pieces.push_back({i, i, at, at + len,
                      shot_picture(shots[i], 0) +
                          fmt::format(",tpad=stop_mode=clone:stop_duration=1,trim=end_frame={}[v]", len)});
    at += len;
  }
  return pieces;
}

// Crossfades: the time line is cut where each crossfade ends, so a shot's piece is its own stretch and then
// the crossfade into the next shot (with the same transition, length and offset as the one-graph join). Each
// clip is thus decoded once, in its own piece, plus the head of the next one: a piece that began where the
// fade into its shot begins would decode the shot fading out from its start again.
std::vector<Piece> crossfade_pieces(const std::vector<FilmShot>& shots, const std::string& transition,
                                    double td) {
  const std::size_t n = shots.size();
  std::vector<double> seconds;
  for (const auto& s : shots) seconds.push_back(s.seconds);
  const auto o = shot_offsets(seconds, td);
  const auto frame_at = [](double t) { return static_cast<long>(std::llround(t * kFps)); };
  const long total = frame_at(o[n - 1] + seconds[n - 1]);
  std::vector<long> starts(n + 1, total);
  starts[0] = 0;
  for (std::size_t i = 1; i < n; ++i) starts[i] = std::clamp(frame_at(o[i] + td), starts[i - 1], total);

  std::vector<Piece> pieces;
  const double pad = td + 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    Piece p;
    p.from = starts[i];
    p.to = starts[i + 1];
    // The oldest shot still on screen when the piece begins (one still fading in keeps the one before it on
    // screen), and the last that begins to fade in before it ends.
    const double t = (static_cast<double>(p.from) + 0.5) / kFps;
    std::size_t j = i;
    while (j > 0 && t < o[j] + td) --j;
    std::size_t last = std::max(i, j);
    while (last + 1 < n && o[last + 1] * kFps < static_cast<double>(p.to)) ++last;
    p.first = j;
    p.last = last;
    // The origin of the piece's own time: its first frame, or a frame before the first crossfade under way
    // when one began before it, so every offset is >= 0.
    long origin = p.from;
    if (last > j) origin = std::min(origin, static_cast<long>(std::floor(o[j + 1] * kFps)));
    const long first = std::max(0L, std::lround(static_cast<double>(origin) - o[j] * kFps));
    std::string g =
        fmt::format("{},trim=start_frame={},setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={}[p0];",
                    shot_picture(shots[j], 0), first, fixed3(pad));
    for (std::size_t m = j + 1; m <= last; ++m)
      g += fmt::format("{},tpad=stop_mode=clone:stop_duration={}[p{}];", shot_picture(shots[m], m - j),
                       fixed3(pad), m - j);
    std::string prev = "p0";
    for (std::size_t m = j + 1; m <= last; ++m) {
      const double offset = std::max(0.0, o[m] - static_cast<double>(origin) / kFps);
      const std::string next = fmt::format("x{}", m - j);
      g += fmt::format("[{}][p{}]xfade=transition={}:duration={}:offset={:.6f}[{}];", prev, m - j, transition,
                       fixed3(td), offset, next);
      prev = next;
    }
    g += fmt::format("[{}]trim=start_frame={}:end_frame={},setpts=PTS-STARTPTS[v]", prev, p.from - origin,
                     p.to - origin);
    p.graph = std::move(g);
    pieces.push_back(std::move(p));
  }
  return pieces;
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

// One frame as the decoders hand it to the encoder: a YUV4MPEG frame line, then 1080x1920 at 4:2:0, 8 bits.
// YUV4MPEG rather than bare frames: ffmpeg writes it straight from its frames, without a copy a frame.
constexpr std::size_t kFrameBytes = 6 + std::size_t{1080} * 1920 * 3 / 2;
// The most a YUV4MPEG stream header may take.
constexpr std::size_t kHeaderBytes = 256;
// Each pipe holds what the system lets it (a megabyte unless raised): less than a frame, so a decoder that
// runs ahead holds its frames in its own memory, which stays small on one thread.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
// How far the encoder steps back for the decoding runs that feed it.
constexpr int kEncoderNiceness = 5;
// How many decoding runs start ahead of the one that streams.
constexpr std::size_t kAhead = 1;

// One decoding run: its raw frames on its own pipe, its result once it ends.
struct Decoding {
  process::Pipe pipe;
  Status status;
  std::jthread thread;
};

// A piece's decoding run: two threads a clip's decoder (one alone falls behind the encoder on a busy
// machine, more only hold more frames) and one for the graph; the frames to standard output, exactly the
// piece's count.
std::vector<std::string> decoder_args(const Piece& p, const std::vector<FilmShot>& shots) {
  std::vector<std::string> args = {"-y", "-nostdin", "-filter_complex_threads", "1"};
  for (std::size_t m = p.first; m <= p.last; ++m)
    args.insert(args.end(), {"-threads", "2", "-i", path_arg(shots[m].video)});
  args.insert(args.end(),
              {"-filter_complex", p.graph, "-map", "[v]", "-an", "-sn", "-dn", "-f", "yuv4mpegpipe",
               "-pix_fmt", "yuv420p", "-frames:v", std::to_string(p.to - p.from), "pipe:1"});
  return args;
}

// A time in seconds just before frame `frame`, so the first frame at or past it is that frame.
std::string just_before(long frame) {
  return fmt::format("{:.6f}", (static_cast<double>(frame) - 0.01) / kFps);
}

}  // namespace

std::string film_picture_chain(std::size_t input, const std::string& d) {
  return fmt::format(
      "[{}:v]scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2,"
      "pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=30,format=yuv420p,"
      "tpad=stop_mode=clone:stop_duration={},trim=0:{},setpts=PTS-STARTPTS",
      input, d, d);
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
  const auto pieces = td ? crossfade_pieces(shots, *name, *td) : plain_pieces(shots);

  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  if (ec) return fail(AppError::io(ec.message(), ec.value()));
  const auto sound = work / "film_sound.m4a";
  double total = 0;
  for (double s : seconds) total += s;

  // One encoder for the whole film, fed raw frames through a pipe by one decoding run per piece in turn (the
  // next one started while the current one streams, and passed on by this process): the encoder starts and
  // drains once, and each piece's frames are decoded once. It cuts its output into one
  // file per piece at the pieces' first frames, each beginning with a key frame, so the pieces made stay
  // when a later one fails and are joined without re-encoding. An empty piece (fades that overlap) has no
  // file.
  std::vector<long> splits;
  for (const auto& p : pieces)
    if (p.to > p.from && p.from > 0) splits.push_back(p.from);
  std::vector<std::string> encoder = {"-y",   "-f",      "yuv4mpegpipe", "-i",     "pipe:0",
                                      "-c:v", "libx264", "-pix_fmt",     "yuv420p"};
  // The crossfade join encodes at "veryfast"; plain cuts at the encoder's default preset.
  if (td) encoder.insert(encoder.end(), {"-preset", "veryfast"});
  // One frame thread a core, at most eight: x264's own choice (one and a half a core) holds some 80 MB more
  // in frames at this size, with the decoders already sharing the cores.
  encoder.insert(encoder.end(),
                 {"-threads", std::to_string(std::clamp(std::thread::hardware_concurrency(), 1u, 8u))});
  if (!splits.empty()) {
    std::string keys, frames;
    for (std::size_t k = 0; k < splits.size(); ++k) {
      keys += (k ? "," : "") + just_before(splits[k]);
      frames += fmt::format("{}{}", k ? "," : "", splits[k]);
    }
    // Each file starts at 0 like a file of its own: shifted past the encoder's reordering delay, the first
    // one would read that much longer and the join would hold frames twice.
    encoder.insert(encoder.end(), {"-force_key_frames", keys, "-f", "segment", "-segment_frames", frames,
                                   "-segment_format", "mp4", "-reset_timestamps", "1", "-avoid_negative_ts",
                                   "disabled", segment_pattern(work)});
  } else {
    encoder.push_back(path_arg(work / "seg_0000.mp4"));
  }

  auto feed = process::make_pipe(kPipeBytes);
  if (!feed) return fail(AppError::from_errno(feed.error()));
  const int feed_in = feed->write_end();
  std::atomic<bool> ended{false};
  Status encoded, sounded, decoded;
  {
    std::jthread sound_run([&] { sounded = run_ffmpeg(ffmpeg, sound_args(shots, td, sound), total, stop); });
    std::jthread encoder_run([&] {
      // The encoder can only go as fast as it is fed: on a busy machine its many threads would otherwise
      // take the processor from the one decoding run that feeds it.
      encoded = run_ffmpeg(ffmpeg, encoder, total + 1.0, stop, feed->read_end(), -1, kEncoderNiceness);
      // Nobody reads on: a frame still being handed over fails at once instead of waiting.
      feed->close_read();
      ended = true;
    });
    // A decoder whose frames can no longer be taken would wait on a full pipe: it is ended with the film.
    const StopCheck decoder_stop = [&] { return ended.load() || (stop && stop()); };
    // The decoding runs, one a piece, each on its own pipe; the next ones start while the current one
    // streams, so a run's start (process, probe, graph) is never what the encoder waits on.
    std::vector<std::unique_ptr<Decoding>> runs(pieces.size());
    std::size_t started = 0;
    bool header_sent = false;
    const auto start_through = [&](std::size_t last) {
      for (; started < pieces.size() && started <= last; ++started) {
        const Piece& p = pieces[started];
        if (p.to <= p.from) continue;
        auto out = process::make_pipe(kPipeBytes);
        if (!out) {
          decoded = fail(AppError::from_errno(out.error()));
          return;
        }
        auto run = std::make_unique<Decoding>();
        run->pipe = std::move(*out);
        // It may wait for the pieces before it to be encoded: its limit covers them too.
        long frames = 0;
        for (std::size_t k = started - std::min(started, kAhead); k <= started; ++k)
          frames += pieces[k].to - pieces[k].from;
        const double limit = static_cast<double>(frames) / kFps + (td ? *td : 0) + 1.0;
        run->thread = std::jthread([&, r = run.get(), args = decoder_args(p, shots), limit] {
          r->status = run_ffmpeg(ffmpeg, args, limit, decoder_stop, -1, r->pipe.write_end());
          r->pipe.close_write();
        });
        runs[started] = std::move(run);
      }
    };
    for (std::size_t i = 0; i < pieces.size() && decoded; ++i) {
      start_through(i + kAhead);
      if (!decoded) break;
      if (on_step) on_step(i);
      const Piece& p = pieces[i];
      if (p.to <= p.from) continue;
      auto& run = *runs[i];
      // The stream's header goes to the encoder once; the later ones only repeat it.
      const auto moved = process::relay_pipe(run.pipe.read_end(), feed_in, header_sent);
      run.thread.join();
      if (!run.status) {
        decoded = run.status;
      } else if (!moved) {
        decoded = ended && !encoded ? encoded : fail(AppError::from_errno(moved.error()));
      } else {
        // Every frame the piece owes, and nothing but the frames after the header.
        const std::size_t frames = static_cast<std::size_t>(p.to - p.from) * kFrameBytes;
        const std::size_t header = header_sent ? 0 : *moved - std::min(*moved, frames);
        if (*moved != frames + header || header > kHeaderBytes)
          decoded = fail(AppError::custom(fmt::format("ffmpeg 处理失败:\n第 {} 段画面帧数不足", i + 1)));
        header_sent = true;
      }
      runs[i].reset();
    }
    // The end of the frames: the encoder finishes the pieces it was given; decoders ahead are ended.
    if (!decoded) ended = true;
    feed->close_write();
    for (auto& r : runs)
      if (r) r->thread.join();
    encoder_run.join();
    sound_run.join();
    if (stop && stop()) return fail(AppError::cancelled());
    if (!decoded) return decoded;
    if (!encoded) return encoded;
    if (!sounded) return sounded;
  }
  if (on_step) on_step(pieces.size());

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

std::vector<std::optional<double>> probe_media_durations(const std::string& ffmpeg,
                                                         const std::vector<std::filesystem::path>& files) {
  std::vector<std::optional<double>> out(files.size());
  std::vector<bool> read(files.size(), false);
  if (files.size() > 1) {
    // ffmpeg names each input it opens ("Input #k, ..., from '...':") with its length below; it stops at
    // the first it cannot open (and, with no output named, before decoding anything).
    process::Options options;
    options.stderr_head = kProbeHead;
    options.time_limit = std::chrono::minutes(10);
    std::vector<std::string> args = {"-hide_banner"};
    for (const auto& f : files) args.insert(args.end(), {"-i", f.native()});
    auto run = process::run(ffmpeg, args, options);
    if (run && run->err_head.size() < kProbeHead) {
      const std::string& diag = run->err_head;
      for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string head = fmt::format("Input #{}, ", k);
        std::size_t at = diag.starts_with(head) ? 0 : diag.find("\n" + head);
        if (at == std::string::npos) break;
        at = diag.find(fmt::format(" from '{}':\n", files[k].native()), at);
        if (at == std::string::npos) break;
        const std::size_t end = diag.find(fmt::format("\nInput #{}, ", k + 1), at);
        out[k] = parse_ffmpeg_duration(
            std::string_view(diag).substr(at, end == std::string::npos ? end : end - at));
        read[k] = true;
      }
    }
  }
  // One at a time whatever the shared run could not tell.
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!read[k]) out[k] = probe_media_duration(ffmpeg, files[k]);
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
