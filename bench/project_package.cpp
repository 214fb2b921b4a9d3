// A long work with a lot of media through the project package: export with media, then import as a new
// work. The work has 1,000 chapters and two pictures per chapter; the media total is the benchmark's
// argument in MB (TZ_BENCH_MEDIA_MB sets the larger run, default 200). Peak resident memory of each phase is
// reported (the kernel's high-water mark, reset before the phase) so a run at two media sizes shows that
// memory does not grow with the media.
// Then a work of 60,000 short chapters with a shot, a clip task and a film per 100 chapters, exported without
// media, beside `zip` writing the same manifest bytes at the same level in the same run: the export's time as
// a multiple of zip's, and its peak memory. The same export also runs as a whole process, through the
// program's own command-line call (`tz-dev invoke export_project_package`), alternately with `zip -6` as a
// whole process over the same manifest bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "peak_memory.hpp"
#include "services/app_state.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/startup.hpp"
#include "shared/utf8.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;
using tz::bench::peak_rss_mb;
using tz::bench::reset_peak_rss;

constexpr int kChapters = 1000;
constexpr int kShotsPerChapter = 2;

long media_mb_default() {
  const char* env = std::getenv("TZ_BENCH_MEDIA_MB");
  return env ? std::max(1L, std::atol(env)) : 200;
}

std::string chapter_text(std::size_t chars) {
  std::string s;
  while (tz::utf8::count(s) < chars) s += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  return std::string(tz::utf8::truncate(s, chars));
}

struct Work {
  fs::path root;
  fs::path data;
  std::shared_ptr<tz::AppState> state;
  std::int64_t project = 0;
};

// A fresh data folder with one empty work.
Work empty_work(const std::string& title) {
  Work w;
  char tmpl[] = "/tmp/tz-bench-pkg-XXXXXX";
  w.root = ::mkdtemp(tmpl);
  w.data = w.root / "com.tessaly.zoriv";
  w.state = *tz::setup_app_state_in(w.data);
  tz::ProjectInput p;
  p.title = title;
  w.project = *tz::insert_project(w.state->db, p);
  return w;
}

