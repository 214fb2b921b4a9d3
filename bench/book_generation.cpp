// The whole-book job over 200 outlined chapters of a work, each written as 3,000 characters streamed in
// 4-character pieces (one server-sent event each) by a fake that answers at once, then summarised.
//
// BM_WholeBookAfterWritten/N writes 40 chapters after N chapters that already have 3,000 characters of text
// and a summary: the job's CPU time a chapter must not grow with the book (the story context and every read
// of the chapter list go over the chapters' heads only). BM_PickChaptersToWrite/2000 times the pick of the
// chapters to write in a work of 2,000 chapters (1,000 written, 1,000 outlined).
// The fake
// runs in a child process, so what this process spends is the job's own work. Reported: the wall time per
// chapter (the fake's answers and the database's syncs included), this process's CPU time per chapter (the
// job's overhead; the lock probe's own time taken out) beside the fake's, the part of the job's time spent in
// the kernel (the loopback reads and waits, the database's writes), the peak memory, and the longest
// wait of a probe that takes the database lock every 0.2 ms while the job runs (an upper bound of the job's
// longest lock hold as seen by the interface).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "fake_child.hpp"
#include "fake_provider.hpp"
#include "services/ai/book_jobs.hpp"
#include "services/providers/provider.hpp"

namespace {

using namespace tz;
using bench::cpu_seconds;
using bench::FakeChild;
using bench::peak_rss_mb;

constexpr int kChapters = 200;

double kernel_seconds_of_this_thread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

std::string chapter_text() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "夜雨敲窗，他提灯出门。";  // 10 characters
  return text;
}

// A fake (forked before any thread of this process starts) that answers `chapters` chapters and their
// summaries, in order.
FakeChild book_fake(int chapters) {
  return FakeChild([chapters](fake::FakeProvider& f) {
    const std::string text = chapter_text();
    for (int i = 0; i < chapters; ++i) {
      f.push("*", fake::Reply::chat_text(text));
      f.push("*", fake::Reply::chat_text("本章摘要"));
    }
  });
}

// The fake as the chat provider and an empty work of the course kind (no revision pass: the job's own path
// only); nullopt, with the benchmark marked, when either cannot be made.
std::optional<std::int64_t> book_work(benchmark::State& st, AppState& state, const FakeChild& fake) {
  if (fake.port == 0) {
    st.SkipWithError("fake provider");
    return std::nullopt;
  }
  ApiProviderInput p;
  p.name = "fake";
  p.endpoint = fake.url("/v1");
  p.model = "m";
  p.kind = "chat";
  p.api_key = "sk-bench";
  if (!create_provider(state, p)) {
    st.SkipWithError("provider");
    return std::nullopt;
  }
  ProjectInput w;
  w.title = "长篇";
  w.content_type = "course";
  return add_project(state.db, w).value();
}

