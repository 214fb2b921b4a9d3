// Story-bible drafts of long inputs: the extraction excerpt of a 20-million-character text (what the
// extraction request carries of it) and the reading of a 5,000-seed setting-draft answer. Target: each
// under 50 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "services/ai/bible_drafts.hpp"
#include "services/ai/context.hpp"
#include "services/ai/json_answer.hpp"
#include "shared/json_reader.hpp"

namespace {

// The text is built on the first call and kept in a function-local static, so when the benchmark
// library runs the benchmark function again to settle its iteration count, the same string comes
// back by reference.
const std::string& long_text() {
  static const std::string text = [] {
    const std::string line = "雪夜里，他推开门，风卷着雪扑进屋来。Lin Zhou 握紧了弓。\n";  // 30 characters
    std::string s;
    // Reserves bytes, not characters: line.size() counts UTF-8 bytes, three for each Chinese
    // character. The repeat count is the loop's own, 20,000,000 / 30 = 666,666 in integer
    // division, so no append has to reallocate.
    s.reserve(line.size() * (20'000'000 / 30));
    for (int i = 0; i < 20'000'000 / 30; ++i) s += line;
    return s;
  }();
  return text;
}

const std::string& seed_answer() {
  static const std::string answer = [] {
    // ordered_json keeps keys in insertion order, so the three lists are dumped as written here;
    // 2,000 + 2,000 + 1,000 entries make the 5,000 seeds.
    nlohmann::ordered_json d = {{"characters", nlohmann::ordered_json::array()},
                                {"worldbuilding", nlohmann::ordered_json::array()},
                                {"timeline", nlohmann::ordered_json::array()}};
    for (int i = 0; i < 2000; ++i)
      d["characters"].push_back({{"name", "角色" + std::to_string(i)},
                                 {"role", "配角"},
                                 {"appearance", "银发金瞳，身形修长"},
                                 {"traits", "冷峻，寡言/善射"},
                                 {"notes", nullptr}});
    for (int i = 0; i < 2000; ++i)
      d["worldbuilding"].push_back({{"category", "地点"},
                                    {"term", "地名" + std::to_string(i)},
                                    {"description", "北境雪原上的一座孤城"}});
    for (int i = 0; i < 1000; ++i)
      d["timeline"].push_back({{"time_label", "第" + std::to_string(i) + "年"}, {"event", "雪夜遇袭"}});
    // The Markdown fence makes extract_json_block part of the work, as the object doesn't start at
    // the first byte.
    return "```json\n" + d.dump() + "\n```";
  }();
  return answer;
}

void BM_ExtractionExcerpt(benchmark::State& s) {
  // Fetched before the loop, which keeps building the text out of the measured time.
  const auto& text = long_text();
  for (auto _ : s) benchmark::DoNotOptimize(tz::excerpt_head_tail(text, tz::kExtractExcerptChars));
  s.SetLabel("20,000,000 characters");
}
BENCHMARK(BM_ExtractionExcerpt)->Unit(benchmark::kMillisecond);

void BM_ReadSettingDraft(benchmark::State& s) {
  const auto& answer = seed_answer();
  for (auto _ : s) {
    // Extraction is repeated in each iteration, so the reported time covers both finding the block
    // and reading it into a SettingDraft.
    auto block = tz::extract_json_block(answer, tz::JsonShape::Object);
    benchmark::DoNotOptimize(tz::json::read_text<tz::SettingDraft>(block, tz::read_setting_draft));
  }
  s.SetLabel("5,000 seeds");
}
BENCHMARK(BM_ReadSettingDraft)->Unit(benchmark::kMillisecond);

}  // namespace
