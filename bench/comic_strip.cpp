// The comic strip of a long chapter: 300 shot pictures of 1080x1920 stacked into one 1080x576000 PNG. Reports
// the wall time, the size of the file written as its PNG header gives it and as ffprobe reads it (ffmpeg
// refuses pictures of more than about 268 million pixels, so it reads 0x0 past about 220,000 rows at this
// width), and the peak memory of the program above what it held before the strip (the strip is written a row
// at a time: one decoded picture of 7.9 MiB lives at once, against the 2.3 GiB a whole canvas would take).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "peak_memory.hpp"
#include "platform/child_process.hpp"
#include "platform/image_codec.hpp"
#include "services/io/storyboard_export.hpp"

namespace {

using namespace tz;

using bench::peak_rss_mb;
using bench::reset_peak_rss;

void BM_ComicStrip(benchmark::State& st) {
  const int count = static_cast<int>(st.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "tz-bench-strip-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  // Every picture differs (one frame of the test pattern a second), all made in one ffmpeg run.
  auto made = process::run("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=1080x1920:rate=1:duration=" + std::to_string(count),
                                      "-vf", "format=rgba", (root / "shot%04d.png").string()});
  if (!made || !made->success()) {
    st.SkipWithError("ffmpeg could not make the pictures");
    return;
  }
  std::vector<std::filesystem::path> images;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%04d.png", i);
    images.push_back(root / name);
  }
  const auto strip = root / "strip.png";
  reset_peak_rss();
  const double before = peak_rss_mb();
  for (auto _ : st) {
    auto r = io::write_comic_strip(images, strip);
    if (!r) {
      st.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  const double peak = peak_rss_mb() - before;
  process::Options o;
  o.stdout_head = 1 << 16;
  auto probed = process::run(
      "ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", strip.string()},
      o);
  int width = 0, height = 0;
  if (probed && probed->success()) std::sscanf(probed->out.c_str(), "%d,%d", &width, &height);
  const auto header = image_codec::header_size(strip);
  st.counters["png_width"] = header ? header->width : 0;
  st.counters["png_height"] = header ? header->height : 0;
  st.counters["ffprobe_width"] = width;
  st.counters["ffprobe_height"] = height;
  st.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(strip)) / (1024.0 * 1024.0);
  st.counters["whole_canvas_MiB"] = 1080.0 * 1920.0 * count * 4.0 / (1024.0 * 1024.0);
  st.counters["peak_above_start_MiB"] = peak;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ComicStrip)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
