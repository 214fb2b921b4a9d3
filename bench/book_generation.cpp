// The whole-book job over 200 outlined chapters of a work, each written as 3,000 characters streamed in
// 4-character pieces by an in-process fake that answers at once, then summarised. Reports the wall time per
// chapter (the job's own work plus the loopback exchanges and the database's syncs), the CPU time per chapter
// of the job and the fake together, the peak memory, and the longest wait of a
// probe that takes the database lock every 0.2 ms while the job runs (an upper bound of the job's longest
// lock hold as seen by the interface).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "fake_provider.hpp"
#include "services/ai/book_jobs.hpp"
#include "services/ai/provider.hpp"

namespace {

using namespace tz;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_WholeBookTwoHundredChapters(benchmark::State& st) {
  constexpr int kChapters = 200;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "夜雨敲窗，他提灯出门。";  // 10 characters
  for (auto _ : st) {
    st.PauseTiming();
    bench::BenchApp app("tz-bench-book");
    AppState& state = app.state();
    fake::FakeProvider fake;
    ApiProviderInput p;
    p.name = "fake";
    p.endpoint = fake.url("/v1");
    p.model = "m";
    p.kind = "chat";
    p.api_key = "sk-bench";
    if (!create_provider(state, p)) st.SkipWithError("provider");
    ProjectInput w;
    w.title = "长篇";
    w.content_type = "course";  // no revision pass: the job's own path only
    const auto work = add_project(state.db, w).value();
    for (int i = 0; i < kChapters; ++i) {
      ChapterInput c;
      c.project_id = work;
      c.title = "第" + std::to_string(i + 1) + "章";
      c.outline = "章纲";
      (void)add_chapter(state.db, c);
      fake.push("*", fake::Reply::chat_text(text));
      fake.push("*", fake::Reply::chat_text("本章摘要"));
    }
    HeadlessHandle handle(std::filesystem::temp_directory_path());
    std::atomic<bool> running{true};
    std::atomic<long long> longest_wait_us{0};
    std::thread probe([&] {
      while (running.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)state.db.with([](db::Connection&) -> Status { return {}; });
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        if (us > longest_wait_us.load()) longest_wait_us.store(us);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    st.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    run_book_generation(state, handle, work, false, false);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    st.PauseTiming();
    running.store(false);
    probe.join();
    const auto events = handle.events();
    if (events.empty() || events.back().second.find("\"ended\"") == std::string::npos ||
        events.back().second.find("\"current\":200") == std::string::npos)
      st.SkipWithError("the job did not write every chapter");
    st.counters["ms_per_chapter"] = secs * 1000.0 / kChapters;
    // The fake runs in this process: its serving is in this figure too.
    st.counters["cpu_ms_per_chapter"] = cpu * 1000.0 / kChapters;
    st.counters["peak_rss_MiB"] = peak_rss_mb();
    st.counters["longest_lock_wait_ms"] = static_cast<double>(longest_wait_us.load()) / 1000.0;
    st.ResumeTiming();
  }
}

BENCHMARK(BM_WholeBookTwoHundredChapters)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
