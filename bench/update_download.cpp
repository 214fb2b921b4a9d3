// The update download over loopback https: a package of the benchmark's argument in MB (TZ_BENCH_UPDATE_MB
// sets the larger run, default 200) is fetched, hashed while it arrives and verified against its minisign
// signature. Reports throughput and the peak resident memory of the download (the kernel's high-water mark,
// reset before it), so the runs at two sizes show that memory does not grow with the package.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "../tests/support/temp_dir.hpp"
#include "peak_memory.hpp"
#include "../tests/support/update_fixture.hpp"
#include "services/updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tz::testing::update_fixture;
using tz::bench::peak_rss_mb;
using tz::bench::reset_peak_rss;

long large_mb() {
  const char* env = std::getenv("TZ_BENCH_UPDATE_MB");
  return env ? std::max(1L, std::atol(env)) : 200;
}

struct Setup {
  tz::testing::TempDir dir;
  fx::Tls tls{dir.path()};
  fx::Keys keys{dir.path(), "release"};
  fx::Server server{tls};
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_UpdateDownload(benchmark::State& state) {
  Setup& s = setup();
  const long mb = state.range(0);
  const fs::path file = s.dir.path() / ("package-" + std::to_string(mb) + ".tar.xz");
  {
    // Incompressible bytes: what a compressed package looks like on the wire.
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(42);
    std::string block(1 << 20, '\0');
    for (long i = 0; i < mb; ++i) {
      for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
        const auto v = rng();
        std::memcpy(block.data() + j, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string path = "/package-" + std::to_string(mb) + ".tar.xz";
  s.server.put_file(path, file);
  tz::updater::Manifest m;
  m.version = "1.2.0";
  m.url = s.server.url(path);
  m.signature = s.keys.sign(file, "version:1.2.0");
  tz::updater::Settings settings;
  settings.pubkey = s.keys.pubkey_b64;
  settings.ca_file = s.tls.ca_cert.string();

  double seconds = 0, peak = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    auto package = tz::updater::download(settings, m, [&](const std::string&) { ++events; });
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = peak_rss_mb();
    if (!package) {
      state.SkipWithError(package.error().display().c_str());
      break;
    }
  }
  state.counters["MB/s"] = static_cast<double>(mb) / seconds;
  state.counters["peak_rss_MB"] = peak;
  state.counters["events"] = static_cast<double>(events);
  fs::remove(file);
}

BENCHMARK(BM_UpdateDownload)->Arg(50)->Arg(large_mb())->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
