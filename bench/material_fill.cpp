// The material fill of a 200-shot chapter of a product work from a library of 40 clips, beside its
// yardstick in the same run: the same rows (a video task per shot, marked done with the chosen clip) written
// by SQLite in one transaction, with nothing chosen. Then the editor draft of that chapter, whose 200 shots
// share the 40 library clips.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/material_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/child_process.hpp"
#include "services/jianying/draft_export.hpp"
#include "services/materials/material_library.hpp"

namespace {

using namespace tz;
namespace fs = std::filesystem;

constexpr int kShots = 200;
constexpr int kClips = 40;
const char* kWords[] = {"销量", "柱状图", "课堂", "板书", "实验", "细胞", "宇宙", "星系", "城市", "夜景",
                        "手机", "屏幕",   "操作", "演示", "数据", "曲线", "地球", "海洋", "森林", "工厂"};

class Chapter {
 public:
  static Chapter& get() {
    static Chapter chapter;
    return chapter;
  }
  db::Database& db() { return app_.state().db; }
  fs::path data() { return fs::path(app_.state().data_dir); }
  std::int64_t chapter() const { return chapter_; }
  const std::vector<std::int64_t>& shots() const { return shots_; }
  const std::string& clip_path(std::size_t i) const { return clips_[i % clips_.size()]; }
  bool media_ready() const { return media_ready_; }

  // Back to no video tasks, so every run fills every shot.
  void clear_tasks() {
    auto r = db().with([](db::Connection& c) { return c.exec("DELETE FROM media_task"); });
    if (!r) throw std::runtime_error(r.error().display());
  }

 private:
  Chapter() : app_("tz-bench-fill") {
    const fs::path in = data().parent_path() / "in";
    fs::create_directories(in);
    // A real short clip, so the draft export reads real headers; every library item is a copy of it.
    const fs::path clip = in / "clip.mp4";
    auto made = process::run(
        "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=2",
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
    media_ready_ = made && made->success();
    if (!media_ready_) std::ofstream(clip) << "clip";
    for (int i = 0; i < kClips; ++i) {
      const fs::path copy = in / fmt::format("c{}.mp4", i);
      fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);
      auto item = materials::material_add(db(), data(), copy.string(), std::chrono::system_clock::now());
      if (!item) throw std::runtime_error(item.error().display());
      MaterialInput m;
      m.title = fmt::format("{}{} 素材 {}", kWords[i % 20], kWords[(i * 7) % 20], i);
      m.keywords = fmt::format("{} {}", kWords[(i * 3) % 20], kWords[(i * 11) % 20]);
      m.visual_kind = i % 4 == 0 ? "图表" : "";
      if (auto ok = update_material(db(), item->id, m); !ok) throw std::runtime_error(ok.error().display());
      clips_.push_back(item->file_path);
    }
    ProjectInput p;
    p.title = "bench";
    p.content_type = "product";
    const auto project = *add_project(db(), p);
    ChapterInput c;
    c.project_id = project;
    c.title = "ch";
    chapter_ = *add_chapter(db(), c);
    for (int i = 0; i < kShots; ++i) {
      StoryboardShotInput s;
      s.project_id = project;
      s.chapter_id = chapter_;
      s.image_prompt = fmt::format("【{}】{} {} 的 {} 画面", i % 3 == 0 ? "图表" : "录屏", kWords[i % 20],
                                   kWords[(i * 3) % 20], kWords[(i * 7) % 20]);
      s.dialogue = fmt::format("第 {} 句台词。", i);
      shots_.push_back(*insert_shot(db(), s));
    }
  }

  bench::BenchApp app_;
  std::int64_t chapter_ = 0;
  std::vector<std::int64_t> shots_;
  std::vector<std::string> clips_;
  bool media_ready_ = false;
};

void BM_MaterialFill_200(benchmark::State& st) {
  auto& ch = Chapter::get();
  for (auto _ : st) {
    st.PauseTiming();
    ch.clear_tasks();
    st.ResumeTiming();
    auto r = materials::material_fill_chapter(ch.db(), ch.chapter());
    if (!r || r->filled + r->unmatched.size() != static_cast<std::size_t>(kShots)) {
      st.SkipWithError(r ? "not every shot was considered" : r.error().display().c_str());
      return;
    }
    st.counters["filled"] = static_cast<double>(r->filled);
  }
}
BENCHMARK(BM_MaterialFill_200)->Unit(benchmark::kMillisecond);

// The yardstick: the same two writes per shot in one transaction, nothing read or chosen.
void BM_SameWritesOneTransaction_200(benchmark::State& st) {
  auto& ch = Chapter::get();
  for (auto _ : st) {
    st.PauseTiming();
    ch.clear_tasks();
    st.ResumeTiming();
    auto r = ch.db().transaction([&]() -> Status {
      for (std::size_t i = 0; i < ch.shots().size(); ++i) {
        auto task = insert_media_task(ch.db(), ch.shots()[i], "video", std::nullopt);
        if (!task) return fail(task.error());
        if (auto done = mark_media_task_done(ch.db(), *task, ch.clip_path(i)); !done)
          return fail(done.error());
      }
      return {};
    });
    if (!r) {
      st.SkipWithError(r.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_SameWritesOneTransaction_200)->Unit(benchmark::kMillisecond);

// The editor draft of the filled chapter: 200 shots over 40 library clips.
void BM_JianyingDraftOfFilledChapter_200(benchmark::State& st) {
  auto& ch = Chapter::get();
  if (!ch.media_ready()) {
    st.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const fs::path drafts = ch.data().parent_path() / "drafts";
  fs::create_directories(drafts);
  ::setenv("JIANYING_DRAFTS_DIR", drafts.c_str(), 1);
  ::setenv("XDG_DATA_HOME", ch.data().parent_path().c_str(), 1);
  ch.clear_tasks();
  auto filled = materials::material_fill_chapter(ch.db(), ch.chapter());
  if (!filled) {
    st.SkipWithError(filled.error().display().c_str());
    return;
  }
  for (auto _ : st) {
    auto r = jianying::build_jianying_draft(ch.db(), ch.data(), ch.chapter(), "bench");
    if (!r) {
      st.SkipWithError(r.error().display().c_str());
      return;
    }
    st.counters["shots"] = static_cast<double>(r->included);
  }
}
BENCHMARK(BM_JianyingDraftOfFilledChapter_200)->Unit(benchmark::kMillisecond);

}  // namespace
