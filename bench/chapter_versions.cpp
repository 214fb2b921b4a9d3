// The version list of a chapter (list_chapter_versions, through the command interface): 200 versions of a
// 300,000-character chapter beside 200 versions of a short one, the yardstick of the same run. The heads are
// read through their covering index, so the length of the texts should not show; the same list with that
// index dropped is measured beside them, as the figure the index saves.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "database/project_store.hpp"
#include "database/version_store.hpp"
#include "shared/utf8.hpp"

namespace {

std::string chapter_text(std::size_t chars) {
  std::string s;
  while (tz::utf8::count(s) < chars) s += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  return std::string(tz::utf8::truncate(s, chars));
}

class Versions {
 public:
  static Versions& get() {
    static Versions v;
    return v;
  }
  std::string list(std::int64_t chapter) {
    return app_.call("list_chapter_versions", "{\"chapterId\":" + std::to_string(chapter) + "}").second;
  }
  std::int64_t long_chapter = 0;
  std::int64_t short_chapter = 0;
  tz::AppState& state() { return app_.state(); }

 private:
  Versions() {
    tz::ProjectInput p;
    p.title = "版本";
    const auto work = tz::add_project(app_.state().db, p).value();
    long_chapter = fill(work, "长章", chapter_text(300000));
    short_chapter = fill(work, "短章", chapter_text(300));
  }
  std::int64_t fill(std::int64_t work, const std::string& title, const std::string& text) {
    tz::ChapterInput in;
    in.project_id = work;
    in.title = title;
    in.content = text;
    const auto id = tz::add_chapter(app_.state().db, in).value();
    auto done = app_.state().db.transaction([&]() -> tz::Status {
      for (int i = 0; i < 200; ++i) {
        auto v = tz::insert_chapter_version(app_.state().db, id, title, text, 0, "manual");
        if (!v) return tz::fail(v.error());
      }
      return {};
    });
    if (!done) throw std::runtime_error(done.error().display());
    return id;
  }
  tz::bench::BenchApp app_{"tz-bench-versions"};
};

void set_heads_index(bool present) {
  auto& v = Versions::get();
  (void)v.state().db.with([&](tz::db::Connection& c) {
    return c.exec(present ? "CREATE INDEX IF NOT EXISTS idx_chapter_version_heads ON chapter_version "
                            "(chapter_id, id, title, word_count, source, created_at)"
                          : "DROP INDEX IF EXISTS idx_chapter_version_heads");
  });
}

void BM_ShortChapterVersions(benchmark::State& state) {
  auto& v = Versions::get();
  set_heads_index(true);
  for (auto _ : state) benchmark::DoNotOptimize(v.list(v.short_chapter));
}
BENCHMARK(BM_ShortChapterVersions)->Unit(benchmark::kMillisecond);

void BM_LongChapterVersions(benchmark::State& state) {
  auto& v = Versions::get();
  set_heads_index(true);
  for (auto _ : state) benchmark::DoNotOptimize(v.list(v.long_chapter));
}
BENCHMARK(BM_LongChapterVersions)->Unit(benchmark::kMillisecond);

void BM_LongChapterVersionsWithoutHeadsIndex(benchmark::State& state) {
  auto& v = Versions::get();
  set_heads_index(false);
  for (auto _ : state) benchmark::DoNotOptimize(v.list(v.long_chapter));
  set_heads_index(true);
}
BENCHMARK(BM_LongChapterVersionsWithoutHeadsIndex)->Unit(benchmark::kMillisecond);

}  // namespace
