// The chapter list of a very long work through the command interface, as the interface asks for it: one work
// of 10,000 chapters of 3,000 characters (a reply of some 90 MB). Besides the time, how much memory the call
// takes on top of what the process held before it (the kernel's high-water mark, reset first), set against
// the size of the reply itself: the reply has to exist once, and everything beyond it is the cost of making
// it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "peak_memory.hpp"
#include "shared/utf8.hpp"

namespace {

using tz::bench::peak_rss_mb;
using tz::bench::reset_peak_rss;
using tz::bench::rss_mb;

constexpr int kChapters = 10000;

class LongWork {
 public:
  static LongWork& get() {
    static LongWork w;
    return w;
  }
  tz::bench::BenchApp app;
  std::string payload;

 private:
  LongWork() {
    std::string text = "\u3000\u3000";
    while (tz::utf8::count(text) < 3000)
      text += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
    text = std::string(tz::utf8::truncate(text, 3000));
    tz::ProjectInput in;
    in.title = "万章";
    const auto project = *tz::add_project(app.state().db, in);
    auto r = app.state().db.with([&](tz::db::Connection& c) -> tz::Status {
      return c.transaction([&]() -> tz::Status {
        for (int i = 0; i < kChapters; ++i) {
          auto ins = c.run(
              "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
              "VALUES (?1, '第一卷', ?2, ?3, 3000, ?4, '本章大纲')",
              project, "第" + std::to_string(i + 1) + "章", text, static_cast<std::int64_t>(i));
          if (!ins) return ins;
        }
        return {};
      });
    });
    if (!r) throw std::runtime_error(r.error().display());
    payload = "{\"projectId\":" + std::to_string(project) + "}";
  }
};

void BM_ListChaptersOfTenThousand(benchmark::State& state) {
  auto& w = LongWork::get();
  (void)w.app.call("list_chapters", w.payload);  // warm the database's pages
  double reply_mb = 0, extra_mb = 0;
  for (auto _ : state) {
    const double before = rss_mb();
    reset_peak_rss();
    std::string reply = w.app.call("list_chapters", w.payload).second;
    extra_mb = peak_rss_mb() - before;
    reply_mb = static_cast<double>(reply.size()) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_MiB"] = reply_mb;
  state.counters["peak_over_before_MiB"] = extra_mb;
  state.counters["peak_per_reply"] = extra_mb / reply_mb;
}
BENCHMARK(BM_ListChaptersOfTenThousand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Beside it, in the same run: only reading the same rows as chapter records, which a listing written from
// records holds besides its text.
void BM_LoadChapterRecordsOfTenThousand(benchmark::State& state) {
  auto& w = LongWork::get();
  const auto project = std::stoll(w.payload.substr(w.payload.find(':') + 1));
  double extra_mb = 0;
  for (auto _ : state) {
    const double before = rss_mb();
    reset_peak_rss();
    auto rows = tz::load_chapters(w.app.state().db, project);
    extra_mb = peak_rss_mb() - before;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["peak_over_before_MiB"] = extra_mb;
}
BENCHMARK(BM_LoadChapterRecordsOfTenThousand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