void BM_WholeBookTwoHundredChapters(benchmark::State& st) {
  FakeChild fake = book_fake(kChapters);
  bench::BenchApp app("tz-bench-book");
  AppState& state = app.state();
  const auto made = book_work(st, state, fake);
  if (!made) return;
  const std::int64_t work = *made;
  for (int i = 0; i < kChapters; ++i) {
    ChapterInput c;
    c.project_id = work;
    c.title = "第" + std::to_string(i + 1) + "章";
    c.outline = "章纲";
    (void)add_chapter(state.db, c);
  }
  HeadlessHandle handle(std::filesystem::temp_directory_path());

  for (auto _ : st) {
    std::atomic<bool> running{true};
    std::atomic<long long> longest_wait_us{0};
    std::atomic<double> probe_cpu{0};
    std::thread probe([&] {
      const double cpu0 = cpu_seconds(RUSAGE_THREAD);
      while (running.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)state.db.with([](db::Connection&) -> Status { return {}; });
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        if (us > longest_wait_us.load()) longest_wait_us.store(us);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      probe_cpu.store(cpu_seconds(RUSAGE_THREAD) - cpu0);
    });
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    const double kernel_start = kernel_seconds_of_this_thread();
    run_book_generation(state, handle, work, false, false);
    const double kernel = kernel_seconds_of_this_thread() - kernel_start;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    running.store(false);
    probe.join();
    const double cpu = cpu_seconds() - cpu_start - probe_cpu.load();
    const auto events = handle.events();
    if (events.empty() || events.back().second.find("\"ended\"") == std::string::npos ||
        events.back().second.find("\"current\":200") == std::string::npos)
      st.SkipWithError("the job did not write every chapter");
    st.counters["ms_per_chapter"] = secs * 1000.0 / kChapters;
    st.counters["cpu_ms_per_chapter"] = cpu * 1000.0 / kChapters;
    st.counters["kernel_ms_per_chapter"] = kernel * 1000.0 / kChapters;
    st.counters["peak_rss_MiB"] = peak_rss_mb();
    st.counters["longest_lock_wait_ms"] = static_cast<double>(longest_wait_us.load()) / 1000.0;
    // What the fake spent answering (its process's CPU time once it has ended).
    fake.stop();
    st.counters["fake_cpu_ms_per_chapter"] = cpu_seconds(RUSAGE_CHILDREN) * 1000.0 / kChapters;
  }
}

BENCHMARK(BM_WholeBookTwoHundredChapters)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kToWrite = 40;

// Adds `written` chapters with text and a summary, then `outlined` blank chapters with an outline, in one
// transaction.
void fill_work(AppState& state, std::int64_t work, int written, int outlined) {
  const std::string text = chapter_text();
  (void)state.db.transaction([&]() -> Status {
    for (int i = 0; i < written + outlined; ++i) {
      ChapterInput c;
      c.project_id = work;
      c.title = "第" + std::to_string(i + 1) + "章";
      c.outline = "章纲：主角在第" + std::to_string(i + 1) + "章遇到新的难题";
      if (i < written) c.content = text;
      auto id = add_chapter(state.db, c);
      if (!id) return fail(id.error());
      if (i < written) (void)store_chapter_summary(state.db, *id, "本章摘要：主角化解了难题，留下新的伏笔。");
    }
    return {};
  });
}

void BM_WholeBookAfterWritten(benchmark::State& st) {
  const int written = static_cast<int>(st.range(0));
  FakeChild fake = book_fake(kToWrite);
  bench::BenchApp app("tz-bench-book");
  AppState& state = app.state();
  const auto made = book_work(st, state, fake);
  if (!made) return;
  const std::int64_t work = *made;
  fill_work(state, work, written, kToWrite);
  HeadlessHandle handle(std::filesystem::temp_directory_path());
  for (auto _ : st) {
    const double cpu_start = cpu_seconds();
    run_book_generation(state, handle, work, false, false);
    const double cpu = cpu_seconds() - cpu_start;
    const auto events = handle.events();
    if (events.empty() ||
        events.back().second.find("\"current\":" + std::to_string(kToWrite)) == std::string::npos)
      st.SkipWithError("the job did not write every chapter");
    st.counters["cpu_ms_per_chapter"] = cpu * 1000.0 / kToWrite;
    st.counters["written_before"] = written;
    fake.stop();
  }
}

BENCHMARK(BM_WholeBookAfterWritten)
    ->Arg(50)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PickChaptersToWrite(benchmark::State& st) {
  const int chapters = static_cast<int>(st.range(0));
  bench::BenchApp app("tz-bench-pick");
  AppState& state = app.state();
  ProjectInput w;
  w.title = "长篇";
  const auto work = add_project(state.db, w).value();
  fill_work(state, work, chapters / 2, chapters - chapters / 2);
  std::size_t picked = 0;
  for (auto _ : st) {
    auto r = pick_chapters_to_write(state.db, work);
    if (!r) {
      st.SkipWithError("pick failed");
      return;
    }
    picked = r->size();
    benchmark::DoNotOptimize(picked);
  }
  st.counters["picked"] = static_cast<double>(picked);
}

BENCHMARK(BM_PickChaptersToWrite)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
