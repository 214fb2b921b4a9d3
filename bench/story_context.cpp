// The story context of a long work: 500 chapters of 3,000 characters (1.5 million in all), each with a
// summary, and a full story bible. Built for the last chapter with the chapter preset, as every chapter
// request does; the counters report the size of what the model receives.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/ai/context.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"

namespace {

// The lines are taken in turn from `seed`, so seed 250 starts at 250 % 3 = 1, the second line, and
// texts with neighbouring seeds open differently. The seed must not be negative, as it picks an
// array index.
std::string chapter_text(std::size_t chars, int seed) {
  std::string s = "\u3000\u3000";
  const std::string lines[] = {"雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n",
                               "“你终于来了。”她没有回头，声音像落在炉边的灰。\n",
                               "远处传来狼嚎，一声比一声近。Lin Zhou 握紧了弓。\n"};
  int i = seed;
  while (tz::utf8::count(s) < chars) s += lines[i++ % 3];
  // The loop stops only once the text is long enough, so it can overshoot by part of a line; the
  // cut brings it back to `chars`.
  return std::string(tz::utf8::truncate(s, chars));
}

// One work shared by the three benchmarks, which only read it. Filling it costs far more than one
// context, so it is built once per process and not per benchmark.
class LongWork {
 public:
  static LongWork& get() {
    // Built at the first call. Each benchmark calls `get()` ahead of its timed loop, so the
    // filling is never part of a figure.
    static LongWork w;
    return w;
  }
  tz::AppState& state() { return app_.state(); }
  std::int64_t project() const { return project_; }
  std::int64_t last_chapter() const { return last_chapter_; }
  std::int64_t middle_chapter() const { return middle_chapter_; }

 private:
  LongWork() {
    tz::ProjectInput p;
    p.title = "雪原纪事";
    p.genre = "奇幻";
    p.summary =
        "北境雪原上，少年猎人与失忆少女的旅程。" + std::string(tz::utf8::truncate(chapter_text(300, 0), 300));
    project_ = tz::add_project(app_.state().db, p).value();

    // Forty entries of each kind. The seeds are shifted per field, so one entry's fields do not
    // all open alike: for i = 0 the personality starts at the second line and the appearance at
    // the third.
    for (int i = 0; i < 40; ++i) {
      tz::CharacterInput c;
      c.project_id = project_;
      c.name = "角色" + std::to_string(i);
      c.role = "配角";
      c.one_liner = chapter_text(30, i);
      c.personality = chapter_text(40, i + 1);
      c.appearance = chapter_text(40, i + 2);
      c.relations = chapter_text(30, i);
      c.traits = std::vector<std::string>{"隐忍", "善射", "寡言"};
      c.notes = chapter_text(40, i);
      tz::insert_character(app_.state().db, c).value();
      tz::WorldbuildingInput w;
      w.project_id = project_;
      w.category = "地理";
      w.term = "地名" + std::to_string(i);
      w.description = chapter_text(80, i);
      tz::insert_worldbuilding(app_.state().db, w).value();
      tz::TimelineInput t;
      t.project_id = project_;
      t.time_label = "第" + std::to_string(i) + "年";
      t.event = chapter_text(50, i);
      tz::insert_timeline(app_.state().db, t).value();
    }
    // Counted from 1 so that i is the chapter's number in its title as well as its seed.
    // `last_chapter_` is overwritten in each round and ends as the id of chapter 500.
    for (int i = 1; i <= 500; ++i) {
      tz::ChapterInput c;
      c.project_id = project_;
      c.title = "第" + std::to_string(i) + "章";
      c.content = chapter_text(3000, i);
      c.outline = chapter_text(200, i + 1);
      const std::int64_t id = tz::add_chapter(app_.state().db, c).value();
      tz::store_chapter_summary(app_.state().db, id, chapter_text(60, i + 2)).value();
      if (i == 250) middle_chapter_ = id;
      last_chapter_ = id;
    }
  }
  // Members are set up before the constructor's body runs, so the store that the body fills is
  // already open.
  tz::bench::BenchApp app_{"tz-bench-ctx"};
  std::int64_t project_ = 0;
  std::int64_t last_chapter_ = 0;
  std::int64_t middle_chapter_ = 0;
};

// Called after the timed loop with the last context built, so counting characters and tokens is
// not measured.
void report(benchmark::State& bench, const std::string& ctx) {
  bench.counters["chars"] = static_cast<double>(tz::utf8::count(ctx));
  bench.counters["bytes"] = static_cast<double>(ctx.size());
  bench.counters["est_tokens"] = static_cast<double>(tz::estimate_tokens(ctx));
}

// `ctx` lives outside the loop because its final value is what `report` measures.
void BM_ChapterPresetLastOf500(benchmark::State& bench) {
  auto& w = LongWork::get();
  std::string ctx;
  for (auto _ : bench) {
    ctx = tz::build_story_context(w.state(), tz::chapter_context_options(w.project(), w.last_chapter()))
              .value();
    benchmark::DoNotOptimize(ctx.data());
  }
  report(bench, ctx);
}
BENCHMARK(BM_ChapterPresetLastOf500)->Unit(benchmark::kMillisecond);

// The same preset with 249 chapters before the current one and 250 after it; set beside the run
// for the last chapter, it shows how the position in the work changes time and size.
void BM_ChapterPresetMiddleOf500(benchmark::State& bench) {
  auto& w = LongWork::get();
  std::string ctx;
  for (auto _ : bench) {
    ctx = tz::build_story_context(w.state(), tz::chapter_context_options(w.project(), w.middle_chapter()))
              .value();
    benchmark::DoNotOptimize(ctx.data());
  }
  report(bench, ctx);
}
BENCHMARK(BM_ChapterPresetMiddleOf500)->Unit(benchmark::kMillisecond);

// The context for the work as a whole: the options take no current chapter.
void BM_WorkPresetOf500(benchmark::State& bench) {
  auto& w = LongWork::get();
  std::string ctx;
  for (auto _ : bench) {
    ctx = tz::build_story_context(w.state(), tz::work_context_options(w.project(), 8)).value();
    benchmark::DoNotOptimize(ctx.data());
  }
  report(bench, ctx);
}
BENCHMARK(BM_WorkPresetOf500)->Unit(benchmark::kMillisecond);

}  // namespace
