// Exports of subsystem 8 measured apart from ffmpeg: a Jianying draft of a 200-shot chapter (clip, voice-over
// and subtitle on every shot; header reads and two files written per run), and the lexical matching of 200
// shots against a library of 1,000 items.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/child_process.hpp"
#include "services/jianying/draft_export.hpp"
#include "services/materials/material_library.hpp"

namespace {

using namespace tz;

// True only when ffmpeg could be run and also reported success, so the caller can skip the
// benchmark rather than time an export without its media.
bool make(const std::vector<std::string>& args) {
  auto r = process::run("ffmpeg", args);
  return r && r->success();
}

void BM_JianyingDraft(benchmark::State& st) {
  const int shots = static_cast<int>(st.range(0));
  bench::BenchApp app("tz-bench-draft");
  const auto data = std::filesystem::path(app.state().data_dir);
  const auto drafts = data.parent_path() / "drafts";
  std::filesystem::create_directories(drafts);
  // ffmpeg does not create missing output directories, so both must exist before the clip and the
  // voice-over are made.
  std::filesystem::create_directories(data / "storyboard_videos");
  std::filesystem::create_directories(data / "storyboard_audios");
  ::setenv("JIANYING_DRAFTS_DIR", drafts.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.parent_path().c_str(), 1);
  // One 2 s clip and one 3 s voice-over are made here, and every shot below points at the same two
  // files; the sound is longer than its picture on each shot.
  if (!make({"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=2", "-c:v",
             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
             (data / "storyboard_videos/c.mp4").string()}) ||
      !make({"-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=3",
             (data / "storyboard_audios/v.wav").string()})) {
    st.SkipWithError("ffmpeg could not make the media");
    return;
  }
  auto& db = app.state().db;
  ProjectInput p;
  p.title = "bench";
  const auto project = *add_project(db, p);
  ChapterInput c;
  c.project_id = project;
  c.title = "ch";
  const auto chapter = *add_chapter(db, c);
  for (int i = 0; i < shots; ++i) {
    StoryboardShotInput s;
    s.project_id = project;
    s.chapter_id = chapter;
    s.dialogue = fmt::format("第 {} 句台词，带着\"引号\"。", i);
    const auto shot = *insert_shot(db, s);
    (void)set_shot_image(db, shot, "storyboard_images/x.png", "done", std::nullopt);
    (void)mark_media_task_done(db, *insert_media_task(db, shot, "video", std::nullopt),
                               "storyboard_videos/c.mp4");
    (void)mark_media_task_done(db, *insert_media_task(db, shot, "tts", std::nullopt),
                               "storyboard_audios/v.wav");
  }
  for (auto _ : st) {
    auto r = jianying::build_jianying_draft(db, data, chapter, "bench");
    // The error is tested first, so `included` is read only from a real result. The count check
    // keeps a draft that left shots out from passing as a fast run.
    if (!r || r->included != static_cast<std::uint64_t>(shots)) {
      st.SkipWithError(r ? "not every shot exported" : r.error().display().c_str());
      return;
    }
  }
  st.counters["shots"] = shots;
}
BENCHMARK(BM_JianyingDraft)->Arg(200)->Unit(benchmark::kMillisecond);

// Times the building of the match records and the index together with one lookup per prompt; the
// library and the prompts are made once, before the loop.
void BM_MaterialMatch(benchmark::State& st) {
  const int shots = static_cast<int>(st.range(0)), items = static_cast<int>(st.range(1));
  const char* words[] = {"销量", "柱状图", "课堂", "板书", "实验", "细胞", "宇宙", "星系", "城市", "夜景",
                         "手机", "屏幕",   "操作", "演示", "数据", "曲线", "地球", "海洋", "森林", "工厂"};
  std::vector<MaterialLibraryItem> library;
  // The multipliers 3, 7, 11, 13 and 17 share no factor with 20, so those fields run through all
  // the words, while i * 5 reaches only four of them. The words repeat every 20 items: item 3 and
  // item 23 both have words 3 and 1 in the title and differ only by the number there. A library of
  // 1,000 thus holds 20 word patterns, 50 items each.
  for (int i = 0; i < items; ++i) {
    MaterialLibraryItem m;
    m.title = fmt::format("{}{} 素材 {}", words[i % 20], words[(i * 7) % 20], i);
    m.keywords = fmt::format("{} {}", words[(i * 3) % 20], words[(i * 11) % 20]);
    m.tags = {words[(i * 13) % 20], "stock"};
    m.description =
        fmt::format("A clip of {} and {} for explainers", words[(i * 5) % 20], words[(i * 17) % 20]);
    m.visual_kind = i % 4 == 0 ? "图表" : "";
    library.push_back(std::move(m));
  }
  std::vector<std::string> prompts;
  // Prompt i uses the steps 1, 3 and 7, as the title and first keyword of item i do, so its words
  // also occur in the library as long as there are at least 20 items.
  for (int i = 0; i < shots; ++i)
    prompts.push_back(fmt::format("【{}】{} {} 的 {} 画面，Demo {}", i % 3 == 0 ? "图表" : "录屏",
                                  words[i % 20], words[(i * 3) % 20], words[(i * 7) % 20], i));
  for (auto _ : st) {
    const auto records = materials::build_match_records(library);
    materials::MatchIndex index(records);
    std::size_t chosen = 0;
    for (const auto& prompt : prompts) {
      const auto q = materials::shot_query("", prompt, "近景");
      // Adds 1 for a prompt that found a material and 0 for one that did not; handing the sum to
      // DoNotOptimize keeps the lookups from being dropped as unused.
      chosen += materials::best_material(q, index).has_value();
    }
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(BM_MaterialMatch)->Args({200, 1000})->Unit(benchmark::kMillisecond);

}  // namespace
