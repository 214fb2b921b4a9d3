// The chapter list of a very long work through the command interface, as the interface asks for it: one work
// of 10,000 chapters of 3,000 characters (a reply of some 90 MB). Besides the time, how much memory the call
// takes on top of what the process held before it (the kernel's high-water mark, reset first), set against
// the size of the reply itself: the reply has to exist once, and everything beyond it is the cost of making
// it.
// Then the same listing as a whole process, through the program's own command-line call (`tz-dev invoke
// list_chapters`) for works of 1,000 and 10,000 such chapters, beside the sqlite3 shell printing the same
// rows as JSON (`sqlite3 -json`), alternately: time from start to exit, the process's peak memory against the
// reply's size, and its page faults.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "peak_memory.hpp"
#include "shared/utf8.hpp"
#include "whole_process.hpp"

namespace {

using tz::bench::peak_rss_mb;
using tz::bench::reset_peak_rss;
using tz::bench::rss_mb;

constexpr int kChapters = 10000;

std::string chapter_text() {
  std::string text = "\u3000\u3000";
  while (tz::utf8::count(text) < 3000) text += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  return std::string(tz::utf8::truncate(text, 3000));
}

// `chapters` rows of one work, written in one transaction.
std::int64_t fill_work(tz::AppState& state, int chapters) {
  const std::string text = chapter_text();
  tz::ProjectInput in;
  in.title = "万章";
  const auto project = *tz::add_project(state.db, in);
  auto r = state.db.with([&](tz::db::Connection& c) -> tz::Status {
    return c.transaction([&]() -> tz::Status {
      for (int i = 0; i < chapters; ++i) {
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
  return project;
}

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
    const auto project = fill_work(app.state(), kChapters);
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

// The whole process. The data folder is laid out as the program finds it (XDG_DATA_HOME/com.tessaly.zoriv);
// each side runs once before the timed rounds so both start from a warm page cache.
void BM_WholeProcessListChapters(benchmark::State& state) {
  const int chapters = static_cast<int>(state.range(0));
  std::string root = (std::filesystem::temp_directory_path() / "tz-bench-listing-XXXXXX").string();
  if (!::mkdtemp(root.data())) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path data = std::filesystem::path(root) / "com.tessaly.zoriv";
  std::int64_t project = 0;
  {
    auto app = tz::setup_app_state_in(data);
    if (!app) throw std::runtime_error(app.error().display());
    project = fill_work(**app, chapters);
  }
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + root, "HOME=" + root};
  const std::vector<std::string> program = {tz::bench::tz_dev_path(), "invoke", "list_chapters",
                                            "{\"projectId\":" + std::to_string(project) + "}"};
  const std::vector<std::string> shell = {
      "/usr/bin/sqlite3", "-json", (data / "app.db").string(),
      "SELECT id, project_id, volume, title, content, word_count, order_index, outline, summary, created_at, "
      "updated_at FROM chapter WHERE project_id = " +
          std::to_string(project) + " AND deleted_at IS NULL ORDER BY order_index, id"};
  (void)tz::bench::run_process(program, env);
  (void)tz::bench::run_process(shell, env);
  std::vector<double> ours, theirs, ratios;
  tz::bench::ProcessRun last, last_shell;
  for (auto _ : state) {
    // Alternately first, so neither side always follows the other.
    const bool ours_first = ours.size() % 2 == 0;
    if (!ours_first) last_shell = tz::bench::run_process(shell, env);
    last = tz::bench::run_process(program, env);
    if (ours_first) last_shell = tz::bench::run_process(shell, env);
    ours.push_back(last.seconds);
    theirs.push_back(last_shell.seconds);
    ratios.push_back(last.seconds / last_shell.seconds);
  }
  const double reply_mib = static_cast<double>(last.out_bytes) / (1024.0 * 1024.0);
  state.counters["chapters"] = chapters;
  state.counters["tz_dev_ms"] = tz::bench::median(ours) * 1000;
  state.counters["sqlite3_ms"] = tz::bench::median(theirs) * 1000;
  state.counters["ratio_median"] = tz::bench::median(ratios);
  state.counters["reply_MiB"] = reply_mib;
  state.counters["tz_dev_peak_MiB"] = last.peak_mib;
  state.counters["peak_per_reply"] = last.peak_mib / reply_mib;
  state.counters["sqlite3_peak_MiB"] = last_shell.peak_mib;
  state.counters["tz_dev_faults"] = static_cast<double>(last.page_faults);
  state.counters["sqlite3_faults"] = static_cast<double>(last_shell.page_faults);
  state.counters["load"] = tz::bench::load_average();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_WholeProcessListChapters)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
