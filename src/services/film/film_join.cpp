#include "services/film/film_join.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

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

// Each segment's sound is cut to the segment's length first: its encoded sound runs up to one AAC frame
// longer, and over a chapter those tails would add up to a film whose sound outlasts its picture.
std::string audio_chain(const std::vector<FilmSegment>& segments, double td) {
  const std::size_t n = segments.size();
  std::string g;
  for (std::size_t k = 0; k < n; ++k)
    g += fmt::format(
        "[{}:a]atrim=0:{},asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts="
        "stereo[a{}];",
        k, fixed3(segments[k].seconds), k);
  std::string prev = "a0";
  for (std::size_t i = 1; i < n; ++i) {
    const std::string next = i == n - 1 ? "aout" : fmt::format("ax{}", i);
    g += fmt::format("[{}][a{}]acrossfade=d={}[{}];", prev, i, fixed3(td), next);
    prev = next;
  }
  while (!g.empty() && g.back() == ';') g.pop_back();
  return g;
}

// Where each segment starts on the film's time line: the offsets of the crossfades as the one-graph join
// writes them (three decimals), and the first segment at 0.
std::vector<double> segment_offsets(const std::vector<FilmSegment>& segments, double td) {
  std::vector<double> o(segments.size(), 0.0);
  double acc = segments.empty() ? 0 : segments[0].seconds;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    o[i] = round3(std::max(acc - td, 0.0));
    acc += segments[i].seconds - td;
  }
  return o;
}

std::vector<std::string> x264_args() {
  return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"};
}

// The crossfade join in bounded steps. One graph over every segment makes ffmpeg hold decoded frames of
// later inputs while earlier ones play, which grows with the chapter until the machine runs out of
// memory. Here the film's time line is cut at every crossfade's start and end; each piece is rendered from
// the one or few segments visible in it (a plain stretch of one segment, or a crossfade with the same
// transition, length and offset as the one-graph join), pieces are joined without re-encoding, and the
// sound is crossfaded in one pass over the sound streams alone. Memory stays flat in the number of shots
// and every frame is encoded once.
Status join_bounded(const std::string& ffmpeg, const std::filesystem::path& work,
                    const std::vector<FilmSegment>& segments, const std::string& transition, double td,
                    const std::filesystem::path& output) {
  const std::size_t n = segments.size();
  const auto o = segment_offsets(segments, td);
  const double total = o[n - 1] + segments[n - 1].seconds;
  const auto frame_at = [](double t) { return static_cast<long>(std::llround(t * kFps)); };
  const long total_frames = frame_at(total);

  std::set<long> cuts{0, total_frames};
  for (std::size_t i = 1; i < n; ++i) {
    cuts.insert(std::clamp(frame_at(o[i]), 0L, total_frames));
    cuts.insert(std::clamp(frame_at(o[i] + td), 0L, total_frames));
  }
  const std::vector<long> bounds(cuts.begin(), cuts.end());

  std::vector<std::filesystem::path> pieces;
  for (std::size_t p = 0; p + 1 < bounds.size(); ++p) {
    const long fa = bounds[p], fb = bounds[p + 1];
    const double t = (static_cast<double>(fa + fb) / 2.0) / kFps;
    // The newest segment that has begun, and below it those still fading in.
    std::size_t k = 0;
    while (k + 1 < n && o[k + 1] <= t) ++k;
    std::size_t j = k;
    while (j > 0 && t < o[j] + td) --j;

    const auto piece = work / fmt::format("piece_{:04}.mp4", p);
    std::vector<std::string> args = {"-y"};
    std::string graph;
    if (j == k) {
      const long first = std::max(0L, std::lround(static_cast<double>(fa) - o[j] * kFps));
      args.insert(args.end(), {"-i", path_arg(segments[j].path)});
      graph = fmt::format(
          "{},trim=start_frame={},setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=1,trim=end_frame={}["
          "v]",
          video_norm(0), first, fb - fa);
    } else {
      // Rendered from a frame just before the first crossfade that is under way, so every offset is >= 0.
      const long origin = static_cast<long>(std::floor(o[j + 1] * kFps));
      const long first = std::max(0L, std::lround(static_cast<double>(origin) - o[j] * kFps));
      const double pad = td + 1.0;
      for (std::size_t m = j; m <= k; ++m) args.insert(args.end(), {"-i", path_arg(segments[m].path)});
      graph =
          fmt::format("{},trim=start_frame={},setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={}[p0];",
                      video_norm(0), first, fixed3(pad));
      for (std::size_t m = j + 1; m <= k; ++m)
        graph += fmt::format("{},tpad=stop_mode=clone:stop_duration={}[p{}];", video_norm(m - j), fixed3(pad),
                             m - j);
      std::string prev = "p0";
      for (std::size_t m = j + 1; m <= k; ++m) {
        const double offset = std::max(0.0, o[m] - static_cast<double>(origin) / kFps);
        const std::string next = fmt::format("x{}", m - j);
        graph += fmt::format("[{}][p{}]xfade=transition={}:duration={}:offset={:.6f}[{}];", prev, m - j,
                             transition, fixed3(td), offset, next);
        prev = next;
      }
      graph += fmt::format("[{}]trim=start_frame={}:end_frame={},setpts=PTS-STARTPTS[v]", prev, fa - origin,
                           fb - origin);
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-an"});
    const auto enc = x264_args();
    args.insert(args.end(), enc.begin(), enc.end());
    args.insert(args.end(), {"-r", "30", "-frames:v", std::to_string(fb - fa), path_arg(piece)});
    if (auto r = run_ffmpeg(ffmpeg, args, static_cast<double>(fb - fa) / kFps + td + 1.0); !r) return r;
    pieces.push_back(piece);
  }

  // The sound: every segment's sound stream through the crossfade chain; pictures are not decoded.
  const auto sound = work / "film_sound.m4a";
  {
    std::vector<std::string> args = {"-y"};
    for (const auto& s : segments) args.insert(args.end(), {"-i", path_arg(s.path)});
    args.insert(args.end(), {"-filter_complex", audio_chain(segments, td), "-map", "[aout]", "-c:a", "aac",
                             path_arg(sound)});
    if (auto r = run_ffmpeg(ffmpeg, args, total); !r) return r;
  }

  const auto list = work / "pieces.txt";
  if (auto w = atomic_file::write(list, concat_list(pieces)); !w) return w;
  return run_ffmpeg(ffmpeg,
                    {"-y", "-f", "concat", "-safe", "0", "-i", path_arg(list), "-i", path_arg(sound), "-map",
                     "0:v", "-map", "1:a", "-c", "copy", path_arg(output)},
                    total);
}

}  // namespace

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
  double shortest = segments.empty() ? 0 : segments[0].seconds;
  for (const auto& s : segments) shortest = std::min(shortest, s.seconds);
  const double upper = std::max(0.1, 0.9 * shortest);
  if (!(wanted >= 0.1)) wanted = 0.1;  // NaN too
  return std::min(2.0, std::min(wanted, upper));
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

Status join_film_segments(const std::string& ffmpeg, const std::filesystem::path& work,
                          const std::vector<FilmSegment>& segments, std::string_view transition,
                          double transition_seconds, const std::filesystem::path& output) {
  if (segments.empty()) return fail(AppError::invalid_input("没有可拼接的视频段"));
  const auto name = film_transition_name(transition);
  if (name && segments.size() >= 2) {
    const double td = round3(transition_duration(segments, transition_seconds));
    return join_bounded(ffmpeg, work, segments, *name, td, output);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& s : segments) files.push_back(s.path);
  const auto list = work / "concat.txt";
  if (auto w = atomic_file::write(list, concat_list(files)); !w) return w;
  double total = 0;
  for (const auto& s : segments) total += s.seconds;
  return run_ffmpeg(ffmpeg,
                    {"-y", "-f", "concat", "-safe", "0", "-i", path_arg(list), "-c:v", "libx264", "-pix_fmt",
                     "yuv420p", "-c:a", "aac", path_arg(output)},
                    total);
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
