// A chapter film of 10 and 50 shots of 2.5 s, each a moving 1080x1920 clip with a 1.75 s voice-over, joined
// with 0.3 s fades (50 shots: a film of 110.3 s), beside the baseline measured in the same run: one ffmpeg
// command that encodes an output of the same frames and length from the same clips and voice-overs (each
// clip fitted and cut the same way, the shots put end to end and cut to the film's length, encoded once with
// the film's encoder settings). Reports both wall times, their ratio, and the peak of the memory of this
// program and all its ffmpeg children together (their resident sizes summed, sampled every 10 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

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
  std::map<int, int> parent;
  std::map<int, long long> rss;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    int pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    std::ifstream statm(e.path() / "statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    parent[pid] = ppid;
    rss[pid] = resident * page;
  }
  const int self = ::getpid();
  long long sum = 0;
  for (const auto& [pid, bytes] : rss) {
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
            peak_ = std::max(peak_.load(), tree_rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  double peak_mib() const { return static_cast<double>(peak_.load()) / (1024.0 * 1024.0); }

 private:
  std::atomic<long long> peak_{0};
  std::jthread thread_;
};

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
  auto made = process::run(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=3", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
  auto spoken = process::run("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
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
    const auto task = *insert_media_task(db, shot, "video", std::nullopt);
    (void)mark_media_task_done(db, task, "storyboard_videos/clip.mp4");
    const auto tts = *insert_media_task(db, shot, "tts", std::nullopt);
    (void)mark_media_task_done(db, tts, "storyboard_audios/voice.wav");
  }

  // The baseline: the same clips and voice-overs, fitted and cut the same way, end to end, cut to the film's
  // length and encoded once.
  const double seconds = film::segment_seconds(1.75, true, "");
  const std::string d = film::fixed3(seconds);
  const double film_len = shots * seconds - (shots - 1) * 0.3;
  std::vector<std::string> base = {"-y", "-v", "error"};
  std::string graph, labels;
  for (int i = 0; i < shots; ++i) {
    base.insert(base.end(), {"-i", clip.string(), "-i", voice.string()});
    graph += film::film_picture_chain(2 * i, d) + fmt::format("[v{}];", i);
    graph += film::film_voice_chain(2 * i + 1, d) + fmt::format("[a{}];", i);
    labels += fmt::format("[v{}][a{}]", i, i);
  }
  graph += labels + fmt::format("concat=n={}:v=1:a=1[vc][ac];[vc]trim=0:{}[v];[ac]atrim=0:{}[a]", shots,
                                film::fixed3(film_len), film::fixed3(film_len));
  base.insert(base.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-preset", "veryfast", "-c:a", "aac", (root / "baseline.mp4").string()});

  HeadlessHandle handle(dir);
  double film_seconds = 0, film_wall = 0, base_wall = 0, film_peak = 0, base_peak = 0;
  int run = 0;
  for (auto _ : st) {
    {
      PeakSampler peak;
      base_wall = timed([&] {
        auto r = process::run("ffmpeg", base);
        if (!r || !r->success()) st.SkipWithError("the baseline ffmpeg run failed");
      });
      base_peak = peak.peak_mib();
    }
    PeakSampler peak;
    Result<FilmTask> task;
    film_wall = timed([&] {
      task = film::assemble_chapter_film(db, dir, handle, project, chapter, "run" + std::to_string(run++),
                                         "fade", 0.3);
    });
    film_peak = peak.peak_mib();
    if (!task) {
      st.SkipWithError(task.error().display().c_str());
      break;
    }
    film_seconds = film::probe_media_duration("ffmpeg", dir / *task->result_path).value_or(0);
  }
  st.counters["film_s"] = film_seconds;
  st.counters["film_wall_s"] = film_wall;
  st.counters["baseline_wall_s"] = base_wall;
  st.counters["ratio"] = base_wall > 0 ? film_wall / base_wall : 0;
  st.counters["peak_all_MiB"] = film_peak;
  st.counters["baseline_peak_MiB"] = base_peak;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ChapterFilm)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