Work make_work(long media_mb) {
  Work w = empty_work("长篇");
  const std::string text = chapter_text(3000);
  const std::uint64_t per_file =
      static_cast<std::uint64_t>(media_mb) * 1000 * 1000 / (kChapters * kShotsPerChapter);
  std::string block(64 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::create_directories(w.data / "storyboard_images");
  for (int c = 0; c < kChapters; ++c) {
    tz::ChapterInput in;
    in.project_id = w.project;
    in.title = "第" + std::to_string(c + 1) + "章";
    in.content = text;
    const auto chapter = *tz::insert_chapter(w.state->db, in, 3000);
    for (int s = 0; s < kShotsPerChapter; ++s) {
      tz::StoryboardShotInput shot;
      shot.project_id = w.project;
      shot.chapter_id = chapter;
      shot.scene = "雪夜";
      const auto id = *tz::insert_shot(w.state->db, shot);
      const std::string rel = "storyboard_images/shot_" + std::to_string(id) + ".png";
      std::ofstream f(w.data / rel, std::ios::binary);
      for (std::uint64_t left = per_file; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, block.size());
        f.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
      (void)w.state->db.with([&](tz::db::Connection& conn) -> tz::Status {
        return conn.run("UPDATE storyboard_shot SET image_path = ?2, status = 'done' WHERE id = ?1", id, rel);
      });
    }
  }
  return w;
}

void BM_PackageExportImport(benchmark::State& bm) {
  const long media_mb = bm.range(0);
  Work w = make_work(media_mb);
  const fs::path pkg = w.root / "work-工程包.zip";
  double export_s = 0, import_s = 0, export_peak = 0, import_peak = 0;
  for (auto _ : bm) {
    reset_peak_rss();
    auto t0 = std::chrono::steady_clock::now();
    auto e = tz::io::export_project_package(*w.state, w.data, w.project, pkg.string(), true,
                                            "2025-01-01 00:00:00");
    auto t1 = std::chrono::steady_clock::now();
    export_peak = peak_rss_mb();
    if (!e) bm.SkipWithError(e.error().display().c_str());
    reset_peak_rss();
    auto r = tz::io::import_project_package(*w.state, w.data, pkg.string());
    auto t2 = std::chrono::steady_clock::now();
    import_peak = peak_rss_mb();
    if (!r) bm.SkipWithError(r.error().display().c_str());
    export_s = std::chrono::duration<double>(t1 - t0).count();
    import_s = std::chrono::duration<double>(t2 - t1).count();
  }
  bm.counters["media_MB"] = static_cast<double>(media_mb);
  bm.counters["package_MB"] = static_cast<double>(fs::file_size(pkg)) / 1e6;
  bm.counters["export_s"] = export_s;
  bm.counters["import_s"] = import_s;
  bm.counters["export_peak_rss_MB"] = export_peak;
  bm.counters["import_peak_rss_MB"] = import_peak;
  std::error_code ec;
  w.state.reset();
  fs::remove_all(w.root, ec);
}

// The long work's rows, written straight into the database in one transaction.
Work make_long_work(int chapters) {
  Work w = empty_work("六万章");
  auto r = w.state->db.with([&](tz::db::Connection& c) -> tz::Status {
    return c.transaction([&]() -> tz::Status {
      for (int i = 0; i < chapters; ++i) {
        auto ins = c.run(
            "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
            "VALUES (?1, '第一卷', ?2, ?3, 24, ?4, '本章大纲')",
            w.project, "第" + std::to_string(i + 1) + "章",
            "雪夜里，他推开门，风卷着雪扑进屋来。\n灯火摇了摇。", static_cast<std::int64_t>(i));
        if (!ins) return ins;
        if (i % 100 != 0) continue;
        const std::int64_t chapter = c.last_insert_rowid();
        if (auto s =
                c.run("INSERT INTO storyboard_shot (project_id, chapter_id, shot_no, order_index, scene, "
                      "image_path, status) VALUES (?1, ?2, 1, 0, '雪夜', ?3, 'done')",
                      w.project, chapter, "storyboard_images/" + std::to_string(i) + ".png");
            !s)
          return s;
        if (auto s = c.run("INSERT INTO media_task (shot_id, kind, status, result_path) VALUES (?1, 'video', "
                           "'done', ?2)",
                           c.last_insert_rowid(), "storyboard_videos/" + std::to_string(i) + ".mp4");
            !s)
          return s;
        if (auto s =
                c.run("INSERT INTO film_task (project_id, chapter_id, status, result_path) VALUES (?1, ?2, "
                      "'done', ?3)",
                      w.project, chapter, "storyboard_films/" + std::to_string(i) + ".mp4");
            !s)
          return s;
      }
      return {};
    });
  });
  if (!r) throw std::runtime_error(r.error().display());
  return w;
}

double seconds_of(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PackageExportLongWork(benchmark::State& bm) {
  Work w = make_long_work(static_cast<int>(bm.range(0)));
  const fs::path pkg = w.root / "long-工程包.zip";
  const fs::path base = w.root / "zip";
  fs::create_directories(base);
  double export_s = 0, zip_s = 0, peak = 0, growth = 0;
  std::vector<double> ratios;
  for (auto _ : bm) {
    ::malloc_trim(0);  // what filling the work freed goes back, so the peak is the export's own
    const double before = tz::bench::rss_mb();
    reset_peak_rss();
    const auto t0 = std::chrono::steady_clock::now();
    auto e = tz::io::export_project_package(*w.state, w.data, w.project, pkg.string(), false,
                                            "2025-01-01 00:00:00");
    export_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = peak_rss_mb();
    growth = peak - before;
    if (!e) bm.SkipWithError(e.error().display().c_str());
    // The same bytes through zip: the manifest as a file, deflated at the same level.
    bm.PauseTiming();
    fs::remove(base / "base.zip");
    seconds_of("unzip -p '" + pkg.string() + "' manifest.json > '" + (base / "manifest.json").string() + "'");
    bm.ResumeTiming();
    zip_s = seconds_of("cd '" + base.string() + "' && zip -q -6 -X base.zip manifest.json");
    ratios.push_back(export_s / zip_s);
  }
  std::sort(ratios.begin(), ratios.end());
  bm.counters["chapters"] = static_cast<double>(bm.range(0));
  bm.counters["manifest_MB"] = static_cast<double>(fs::file_size(base / "manifest.json")) / 1e6;
  bm.counters["package_KB"] = static_cast<double>(fs::file_size(pkg)) / 1e3;
  bm.counters["export_s"] = export_s;
  bm.counters["zip_s"] = zip_s;
  bm.counters["export_per_zip_median"] = ratios[ratios.size() / 2];
  bm.counters["export_peak_rss_MB"] = peak;
  bm.counters["export_peak_over_before_MB"] = growth;
  std::error_code ec;
  w.state.reset();
  fs::remove_all(w.root, ec);
}

BENCHMARK(BM_PackageExportLongWork)->Arg(60000)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WholeProcessPackageExport(benchmark::State& bm) {
  Work w = make_long_work(static_cast<int>(bm.range(0)));
  const std::int64_t project = w.project;
  w.state.reset();  // the child is the database's one user, as when a script exports a work
  const fs::path pkg = w.root / "long-工程包.zip";
  const fs::path base = w.root / "base.zip";
  const fs::path manifest = w.root / "manifest.json";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + w.root.string(), "HOME=" + w.root.string()};
  const std::vector<std::string> program = {tz::bench::tz_dev_path(), "invoke", "export_project_package",
                                            "{\"projectId\":" + std::to_string(project) +
                                                ",\"dest\":" + nlohmann::json(pkg.string()).dump() +
                                                ",\"includeMedia\":false}"};
  const std::vector<std::string> zip = {"/usr/bin/zip",   "-q", "-6", "-X", "-j", base.string(),
                                        manifest.string()};
  auto ours = [&] {
    fs::remove(pkg);
    return tz::bench::run_process(program, env);
  };
  auto theirs = [&] {
    fs::remove(base);
    return tz::bench::run_process(zip);
  };
  (void)ours();
  seconds_of("unzip -p '" + pkg.string() + "' manifest.json > '" + manifest.string() + "'");
  (void)theirs();
  std::vector<double> our_s, zip_s, ratios;
  tz::bench::ProcessRun last;
  for (auto _ : bm) {
    const bool ours_first = our_s.size() % 2 == 0;
    tz::bench::ProcessRun z;
    if (!ours_first) z = theirs();
    last = ours();
    if (ours_first) z = theirs();
    our_s.push_back(last.seconds);
    zip_s.push_back(z.seconds);
    ratios.push_back(last.seconds / z.seconds);
  }
  bm.counters["chapters"] = static_cast<double>(bm.range(0));
  bm.counters["manifest_MB"] = static_cast<double>(fs::file_size(manifest)) / 1e6;
  bm.counters["tz_dev_s"] = tz::bench::median(our_s);
  bm.counters["zip_s"] = tz::bench::median(zip_s);
  bm.counters["ratio_median"] = tz::bench::median(ratios);
  bm.counters["tz_dev_peak_MB"] = last.peak_mib;
  bm.counters["load"] = tz::bench::load_average();
  std::error_code ec;
  fs::remove_all(w.root, ec);
}
BENCHMARK(BM_WholeProcessPackageExport)->Arg(60000)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

// The longest web novels: 30 million characters (10,000 chapters of 3,000), exported without media and
// imported back as a new work. Peak memory of each phase beside the manifest's size and what the process held
// before the phase: the import holds the manifest's text, its tree and its records at most.
void BM_PackageRoundTripThirtyMillionCharacters(benchmark::State& bm) {
  const int chapters = static_cast<int>(bm.range(0));
  Work w = empty_work("三千万字");
  const std::string text = chapter_text(3000);
  auto filled = w.state->db.with([&](tz::db::Connection& c) -> tz::Status {
    return c.transaction([&]() -> tz::Status {
      for (int i = 0; i < chapters; ++i) {
        auto ins = c.run(
            "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
            "VALUES (?1, '', ?2, ?3, 3000, ?4, '')",
            w.project, "第" + std::to_string(i + 1) + "章", text, static_cast<std::int64_t>(i));
        if (!ins) return ins;
      }
      return {};
    });
  });
  if (!filled) throw std::runtime_error(filled.error().display());
  const fs::path pkg = w.root / "long-工程包.zip";
  double export_s = 0, import_s = 0, export_peak = 0, import_peak = 0, before = 0;
  for (auto _ : bm) {
    ::malloc_trim(0);
    before = tz::bench::rss_mb();
    reset_peak_rss();
    const auto t0 = std::chrono::steady_clock::now();
    auto e = tz::io::export_project_package(*w.state, w.data, w.project, pkg.string(), false,
                                            "2025-01-01 00:00:00");
    const auto t1 = std::chrono::steady_clock::now();
    export_peak = peak_rss_mb();
    if (!e) bm.SkipWithError(e.error().display().c_str());
    ::malloc_trim(0);
    reset_peak_rss();
    auto r = tz::io::import_project_package(*w.state, w.data, pkg.string());
    const auto t2 = std::chrono::steady_clock::now();
    import_peak = peak_rss_mb();
    if (!r) bm.SkipWithError(r.error().display().c_str());
    export_s = std::chrono::duration<double>(t1 - t0).count();
    import_s = std::chrono::duration<double>(t2 - t1).count();
  }
  const std::string manifest = (w.root / "manifest.json").string();
  seconds_of("unzip -p '" + pkg.string() + "' manifest.json > '" + manifest + "'");
  bm.counters["characters_M"] = chapters * 3000 / 1e6;
  bm.counters["manifest_MB"] = static_cast<double>(fs::file_size(manifest)) / 1e6;
  bm.counters["package_MB"] = static_cast<double>(fs::file_size(pkg)) / 1e6;
  bm.counters["export_s"] = export_s;
  bm.counters["import_s"] = import_s;
  bm.counters["rss_before_MB"] = before;
  bm.counters["export_peak_rss_MB"] = export_peak;
  bm.counters["import_peak_rss_MB"] = import_peak;
  std::error_code ec;
  w.state.reset();
  fs::remove_all(w.root, ec);
}
BENCHMARK(BM_PackageRoundTripThirtyMillionCharacters)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_PackageExportImport)
    ->Arg(20)
    ->Arg(media_mb_default())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
