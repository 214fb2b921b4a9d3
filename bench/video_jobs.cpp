// Video work that costs time or memory on this side: the relay's first-frame re-encoding of a large PNG and a
// large JPEG (CPU time of one call, peak memory of the program), a 15 s still clip through ffmpeg (wall time,
// peak memory of the program and of ffmpeg), and the start-up resume over 1,000 video rows that were never
// submitted (each becomes failed).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "database/chapter_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/child_process.hpp"
#include "services/app_state.hpp"
#include "services/media/still_clip.hpp"
#include "services/media/video_tasks.hpp"
#include "services/providers/video_provider.hpp"
#include "services/startup.hpp"
#include "shared/base64.hpp"
#include "shared/headless_handle.hpp"

namespace {

using namespace tz;
namespace fs = std::filesystem;

// mkdtemp writes the final name over the six X's, so it needs a writable string; the returned path
// is a copy that outlives it. The caller removes the folder.
fs::path temp_root(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("tz-bench-") + name + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

// Linux gives `ru_maxrss` in KiB, hence the division. It is a high-water mark over the process's
// life and never falls, so a benchmark run later in the same process also shows the peaks of
// earlier ones; run one alone for its own figure. For children it is the largest single one that
// has ended and been waited for, not their sum.
double peak_mib(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A picture made by ffmpeg's mandelbrot source: detailed enough to be megabytes.
std::string picture(const fs::path& root, const char* size, const char* ext) {
  // The extension decides the format, as ffmpeg picks the encoder from the file name. An empty
  // result means that ffmpeg did not start or failed.
  const fs::path file = root / (std::string("frame.") + ext);
  auto made = process::run("ffmpeg",
                           {"-y", "-v", "error", "-f", "lavfi", "-i", std::string("mandelbrot=size=") + size,
                            "-frames:v", "1", "-q:v", "2", file.string()});
  if (!made || !made->success()) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_RecompressFirstFrame(benchmark::State& st, const char* size, const char* ext, const char* type) {
  const fs::path root = temp_root("frame");
  const std::string bytes = picture(root, size, ext);
  if (bytes.empty()) {
    st.SkipWithError("ffmpeg could not make the picture");
    return;
  }
  // The picture goes in as a data URL, the form the function takes. Base64 turns 3 bytes into 4,
  // so 3 MiB of picture becomes a URL of about 4 MiB; `in_KiB` is the size before that,
  // `out_url_KiB` the length of the returned string.
  const std::string url = std::string("data:") + type + ";base64," + base64::encode(bytes);
  std::size_t out_bytes = 0;
  for (auto _ : st) {
    const std::string out = recompress_first_frame(url);
    out_bytes = out.size();
    benchmark::DoNotOptimize(out_bytes);
  }
  st.counters["in_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  st.counters["out_url_KiB"] = static_cast<double>(out_bytes) / 1024.0;
  st.counters["peak_MiB"] = peak_mib(RUSAGE_SELF);
  std::error_code ec;
  fs::remove_all(root, ec);
}
// Process CPU time counts all threads of the program, not just the one running the loop.
BENCHMARK_CAPTURE(BM_RecompressFirstFrame, png_3000x2000, "3000x2000", "png", "image/png")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_RecompressFirstFrame, jpeg_6000x4000, "6000x4000", "jpg", "image/jpeg")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// `dir` is the data folder inside `root`; removing `root` at the end clears both.
struct Work {
  fs::path root, dir;
  std::shared_ptr<AppState> state;
  std::int64_t project = 0, chapter = 0;
};

// Opens a new data folder with one project and one chapter, which a shot needs to belong to. Gives
// nothing when the state cannot be set up.
std::optional<Work> work(const char* name) {
  Work w;
  w.root = temp_root(name);
  w.dir = w.root / "com.tessaly.zoriv";
  auto state = setup_app_state_in(w.dir);
  if (!state) return std::nullopt;
  w.state = *state;
  ProjectInput p;
  p.title = "bench";
  w.project = *add_project(w.state->db, p);
  ChapterInput c;
  c.project_id = w.project;
  c.title = "ch";
  w.chapter = *add_chapter(w.state->db, c);
  return w;
}

void BM_StillClip15s(benchmark::State& st) {
  auto w = work("still");
  if (!w) {
    st.SkipWithError("no state");
    return;
  }
  fs::create_directories(w->dir / "storyboard_images");
  auto made = process::run("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x1280",
                                      "-frames:v", "1", (w->dir / "storyboard_images/s.png").string()});
  if (!made || !made->success()) {
    st.SkipWithError("ffmpeg could not make the still");
    return;
  }
  // The shot must have a finished picture before a clip can be made from it. Its path is stored
  // relative to the data folder, where ffmpeg has just put the file.
  StoryboardShotInput s;
  s.project_id = w->project;
  s.chapter_id = w->chapter;
  const auto shot = *insert_shot(w->state->db, s);
  (void)set_shot_image(w->state->db, shot, "storyboard_images/s.png", "done", std::nullopt);
  HeadlessHandle handle(w->dir);
  int run = 0;
  for (auto _ : st) {
    // Each pass gets its own stamp (run0, run1 and so on), which keeps one pass's clip apart from
    // the next.
    auto row = generate_shot_still_video(*w->state, handle, w->dir, shot, 15, "run" + std::to_string(run++));
    if (!row) {
      st.SkipWithError(row.error().display().c_str());
      break;
    }
  }
  st.counters["self_peak_MiB"] = peak_mib(RUSAGE_SELF);
  st.counters["ffmpeg_peak_MiB"] = peak_mib(RUSAGE_CHILDREN);
  std::error_code ec;
  fs::remove_all(w->root, ec);
}
// Wall time, because the encoding happens in ffmpeg's process, whose CPU time this program's own
// clock does not see.
BENCHMARK(BM_StillClip15s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ResumeUnsubmittedRows(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  auto w = work("resume");
  if (!w) {
    st.SkipWithError("no state");
    return;
  }
  StoryboardShotInput s;
  s.project_id = w->project;
  s.chapter_id = w->chapter;
  const auto shot = *insert_shot(w->state->db, s);
  auto handle = std::make_shared<HeadlessHandle>(w->dir);
  for (auto _ : st) {
    st.PauseTiming();
    // No task id is given, which is what marks the row as never submitted. The rows are added anew
    // for each pass, with the timer paused, because the resume before has already settled the
    // earlier ones.
    for (int i = 0; i < rows; ++i) (void)insert_media_task(w->state->db, shot, "video", std::nullopt);
    st.ResumeTiming();
    resume_media_tasks(w->state, handle);
  }
  auto left = load_unfinished_media_tasks(w->state->db);
  // 0 means that the resume settled every row; -1 means that the rows could not be read, which
  // must not pass for 0.
  st.counters["left_unfinished"] = left ? static_cast<double>(left->size()) : -1;
  std::error_code ec;
  fs::remove_all(w->root, ec);
}
BENCHMARK(BM_ResumeUnsubmittedRows)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
