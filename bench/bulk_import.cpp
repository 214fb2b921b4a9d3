// Imports that write many rows at once: a project package of 60,000 chapters, an outline of 60,000 chapter
// lines, and a story-bible draft of 3,000 seeds, each into a fresh data folder. Reported: the import's wall
// time (the benchmark's own time) and, for the package, the manifest's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_import.hpp"
#include "services/io/package_export.hpp"
#include "services/io/package_import.hpp"
#include "services/project/outline_import.hpp"
#include "services/startup.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 60'000;
constexpr int kSeeds = 3'000;

struct Folder {
  fs::path root;
  fs::path data;
  std::shared_ptr<tz::AppState> state;

  Folder() {
    char tmpl[] = "/tmp/tz-bench-bulk-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "com.tessaly.zoriv";
    state = *tz::setup_app_state_in(data);
  }
  ~Folder() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::int64_t new_work(tz::AppState& st) {
  tz::ProjectInput p;
  p.title = "长篇";
  return *tz::insert_project(st.db, p);
}

// A work of kRows short chapters written in one go (the set-up is not what is measured), exported without
// media.
fs::path make_package(Folder& f) {
  const std::int64_t project = new_work(*f.state);
  (void)f.state->db.with([&](tz::db::Connection& conn) -> tz::Status {
    return conn.transaction([&]() -> tz::Status {
      for (int i = 0; i < kRows; ++i) {
        auto r = conn.run(
            "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
            "VALUES "
            "(?1, '', ?2, ?3, 4, ?4, '')",
            project, "第" + std::to_string(i + 1) + "章", std::string("雪夜归人"), std::int64_t{i});
        if (!r) return r;
      }
      return {};
    });
  });
  const fs::path pkg = f.root / "长篇-工程包.zip";
  auto e =
      tz::io::export_project_package(*f.state, f.data, project, pkg.string(), false, "2025-01-01 00:00:00");
  if (!e) throw std::runtime_error(e.error().display());
  return pkg;
}

void BM_PackageImport60kChapters(benchmark::State& bm) {
  Folder source;
  const fs::path pkg = make_package(source);
  for (auto _ : bm) {
    bm.PauseTiming();
    auto target = std::make_unique<Folder>();
    bm.ResumeTiming();
    auto r = tz::io::import_project_package(*target->state, target->data, pkg.string());
    if (!r) bm.SkipWithError(r.error().display().c_str());
    bm.PauseTiming();
    target.reset();
    bm.ResumeTiming();
  }
  bm.counters["package_KB"] = static_cast<double>(fs::file_size(pkg)) / 1e3;
}

std::string outline_text() {
  std::string text;
  for (int i = 0; i < kRows; ++i) {
    if (i % 1000 == 0) text += "第" + std::to_string(i / 1000 + 1) + "卷\n";
    text += std::to_string(i + 1) + ". 第" + std::to_string(i + 1) + "章 雪夜 | 主角推门而出，风雪扑面。\n";
  }
  return text;
}

// Times `run(state, work)` once per iteration, each in a fresh data folder with one new work.
template <class Run>
void in_fresh_work(benchmark::State& bm, Run&& run) {
  for (auto _ : bm) {
    bm.PauseTiming();
    auto target = std::make_unique<Folder>();
    const std::int64_t project = new_work(*target->state);
    bm.ResumeTiming();
    if (auto r = run(*target->state, project); !r) bm.SkipWithError(r.error().display().c_str());
    bm.PauseTiming();
    target.reset();
    bm.ResumeTiming();
  }
}

void BM_OutlineImport60kLines(benchmark::State& bm) {
  const std::string text = outline_text();
  in_fresh_work(bm, [&](tz::AppState& st, std::int64_t project) {
    return tz::add_chapters_from_outline(st, project, text);
  });
}

void BM_BibleImport3kSeeds(benchmark::State& bm) {
  tz::SettingDraft draft;
  for (int i = 0; i < kSeeds / 3; ++i) {
    const std::string n = std::to_string(i + 1);
    draft.characters.push_back({"角色" + n, "配角", "一句话", "外貌", "性格", "关系", {"冷静", "果断"}, ""});
    draft.worldbuilding.push_back({"地点", "地名" + n, "描述"});
    draft.timeline.push_back({"第" + n + "年", "事件" + n});
  }
  in_fresh_work(bm, [&](tz::AppState& st, std::int64_t project) {
    return tz::add_bible_from_draft(st, project, draft);
  });
}

BENCHMARK(BM_PackageImport60kChapters)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OutlineImport60kLines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BibleImport3kSeeds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
