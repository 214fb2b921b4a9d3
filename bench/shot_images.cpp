// Shot stills with a full set of references: 200 shots of one chapter, each sent ten 1 MB reference pictures
// (three portraits, the scene's earlier still, three other shots' stills, three picked files) to the fake
// image provider. The fake runs in a child process, so what this process spends is the program's own work:
// reported are the wall time per shot (the fake's answer included), the CPU time per shot of this process
// (reading, encoding, building and sending the request, storing the answer) beside the fake's, and the peak
// memory after 20
// shots and after all of them: the references of one shot are released before the next is drawn, so the peak
// must not grow with the number of shots.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "database/character_store.hpp"
#include "database/storyboard_store.hpp"
#include "fake_child.hpp"
#include "fake_provider.hpp"
#include "platform/http_client.hpp"
#include "shared/media_clock.hpp"
#include "services/media/shot_images.hpp"
#include "services/providers/provider.hpp"
#include "shared/clock.hpp"

namespace {

namespace fs = std::filesystem;
using tz::bench::cpu_seconds;
using tz::bench::FakeChild;
using tz::bench::peak_rss_mb;

std::string megabyte(char fill) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b.resize(1 << 20, fill);
  return b;
}

void BM_TwoHundredShotsWithTenReferencesEach(benchmark::State& state) {
  FakeChild fake;
  if (fake.port == 0) {
    state.SkipWithError("fake provider");
    return;
  }
  tz::bench::BenchApp app("tz-bench-img");
  const tz::http::Client http;
  tz::ManualClock clock;
  tz::set_media_clock(&clock);
  auto& st = app.state();
  const fs::path data = st.data_dir;
  auto put = [&](const std::string& rel, char fill) {
    fs::create_directories((data / rel).parent_path());
    std::ofstream(data / rel, std::ios::binary) << megabyte(fill);
    return rel;
  };
  tz::ApiProviderInput provider{"图", fake.url("/v1"), "m", "image", true, true, "sk-bench-0001", {}};
  if (!tz::create_provider(st, provider)) {
    state.SkipWithError("provider");
    return;
  }
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    tz::CharacterInput c;
    c.project_id = 1;
    c.name = "角色" + std::to_string(i);
    const auto id = tz::insert_character(st.db, c).value();
    (void)tz::store_character_image_prompt(st.db, id, "外貌" + std::to_string(i));
    (void)tz::store_character_ref_image_path(st.db, id,
                                             put("character_refs/" + std::to_string(i) + ".png", 'a' + i));
    names.push_back(c.name);
  }
  // The earlier stills: the scene's and three others picked as extras.
  std::vector<std::int64_t> extras;
  for (int i = 0; i < 4; ++i) {
    tz::StoryboardShotInput in;
    in.project_id = 1;
    in.chapter_id = 1;
    in.scene = "码头";
    in.image_prompt = "旧";
    const auto id = tz::insert_shot(st.db, in).value();
    (void)tz::set_shot_image(st.db, id, put("storyboard_images/old" + std::to_string(i) + ".png", 'k' + i),
                             "done", {});
    if (i > 0) extras.push_back(id);
  }
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back(put("picked/" + std::to_string(i) + ".png", 'p' + i));
  std::vector<std::int64_t> shots;
  const char* count = std::getenv("TZ_BENCH_SHOTS");  // fewer shots for a quick look
  const int n = count ? std::atoi(count) : 200;
  for (int i = 0; i < n; ++i) {
    tz::StoryboardShotInput in;
    in.project_id = 1;
    in.chapter_id = 1;
    in.scene = "码头";
    in.characters = names;
    in.image_prompt = "雨夜码头，第" + std::to_string(i) + "镜";
    shots.push_back(tz::insert_shot(st.db, in).value());
  }
  tz::HeadlessHandle handle(data);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    double after20 = 0;
    for (std::size_t i = 0; i < shots.size(); ++i) {
      tz::ShotImageRequest req;
      req.shot_id = shots[i];
      req.stamp = "20260101000000_" + std::to_string(i);
      req.extra_ref_shot_ids = extras;
      for (const auto& f : files) req.extra_ref_image_paths.push_back((data / f).string());
      auto r = tz::generate_shot_image_file(st, handle, data, req, nullptr);
      if (!r) {
        state.SkipWithError(r.error().display().c_str());
        break;
      }
      if (i == 19 || shots.size() < 20) after20 = peak_rss_mb();
      if (i == 0) {
        auto log = http.send(tz::http::get(fake.url("/__fake/requests")));
        const auto sent = log ? nlohmann::json::parse(log->body, nullptr, false) : nlohmann::json();
        if (!sent.is_array() || sent.empty() || sent.back().value("body", "").size() < 10 * (1 << 20) ||
            sent.back()["body"].get<std::string>().find("\"image\":[") == std::string::npos)
          state.SkipWithError("fewer than ten references");
      }
      // The fake keeps every request it saw; forgetting them keeps the child small.
      (void)http.send(tz::http::post(fake.url("/__fake/reset")));
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto n = static_cast<double>(shots.size());
    state.counters["ms_per_shot"] = secs * 1000.0 / n;
    state.counters["cpu_ms_per_shot"] = (cpu_seconds() - cpu_start) * 1000.0 / n;
    state.counters["peak_rss_mb_after_20"] = after20;
    state.counters["peak_rss_mb_after_all"] = peak_rss_mb();
    // What the fake itself spent answering (its process's CPU time once it has ended).
    fake.stop();
    state.counters["fake_cpu_ms_per_shot"] = cpu_seconds(RUSAGE_CHILDREN) * 1000.0 / n;
  }
  tz::set_media_clock(nullptr);
}
BENCHMARK(BM_TwoHundredShotsWithTenReferencesEach)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
