// A chapter film of 10 and 50 shots of 2.5 s, each a moving 1080x1920 clip with a 1.75 s voice-over, joined
// with 0.3 s fades (50 shots: a film of 110.3 s), beside the baseline measured in the same runs: one plain
// encode of a film of the same length, frame size, rate and encoder settings (the clip and the voice-over
// looped, decoded once in turn and encoded once, nothing fitted or crossfaded). Film and baseline alternate,
// several rounds; the report gives each round's figures, their medians and the ratio of the medians, and the
// peak of the memory of this program and all its ffmpeg children together (their resident sizes summed,
// sampled every 10 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "database/chapter_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/child_process.hpp"
#include "services/app_state.hpp"
#include "services/film/film_assembly.hpp"
#include "services/film/film_join.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"

namespace {

using namespace tz;

// The resident memory of this process and all its descendants, summed, in bytes.
long long tree_rss() {
  // Works in two passes: first the parent and the resident size of every readable process are
  // noted, then each process is kept if its chain of parents leads here. The order in which /proc
  // lists them therefore does not matter.
  std::map<int, int> parent;
  std::map<int, long long> rss;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    int pid = 0;
    // Entries of /proc whose names are not numbers are no processes.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then left out of the sum.
    if (!std::getline(stat, line)) continue;
    // The second field is the program's name in parentheses, and the name may itself hold spaces
    // or parentheses, so only the last ')' marks its end. From "812 (a (b) c) S 640" the text two
    // places after it is "S 640": the state, then the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    std::ifstream statm(e.path() / "statm");
    // statm counts in pages, the total size first and the resident part second. Both start at
    // zero, so a process that has gone by now adds nothing. With pages of 4,096 bytes, 25,600
    // resident pages make 100 MiB.
    long long size = 0, resident = 0;
    statm >> size >> resident;
    parent[pid] = ppid;
    rss[pid] = resident * page;
  }
  const int self = ::getpid();
  long long sum = 0;
  for (const auto& [pid, bytes] : rss) {
    // Starts at the process itself, so this program is counted too, and climbs until it meets this
    // program, reaches process 1 or finds a parent that was not noted. Pages shared between
    // processes count once for each of them.
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == self) {
        sum += bytes;
        break;
      }
    }
  }
  return sum;
}

// Samples tree_rss() while it lives; peak_mib() is the highest sum seen.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Only this thread writes peak_, so the separate load and store cannot lose a higher
            // value; the atomic is there for peak_mib(), which reads while sampling goes on.
            peak_ = std::max(peak_.load(), tree_rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  double peak_mib() const { return static_cast<double>(peak_.load()) / (1024.0 * 1024.0); }

 private:
  // Must stay declared before thread_: the thread uses it from its first moment, and as members
  // are destroyed in reverse order, the jthread is stopped and joined before the value goes away.
  std::atomic<long long> peak_{0};
  std::jthread thread_;
};

// Runs f once and gives the wall time in seconds, which includes waiting for child processes; what
// f returns is dropped, so callers carry results out through captures.
template <typename F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ChapterFilm(benchmark::State& st) {
  const int shots = static_cast<int>(st.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "tz-bench-film-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  const auto dir = root / "com.tessaly.zoriv";
  auto state = setup_app_state_in(dir);
  if (!state) {
    st.SkipWithError(state.error().display().c_str());
    return;
  }
  auto& db = (*state)->db;
  std::filesystem::create_directories(dir / "storyboard_videos");
  std::filesystem::create_directories(dir / "storyboard_audios");
  const auto clip = dir / "storyboard_videos/clip.mp4";
  const auto voice = dir / "storyboard_audios/voice.wav";
  // The clip lasts 3 s, longer than the 2.5 s a shot fills in the film.
  auto made = process::run(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=3",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
  auto spoken =
      process::run("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=24000:duration=1.75", voice.string()});
  if (!made || !made->success() || !spoken || !spoken->success()) {
    st.SkipWithError("ffmpeg could not make the clip or the voice-over");
    return;
  }
  ProjectInput p;
  p.title = "bench";
  const auto project = *add_project(db, p);
  ChapterInput c;
  c.project_id = project;
  c.title = "ch";
  const auto chapter = *add_chapter(db, c);
  for (int i = 0; i < shots; ++i) {
    StoryboardShotInput s;
    s.project_id = project;
    s.chapter_id = chapter;
    const auto shot = *insert_shot(db, s);
    // The export data is written straight into the store: a task is inserted and at once marked
    // done, with a path relative to the data directory. All shots share the same clip and
    // voice-over.
    const auto task = *insert_media_task(db, shot, "video", std::nullopt);
    (void)mark_media_task_done(db, task, "storyboard_videos/clip.mp4");
    const auto tts = *insert_media_task(db, shot, "tts", std::nullopt);
    (void)mark_media_task_done(db, tts, "storyboard_audios/voice.wav");
  }

  // The baseline: a plain encode of the film's length from the same clip and voice-over, looped.
  const double seconds = film::segment_seconds(1.75, true, "");
  // Each fade overlaps two neighbouring shots, so a film has one fade fewer than shots: 10 shots
  // of 2.5 s give 25 - 9 * 0.3 = 22.3 s.
  const double film_len = shots * seconds - (shots - 1) * 0.3;
  // -stream_loop applies to the input that follows it, hence once before each. Both inputs then
  // repeat without end, and -t alone ends the encode.
  const std::vector<std::string> base = {"-y",
                                         "-v",
                                         "error",
                                         "-stream_loop",
                                         "-1",
                                         "-i",
                                         clip.string(),
                                         "-stream_loop",
                                         "-1",
                                         "-i",
                                         voice.string(),
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-t",
                                         film::fixed3(film_len),
                                         "-c:v",
                                         "libx264",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-preset",
                                         "veryfast",
                                         "-ac",
                                         "2",
                                         "-ar",
                                         "44100",
                                         "-c:a",
                                         "aac",
                                         (root / "baseline.mp4").string()};

  HeadlessHandle handle(dir);
  const int rounds = static_cast<int>(st.range(1));
  std::vector<double> film_walls, base_walls;
  double film_seconds = 0, base_seconds = 0, film_peak = 0, base_peak = 0;
  int run = 0;
  for (auto _ : st) {
    for (int r = 0; r < rounds; ++r) {
      {
        // This scope ends the baseline's sampler before the film starts, so its walks through
        // /proc do not run beside the film's own sampler and each peak starts from zero.
        PeakSampler peak;
        base_walls.push_back(timed([&] {
          auto b = process::run("ffmpeg", base);
          if (!b || !b->success()) st.SkipWithError("the baseline ffmpeg run failed");
        }));
        base_peak = std::max(base_peak, peak.peak_mib());
      }
      PeakSampler peak;
      Result<FilmTask> task;
      film_walls.push_back(timed([&] {
        // The rising number gives every film its own run name, across rounds and iterations.
        task = film::assemble_chapter_film(db, dir, handle, project, chapter, "run" + std::to_string(run++),
                                           "fade", 0.3);
      }));
      // Read before the probe below, so that the memory of probing does not enter the film's peak.
      const double round_peak = peak.peak_mib();
      film_peak = std::max(film_peak, round_peak);
      if (!task) {
        st.SkipWithError(task.error().display().c_str());
        // Leaves only the loop over the rounds; the figures after it are still worked out from the
        // rounds so far, and the directory is still removed.
        break;
      }
      // Overwritten each round, so the length reported is that of the last film; 0 stands for a
      // length that could not be read.
      film_seconds = film::probe_media_duration("ffmpeg", dir / *task->result_path).value_or(0);
      std::error_code ec;
      std::filesystem::remove(dir / *task->result_path, ec);
      fmt::print(stderr,
                 "{} shots, round {}: film {:.2f} s, plain encode {:.2f} s, ratio {:.2f}, peak {:.0f} MiB\n",
                 shots, r + 1, film_walls.back(), base_walls.back(), film_walls.back() / base_walls.back(),
                 round_peak);
    }
  }
  // Every round writes the baseline to the same file, which -y allows, so this reads the last one;
  // it has to come before the directory is removed.
  base_seconds = film::probe_media_duration("ffmpeg", root / "baseline.mp4").value_or(0);
  // Takes a copy, so sorting leaves the rounds in their order. An even count gives the mean of the
  // middle two: 2.9, 3.0, 3.1 and 3.4 give 3.05. No rounds at all give 0, which the ratio below
  // guards against.
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const double film_wall = median(film_walls), base_wall = median(base_walls);
  st.counters["film_s"] = film_seconds;
  st.counters["baseline_s"] = base_seconds;
  st.counters["film_wall_s"] = film_wall;
  st.counters["baseline_wall_s"] = base_wall;
  st.counters["ratio"] = base_wall > 0 ? film_wall / base_wall : 0;
  // Unlike the wall times, the peaks are the highest of all rounds, not medians.
  st.counters["peak_all_MiB"] = film_peak;
  st.counters["baseline_peak_MiB"] = base_peak;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
// Shots, rounds.
BENCHMARK(BM_ChapterFilm)
    ->Args({10, 5})
    ->Args({50, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
