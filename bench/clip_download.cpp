// Clip downloads as the video jobs make them: four clips of 500 MB (TZ_BENCH_CLIP_MB) fetched at once over
// loopback http into their files. Reports the wall time, the throughput and the peak resident memory of the
// whole program while they run (the kernel's high-water mark, reset before), which stays flat whatever the
// clips weigh: each one goes through a small buffer straight to its file. Also the time a cancel takes to end
// a download that trickles in.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_dir.hpp"
#include "peak_memory.hpp"
#include "services/providers/video_provider.hpp"

namespace {

namespace fs = std::filesystem;

long clip_mb() {
  const char* env = std::getenv("TZ_BENCH_CLIP_MB");
  return env ? std::max(1L, std::atol(env)) : 500;
}

using tz::bench::peak_rss_mb;
using tz::bench::reset_peak_rss;

// Serves /clip of `bytes` bytes with a declared length, made up as it is sent (nothing held whole).
class ClipServer {
 public:
  explicit ClipServer(std::uint64_t bytes) {
    svr_.Get("/clip", [bytes](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(static_cast<std::size_t>(bytes), "video/mp4",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string block(256 * 1024, 'v');
                                 (void)offset;
                                 return sink.write(block.data(), std::min(length, block.size()));
                               });
    });
    // A clip that trickles: one byte every 200 ms for a minute.
    svr_.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(300, "video/mp4", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return sink.write("x", 1);
      });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~ClipServer() {
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr_.stop();
    thread_.join();
  }
  std::string url(const char* path = "/clip") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

void BM_FourClipsAtOnce(benchmark::State& state) {
  const long mb = state.range(0);
  const std::uint64_t bytes = static_cast<std::uint64_t>(mb) << 20;
  ClipServer server(bytes);
  tz::testing::TempDir dir;
  double seconds = 0, peak = 0;
  std::string failure;
  for (auto _ : state) {
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> jobs;
    std::vector<std::string> errors(4);
    for (int i = 0; i < 4; ++i) {
      jobs.emplace_back([&, i] {
        auto got = tz::download_video_file(server.url(), dir.path() / ("clip" + std::to_string(i) + ".mp4"));
        if (!got) errors[static_cast<std::size_t>(i)] = got.error().error.display();
      });
    }
    for (auto& j : jobs) j.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = peak_rss_mb();
    for (const auto& e : errors)
      if (!e.empty()) failure = e;
    for (int i = 0; i < 4; ++i) {
      const auto file = dir.path() / ("clip" + std::to_string(i) + ".mp4");
      std::error_code ec;
      if (failure.empty() && fs::file_size(file, ec) != bytes) failure = "a clip came out short";
      fs::remove(file, ec);
    }
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["MB/s"] = 4.0 * static_cast<double>(mb) / seconds;
  state.counters["peak_rss_MB"] = peak;
}

// A cancel while a clip trickles in: the time from the stop to the end of the download.
void BM_CancelATrickle(benchmark::State& state) {
  ClipServer server(1);
  tz::testing::TempDir dir;
  double ms = 0;
  bool cancelled = false;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stopped;
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      stopped = std::chrono::steady_clock::now();
      stop = true;
    });
    auto got = tz::download_video_file(server.url("/trickle"), dir.path() / "slow.mp4", [&] { return stop.load(); });
    const auto end = std::chrono::steady_clock::now();
    later.join();
    ms = std::chrono::duration<double, std::milli>(end - stopped).count();
    cancelled = !got && got.error().error.is(tz::AppError::Kind::Cancelled);
  }
  if (!cancelled) state.SkipWithError("the download did not end as cancelled");
  state.counters["stop_to_end_ms"] = ms;
}

BENCHMARK(BM_CancelATrickle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FourClipsAtOnce)->Arg(clip_mb())->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
