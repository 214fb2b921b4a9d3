// The comic strip of a long chapter: 40 shot pictures of 1080x1920 stacked into one 1080x76800 PNG. Reports
// the wall time and the peak memory of the program above what it held before, against the canvas it must
// hold (W x H x 4 bytes): only the canvas and one decoded picture should live at once.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "peak_memory.hpp"
#include "platform/child_process.hpp"
#include "services/io/storyboard_export.hpp"

namespace {

using namespace tz;

using bench::peak_rss_mb;

void BM_ComicStrip(benchmark::State& st) {
  const int count = static_cast<int>(st.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "tz-bench-strip-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  std::vector<std::filesystem::path> images;
  for (int i = 0; i < count; ++i) {
    const auto file = root / ("shot" + std::to_string(i) + ".png");
    auto r = process::run(
        "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=1080x1920:rate=1:duration=" + std::to_string(i + 1), "-vf",
                   "select=eq(n\\," + std::to_string(i) + "),format=rgba", "-frames:v", "1", file.string()});
    if (!r || !r->success()) {
      st.SkipWithError("ffmpeg could not make the pictures");
      return;
    }
    images.push_back(file);
  }
  const double before = peak_rss_mb();
  for (auto _ : st) {
    auto r = io::write_comic_strip(images, root / "strip.png");
    if (!r) {
      st.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  const double canvas = 1080.0 * 1920.0 * count * 4.0 / (1024.0 * 1024.0);
  st.counters["canvas_MiB"] = canvas;
  st.counters["peak_above_start_MiB"] = peak_rss_mb() - before;
  st.counters["peak_beyond_canvas_MiB"] = peak_rss_mb() - before - canvas;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ComicStrip)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
