// A 300-shot chapter dubbed against the fake speech provider (in a child process), once through Volcano
// speech (the audio as base64 inside JSON) and once through the OpenAI-style call (raw bytes); each answer
// carries 256 KB of audio. Reported are the wall time and this process's CPU time per shot, and the peak
// memory after 30 shots and after all of them: each shot is read, spoken and written on its own, so the peak
// must not grow with the number of shots.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "database/character_store.hpp"
#include "database/provider_store.hpp"
#include "database/storyboard_store.hpp"
#include "fake_child.hpp"
#include "media_fake.hpp"
#include "services/providers/provider.hpp"
#include "services/tts/dubbing.hpp"

namespace {

namespace fs = std::filesystem;
using tz::bench::cpu_seconds;
using tz::bench::FakeChild;
using tz::bench::peak_rss_mb;

constexpr std::size_t kAudioBytes = 256 * 1024;

// Counts finished shots and notes the peak memory once the 30th is done; keeps no events.
class CountingHandle final : public tz::AppHandle {
 public:
  explicit CountingHandle(fs::path dir) : dir_(std::move(dir)) {}
  tz::Result<fs::path> data_dir() const override { return dir_; }
  void emit(const std::string&, const std::string& payload) override {
    if (payload.find("\"phase\":\"done\"") == std::string::npos) return;
    if (++done == 30) peak_after_30 = peak_rss_mb();
  }
  void reveal_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  void request_relaunch() override {}

  int done = 0;
  double peak_after_30 = 0;

 private:
  fs::path dir_;
};

// Dubs the chapter once with the speech provider at `path`; answers false (with the benchmark told why) when
// a shot or the run failed.
bool dub_once(benchmark::State& state, tz::AppState& st, const fs::path& data, int shots,
              const std::string& label) {
  CountingHandle handle(data);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  tz::ChapterAudioRequest req{1, true, std::nullopt, "20260101000000" + label};
  if (auto ok = tz::dub_chapter(st, handle, data, req); !ok) {
    state.SkipWithError(ok.error().display().c_str());
    return false;
  }
  if (handle.done != shots) {
    state.SkipWithError("not every shot was dubbed");
    return false;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters[label + "_ms_per_shot"] = secs * 1000.0 / shots;
  state.counters[label + "_cpu_ms_per_shot"] = (cpu_seconds() - cpu_start) * 1000.0 / shots;
  state.counters[label + "_peak_rss_mb_after_30"] = handle.peak_after_30;
  state.counters[label + "_peak_rss_mb_after_all"] = peak_rss_mb();
  return true;
}

void BM_DubThreeHundredShots(benchmark::State& state) {
  const fs::path audio = fs::temp_directory_path() / "tz-bench-dub-audio.mp3";
  {
    std::string bytes = "ID3\x03";
    bytes.resize(kAudioBytes, 'a');
    std::ofstream(audio, std::ios::binary) << bytes;
  }
  // One child for both families: a process that has started threads must not fork again.
  FakeChild fake([&](tz::fake::FakeProvider& f) { f.media().set_audio_file(audio.string()); });
  if (fake.port == 0) {
    state.SkipWithError("fake provider");
    return;
  }
  tz::bench::BenchApp app("tz-bench-dub");
  auto& st = app.state();
  const fs::path data = st.data_dir;
  const char* names[] = {"林七", "阿九", "老周", "小满", "沈舟"};
  const char* voices[] = {"zh_female_meilinvyou_moon_bigtts", "anna", "BV701_streaming", "claire", "alex"};
  for (int i = 0; i < 5; ++i) {
    tz::CharacterInput c;
    c.project_id = 1;
    c.name = names[i];
    const auto id = tz::insert_character(st.db, c).value();
    (void)tz::store_character_voice_id(st.db, id, voices[i]);
    (void)tz::store_character_voice_style(st.db, id, "沉稳");
  }
  const char* count = std::getenv("TZ_BENCH_SHOTS");  // fewer shots for a quick look
  const int n = count ? std::atoi(count) : 300;
  for (int i = 0; i < n; ++i) {
    tz::StoryboardShotInput in;
    in.project_id = 1;
    in.chapter_id = 1;
    in.narration = "雨夜的码头上，灯塔的光一圈圈扫过水面，第" + std::to_string(i) + "镜。";
    in.dialogue = "我们必须在天亮之前离开这里，不然就来不及了。";
    in.speaker = names[i % 5];
    in.characters = std::vector<std::string>{names[i % 5], names[(i + 1) % 5]};
    in.emotion = i % 2 ? "有点紧张" : "开心";
    (void)tz::insert_shot(st.db, in).value();
  }

  for (auto _ : state) {
    tz::ApiProviderInput volcano{"豆包",
                                 fake.url("/api/v1/openspeech/tts"),
                                 "volcano",
                                 "tts",
                                 true,
                                 true,
                                 "sk-bench-voice",
                                 R"({"appid":"bench"})"};
    auto first = tz::create_provider(st, volcano);
    if (!first || !dub_once(state, st, data, n, "volcano")) break;
    (void)tz::delete_provider_row(st.db, *first);
    tz::ApiProviderInput openai{
        "硅基", fake.url("/v1"), "FunAudioLLM/CosyVoice2-0.5B", "tts", true, true, "sk-bench-voice", "{}"};
    if (!tz::create_provider(st, openai) || !dub_once(state, st, data, n, "openai")) break;
  }
  fake.stop();
  state.counters["fake_cpu_ms_per_shot"] = cpu_seconds(RUSAGE_CHILDREN) * 1000.0 / (2.0 * n);
  fs::remove(audio);
}
BENCHMARK(BM_DubThreeHundredShots)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
