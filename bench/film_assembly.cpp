// A chapter film of many shots: 2.5 s segments from one short 1080x1920 clip, joined with 0.3 s fades, so a
// chapter of n shots gives a film of 2.5 n - 0.3 (n - 1) seconds (50 shots: 110.3 s). Reports the wall time
// and the peak memory of the program and of its largest ffmpeg child (they run one at a time, so their sum
// bounds the peak of both together).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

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
  auto made = process::run(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=1",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 (dir / "storyboard_videos/clip.mp4").string()});
  if (!made || !made->success()) {
    st.SkipWithError("ffmpeg could not make the clip");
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
  }
  HeadlessHandle handle(dir);
  double film_seconds = 0;
  int run = 0;
  for (auto _ : st) {
    auto task = film::assemble_chapter_film(db, dir, handle, project, chapter, "run" + std::to_string(run++),
                                            "fade", 0.3);
    if (!task) {
      st.SkipWithError(task.error().display().c_str());
      break;
    }
    film_seconds = film::probe_media_duration("ffmpeg", dir / *task->result_path).value_or(0);
  }
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  st.counters["film_s"] = film_seconds;
  st.counters["self_peak_MiB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
  st.counters["ffmpeg_peak_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
  st.counters["together_MiB"] = static_cast<double>(self.ru_maxrss + children.ru_maxrss) / 1024.0;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ChapterFilm)->Arg(10)->Arg(25)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
