// Content-profile prompts of long inputs: the blurb of a 5-million-character work (the novel's head-and-tail
// excerpt and the first-4000 cut of the others) and the storyboard of a 300,000-character chapter, which the
// script profiles send whole. Target: each under 20 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/project_store.hpp"
#include "services/ai/content_profile.hpp"
#include "services/app_state.hpp"
#include "services/startup.hpp"
#include "shared/utf8.hpp"

namespace {

namespace fs = std::filesystem;

// Repeats whole lines only, so the result never passes `chars` and can fall short of it by less
// than one line. The line counts 33 characters: 300,000 gives 9,090 lines, or 299,970 characters.
std::string text_of(std::size_t chars) {
  const std::string line = "雪夜里，他推开门，风卷着雪扑进屋来。Lin Zhou 握紧了弓。\n";
  const std::size_t per_line = tz::utf8::count(line);
  std::string s;
  // line.size() is in bytes and per_line in characters, so this turns the character target into
  // bytes to set aside, and the string need not regrow while it fills.
  s.reserve(chars / per_line * line.size() + line.size());
  for (std::size_t n = 0; n + per_line <= chars; n += per_line) s += line;
  return s;
}

// Built once, on the first get(), and shared by both benchmarks. Each calls get() ahead of its
// timed loop, so making the texts, the data directory and the work stays out of the figures.
class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  tz::AppState& state() { return *state_; }
  std::int64_t work() const { return work_; }
  const std::string& book() const { return book_; }
  const std::string& chapter() const { return chapter_; }

 private:
  Fixture() : book_(text_of(5'000'000)), chapter_(text_of(300'000)) {
    std::string tmpl = (fs::temp_directory_path() / "tz-bench-profile-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    auto st = tz::setup_app_state_in(root_ / "data");
    if (!st) throw std::runtime_error(st.error().display());
    state_ = *st;
    tz::ProjectInput p;
    p.title = "雪原纪事";
    p.art_style = "水彩";
    work_ = tz::add_project(state_->db, p).value();
  }
  ~Fixture() {
    // Members are destroyed only after this body has run, so without the reset the fixture would
    // still hold the state and its database while the directory is deleted.
    state_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  std::shared_ptr<tz::AppState> state_;
  std::int64_t work_ = 0;
  std::string book_;
  std::string chapter_;
};

// The benchmark argument is an index into this list, so the order matters: the storyboard
// benchmark starts at 1 to leave out novel.
const char* kWords[] = {"novel", "kids", "science_video", "product", "course"};

void BM_BlurbMessages(benchmark::State& s) {
  auto& f = Fixture::get();
  const auto& profile = tz::get_content_profile(kWords[s.range(0)]);
  tz::Project work;
  work.title = "雪原纪事";
  for (auto _ : s) benchmark::DoNotOptimize(profile.blurb_messages(work, f.book()));
  s.SetLabel(std::string(profile.name()) + ", 5,000,000 characters");
}
BENCHMARK(BM_BlurbMessages)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ScriptStoryboardMessages(benchmark::State& s) {
  auto& f = Fixture::get();
  const auto& profile = tz::get_content_profile(kWords[s.range(0)]);
  tz::StoryboardGenRequest r;
  r.project_id = f.work();
  r.instruction = "多用特写";
  for (auto _ : s) benchmark::DoNotOptimize(profile.storyboard_messages(f.state().db, r, f.chapter()));
  s.SetLabel(std::string(profile.name()) + ", 300,000 characters");
}
BENCHMARK(BM_ScriptStoryboardMessages)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace
