// Storyboard edits at the sizes a long chapter reaches: saving 500 drafted shots (replacing the chapter's
// shots) and reordering 1,000 shots, each through the command interface, JSON included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_app.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Only the scene carries `i`, so the shots can be told apart while each stays nearly the same
// size.
Json draft(int i) {
  return {{"scene", "雨夜·码头 " + std::to_string(i)},
          {"shot_type", "近景"},
          {"characters", {"林七", "阿九"}},
          {"action", "林七撑伞走过积水的栈桥，回头望向远处的灯塔。"},
          {"dialogue", "“他还会回来吗？”"},
          {"narration", "那一夜的雨，像是永远不会停。"},
          {"emotion", "忧伤"},
          {"camera", "推镜"},
          {"angle", "平视"},
          {"speaker", "林七"},
          {"image_prompt", "【近景】 雨夜码头，撑伞少女回望灯塔，冷色调，电影感光影"},
          {"negative_prompt", ""}};
}

// The payload is built once, ahead of the loop. With `replace` set, each pass takes the place of
// the shots saved by the one before, so the chapter stays at 500 shots however many passes run.
void BM_SaveFiveHundredDrafts(benchmark::State& state) {
  tz::bench::BenchApp folder;
  Json args = {{"projectId", 1}, {"chapterId", 1}, {"shots", Json::array()}, {"replace", true}};
  for (int i = 0; i < 500; ++i) args["shots"].push_back(draft(i));
  const std::string payload = args.dump();
  for (auto _ : state) {
    auto [ok, json] = folder.call("save_storyboard_from_draft", payload);
    if (!ok) state.SkipWithError(json.c_str());
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SaveFiveHundredDrafts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The thousand shots are saved once through the same command, outside the timing; the loop then
// only reorders them.
void BM_ReorderThousandShots(benchmark::State& state) {
  tz::bench::BenchApp folder;
  Json args = {{"projectId", 1}, {"chapterId", 2}, {"shots", Json::array()}, {"replace", true}};
  for (int i = 0; i < 1000; ++i) args["shots"].push_back(draft(i));
  auto [ok, json] = folder.call("save_storyboard_from_draft", args.dump());
  if (!ok) {
    state.SkipWithError(json.c_str());
    return;
  }
  std::vector<std::int64_t> ids;
  // The save's reply lists the stored shots, and their ids are what the reorder command needs.
  for (const auto& s : Json::parse(json)) ids.push_back(s["id"].get<std::int64_t>());
  for (auto _ : state) {
    state.PauseTiming();
    // Reversing again in each pass makes every request a real change. With 1,000 ids, position k
    // goes to 999 - k, which is never k, so no shot keeps its place. The timer is paused, so
    // reversing and writing the payload are not counted.
    std::reverse(ids.begin(), ids.end());
    const std::string payload = Json{{"chapterId", 2}, {"ids", ids}}.dump();
    state.ResumeTiming();
    auto [done, reply] = folder.call("reorder_storyboard_shots", payload);
    if (!done) state.SkipWithError(reply.c_str());
  }
}
BENCHMARK(BM_ReorderThousandShots)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
