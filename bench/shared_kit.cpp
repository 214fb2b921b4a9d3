// Throughput of the shared kit on inputs of the sizes the commands see: argument payloads with a long text,
// chapter-length texts, and base64 of image-sized blobs.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "shared/base64.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace {

// Whole phrases are appended until the count reaches `chars`, so the text overshoots: for 100, the
// 2 leading spaces and four 28-character phrases make 114, and the closing space and newline 116.
std::string chapter_text(std::size_t chars) {
  std::string s = "\u3000\u3000";
  while (tz::utf8::count(s) < chars) s += "雪夜里，他推开门。The wind was cold. ";
  // Whitespace at both ends gives the trim benchmark something to meet on each side.
  return s + "\u3000\n";
}

void BM_ParseAndReadRecord(benchmark::State& state) {
  nlohmann::ordered_json j;
  j["project_id"] = 42;
  j["title"] = "第一章";
  j["content"] = chapter_text(static_cast<std::size_t>(state.range(0)));
  // A key that is present but null, read below through `opt` rather than `req`.
  j["order_index"] = nullptr;
  // With ASCII escaping off, the Chinese stays as raw UTF-8 bytes, so the parser is measured on
  // multi-byte text.
  const std::string text = j.dump(-1, ' ', false);
  for (auto _ : state) {
    auto v = tz::json::parse(text);
    tz::json::ObjectReader r(*v, "ChapterInput", {"project_id", "title", "content", "order_index"});
    auto id = r.req<std::int64_t>("project_id");
    auto content = r.req<std::string>("content");
    auto order = r.opt<std::int64_t>("order_index");
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(content);
    benchmark::DoNotOptimize(order);
    benchmark::DoNotOptimize(r.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndReadRecord)->Arg(100)->Arg(20000);

void BM_Utf8CountAndTrim(benchmark::State& state) {
  const std::string text = chapter_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tz::utf8::count(text));
    benchmark::DoNotOptimize(tz::utf8::trim(text));
    benchmark::DoNotOptimize(tz::utf8::is_valid(text));
  }
  // The text's bytes count once per iteration, so the rate covers the three calls together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8CountAndTrim)->Arg(20000);

void BM_Base64RoundTrip(benchmark::State& state) {
  std::string blob(static_cast<std::size_t>(state.range(0)), '\0');
  // The multiplier is odd, so the low byte runs through all 256 values before repeating: 7, 138,
  // 13 and so on.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    auto coded = tz::base64::encode(blob);
    auto back = tz::base64::decode(coded);
    benchmark::DoNotOptimize(back);
  }
  // Counts raw blob bytes, not the longer base64 text, for one encode plus one decode.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(1 << 20);

}  // namespace
