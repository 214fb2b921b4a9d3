// Drafting over long inputs: the shot count of a 200,000-byte storyboard answer that arrives in 8-byte pieces
// (with the progress events it sends), and the blurb of a 5-million-character work of 500 chapters through
// the whole service against the fake provider on loopback, with the work's own read beside it. Target: each
// under 30 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "fake_provider.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "services/ai/topic_ideas.hpp"
#include "services/providers/provider.hpp"
#include "shared/utf8.hpp"

namespace {

// About 200,000 bytes of a storyboard answer in the shape models write it, fenced.
const std::string& storyboard_answer() {
  // Built on first use and kept until the program ends, so the views cut from it stay valid.
  static const std::string answer = [] {
    std::string text = "```json\n[";
    // The size is checked before each shot is added, so the text passes 200,000 bytes by less than
    // one shot and the closing fence.
    for (int i = 0; text.size() < 200'000; ++i) {
      nlohmann::ordered_json shot = {
          {"scene", "开放式办公区，落地窗边一排白色工位，午后阳光斜照"},
          {"shot_type", "中景"},
          {"characters", {"林夜", "苏晚"}},
          {"action", "林夜推门而入，雨水顺着伞尖滴落"},
          {"dialogue", "你来晚了。"},
          {"speaker", "苏晚"},
          {"emotion", "平静"},
          {"image_prompt", "竖屏 9:16，银发少年推门，雨夜，动漫画风" + std::to_string(i)},
          {"negative_prompt", ""}};
      // The comma goes before each shot but the first, which keeps the array valid JSON.
      if (i > 0) text += ",\n";
      text += shot.dump();
    }
    text += "]\n```";
    return text;
  }();
  return answer;
}

// Takes the progress events without delivering them anywhere, adding up only their payload sizes,
// so the benchmark measures the counting and the building of events.
class NullHandle final : public tz::AppHandle {
 public:
  tz::Result<std::filesystem::path> data_dir() const override {
    return std::filesystem::path("/nonexistent");
  }
  void emit(const std::string&, const std::string& payload) override { bytes += payload.size(); }
  std::size_t bytes = 0;
};

void BM_StoryboardCountIn8BytePieces(benchmark::State& s) {
  const std::string& answer = storyboard_answer();
  const std::string_view view = answer;
  NullHandle handle;
  std::size_t shots = 0;
  for (auto _ : s) {
    // A fresh progress per pass: the running count must start from nothing, or a second pass would
    // continue the first one's answer.
    tz::StoryboardProgress p;
    p.handle = &handle;
    p.chapter_id = 1;
    // At least 25,000 calls per pass. Most of the text is Chinese at 3 bytes a character, so
    // 8-byte pieces often end inside a character, as 8 is no multiple of 3. The last piece may be
    // shorter.
    for (std::size_t at = 0; at < view.size(); at += 8) tz::emit_storyboard_progress(p, view.substr(at, 8));
    shots = p.last_sent;
    benchmark::DoNotOptimize(shots);
  }
  s.SetLabel(std::to_string(answer.size()) + " bytes, " + std::to_string(shots) + " shots");
}
BENCHMARK(BM_StoryboardCountIn8BytePieces)->Unit(benchmark::kMillisecond);

// A work of 500 chapters of 10,000 characters each, a chat provider at the fake, and the blurb answer.
class BlurbWork {
 public:
  // Shared by the blurb benchmarks and built by whichever asks first, before its timed loop:
  // storing 1,000 chapters is not measured.
  static BlurbWork& get() {
    static BlurbWork w;
    return w;
  }
  tz::AppState& state() { return app_.state(); }
  tz::BlurbRequest request(bool course) const { return {std::nullopt, course ? course_ : novel_}; }

 private:
  BlurbWork() : app_("tz-bench-blurb") {
    tz::ApiProviderInput p;
    p.name = "gpt";
    p.endpoint = fake_.url("/v1");
    p.model = "m";
    p.kind = "chat";
    p.api_key = "sk-bench";
    if (!tz::create_provider(state(), p)) throw std::runtime_error("provider");
    // Set before any request is made, so the call is answered on loopback with a ready blurb and
    // no real model's time enters the figure.
    fake_.set_sticky("*",
                     tz::fake::Reply::chat_text(R"({"title":"雪原纪事","genre":"玄幻","summary":"一句话"})"));
    const std::string line = "雪夜里，他推开门，风卷着雪扑进屋来。Lin Zhou 握紧了弓。\n";
    // The line has 33 characters, so whole lines are added while they fit: 303 of them, 9,999
    // characters, the nearest to 10,000 without cutting one.
    const std::size_t per_line = tz::utf8::count(line);
    std::string chapter;
    while (tz::utf8::count(chapter) + per_line <= 10'000) chapter += line;
    // Both works get the same chapters and differ only in content type, so a gap between the two
    // runs comes from how the type is handled.
    novel_ = add_work("novel", chapter);
    course_ = add_work("course", chapter);
  }
  // Stores a work of 500 chapters and returns its id. A chapter that cannot be stored throws,
  // since a shorter work would give a figure that looks too good.
  std::int64_t add_work(const std::string& type, const std::string& text) {
    tz::ProjectInput p;
    p.title = "雪原纪事";
    p.content_type = type;
    const auto id = tz::add_project(state().db, p).value();
    for (int i = 0; i < 500; ++i) {
      tz::ChapterInput c;
      c.project_id = id;
      c.title = "第" + std::to_string(i + 1) + "章";
      // Blanks on both sides, so each chapter has edges to trim; they add 4 characters to the
      // 9,999.
      c.content = "  " + text + "  ";
      if (!tz::add_chapter(state().db, c)) throw std::runtime_error("chapter");
    }
    return id;
  }
  // Declared before `app_`, so it is running when the provider is created with its address, and it
  // is destroyed after `app_`.
  tz::fake::FakeProvider fake_;
  tz::bench::BenchApp app_;
  std::int64_t novel_ = 0;
  std::int64_t course_ = 0;
};

// Argument 0 asks for the novel, 1 for the course. The request is made once, as it does not change
// between passes.
void BM_BlurbWholeCall(benchmark::State& s) {
  auto& w = BlurbWork::get();
  const auto request = w.request(s.range(0) == 1);
  for (auto _ : s) {
    auto r = tz::suggest_blurb(w.state(), request);
    if (!r) s.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  s.SetLabel(s.range(0) == 1 ? "course, 5,000,000 characters" : "novel, 5,000,000 characters");
}
BENCHMARK(BM_BlurbWholeCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Reads the novel only, so its time is to be held against the whole call with argument 0; the
// difference is what the service adds to the read.
void BM_BlurbLoadWork(benchmark::State& s) {
  auto& w = BlurbWork::get();
  const auto id = w.request(false).project_id;
  for (auto _ : s) benchmark::DoNotOptimize(tz::load_project(w.state().db, id));
}
BENCHMARK(BM_BlurbLoadWork)->Unit(benchmark::kMillisecond);

}  // namespace
