// Reading and splitting whole novels: decoding (UTF-8 check, gb18030), the three split rules, and a file read
// from disk end to end. Books are generated: ordinary Chinese prose with 第N章 headings.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include "services/io/chapter_split.hpp"
#include "services/io/novel_import.hpp"
#include "services/io/text_decode.hpp"
#include "shared/utf8.hpp"

namespace {

const char* const kCharacters[] = {
    "的", "一", "是", "了", "我", "不", "人", "在", "他", "有", "这", "个", "上", "们", "来", "到",
    "时", "大", "地", "为", "子", "中", "你", "说", "生", "国", "年", "着", "就", "那", "和", "要",
    "她", "出", "也", "得", "里", "后", "自", "以", "会", "家", "可", "下", "而", "过", "天", "去",
    "能", "对", "小", "多", "然", "于", "心", "学", "么", "之", "都", "好", "看", "起", "发", "当",
    "没", "成", "只", "如", "事", "把", "还", "用", "第", "道", "想", "作", "种", "开", "美", "总",
    "从", "无", "情", "己", "面", "最", "女", "但", "现", "前", "些", "所", "同", "日", "手", "又",
    "行", "意", "动", "剑", "江", "湖", "夜", "风", "雨", "城", "山", "门"};
const char* const kPunctuation[] = {"，", "，", "，", "。", "。", "！", "？", "“", "”", "：", "；", "……"};

enum class Layout { kHeadings, kBlankLines, kMarkdown };

// A book of about `bytes` bytes of UTF-8 in `chapters` chapters, paragraphs indented with ideographic spaces:
// 第N章 headings with a blank line after each paragraph, or chapters parted by runs of blank lines, or
// Markdown "## " headings under a "# " book title.
std::string make_book(std::size_t bytes, int chapters, Layout layout = Layout::kHeadings) {
  std::string book;
  book.reserve(bytes + 4096);
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const std::size_t per_chapter = bytes / static_cast<std::size_t>(chapters);
  if (layout == Layout::kMarkdown) book += "# 书名\n\n";
  const std::string paragraph_end = layout == Layout::kBlankLines ? "\n" : "\n\n";
  for (int c = 1; c <= chapters; ++c) {
    const std::string name = std::string(kCharacters[next() % 108]) + kCharacters[next() % 108];
    if (layout == Layout::kHeadings) book += "第" + std::to_string(c) + "章 " + name + "\n\n";
    if (layout == Layout::kMarkdown) book += "## " + std::to_string(c) + " " + name + "\n\n";
    if (layout == Layout::kBlankLines) book += "\n\n";
    std::size_t start = book.size();
    while (book.size() - start < per_chapter) {
      book += "\u3000\u3000";
      int sentences = 2 + static_cast<int>(next() % 5);
      for (int s = 0; s < sentences; ++s) {
        int len = 6 + static_cast<int>(next() % 20);
        for (int k = 0; k < len; ++k) book += kCharacters[next() % 108];
        book += kPunctuation[next() % 12];
      }
      book += paragraph_end;
    }
  }
  return book;
}

std::string to_gb18030(const std::string& utf8_text) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GB18030 converter");
  std::string in = utf8_text, out(in.size() + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
  out.resize(out.size() - ol);
  return out;
}

// Books are built once per size and layout and shared by the benchmarks.
const std::string& book(std::size_t mb, int chapters, Layout layout = Layout::kHeadings) {
  static std::map<std::tuple<std::size_t, int, Layout>, std::string> books;
  auto key = std::make_tuple(mb, chapters, layout);
  auto it = books.find(key);
  if (it == books.end()) it = books.emplace(key, make_book(mb << 20, chapters, layout)).first;
  return it->second;
}

const std::string& gb_book(std::size_t mb, int chapters) {
  static std::map<std::pair<std::size_t, int>, std::string> books;
  auto key = std::make_pair(mb, chapters);
  auto it = books.find(key);
  if (it == books.end()) it = books.emplace(key, to_gb18030(book(mb, chapters))).first;
  return it->second;
}

void report(benchmark::State& state, std::size_t bytes_per_iteration, std::size_t chapters) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
  state.counters["chapters"] = static_cast<double>(chapters);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // whole process so far
}

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string& text = book(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(tz::io::decode_text_bytes(text));
  report(state, text.size(), 0);
}

void BM_DecodeGb18030(benchmark::State& state) {
  const std::string& gb = gb_book(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(tz::io::decode_text_bytes(gb));
  report(state, gb.size(), 0);
}

void split_bench(benchmark::State& state, const char* rule, Layout layout) {
  const std::string& text = book(state.range(0), static_cast<int>(state.range(1)), layout);
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto got = tz::io::split_chapters(text, rule, std::nullopt);
    pieces = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  report(state, text.size(), pieces);
}

void BM_SplitHeadings(benchmark::State& state) {
  split_bench(state, "chapter", Layout::kHeadings);
}
void BM_SplitBlankLines(benchmark::State& state) {
  split_bench(state, "blank", Layout::kBlankLines);
}
void BM_SplitMarkdown(benchmark::State& state) {
  split_bench(state, "markdown", Layout::kMarkdown);
}

// A temporary file holding `bytes`; an empty path when it cannot be made.
std::string temp_file_with(const std::string& bytes) {
  std::string path = (std::filesystem::temp_directory_path() / "tz-bench-XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The whole read of a legacy novel: file from disk, decode, split with the built-in headings.
void BM_ReadDecodeSplitGb18030File(benchmark::State& state) {
  const std::string& gb = gb_book(state.range(0), static_cast<int>(state.range(1)));
  const std::string path = temp_file_with(gb);
  if (path.empty()) return state.SkipWithError("cannot create a temporary file");
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto text = tz::io::read_text_file_auto(path);
    auto got = tz::io::split_chapters(*text, "chapter", std::nullopt);
    pieces = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  std::filesystem::remove(path);
  report(state, gb.size(), pieces);
}

// A typed pattern of long counted repetitions (`.{1000}` repeated, then a "#" the text never holds, so no line
// is a heading and every line is searched to its end) previewed on a novel whose paragraphs are single long
// lines: the regex engine's worst case. Arguments: repetitions of `.{1000}` (a pattern past the engine's
// budget is refused: "refused" is 1), lines, characters per line. The whole preview is measured: file read,
// decode, compile, split.
void BM_PreviewLongCountedPattern(benchmark::State& state) {
  std::string pattern;
  for (std::int64_t i = 0; i < state.range(0); ++i) pattern += ".{1000}";
  pattern += "#";
  std::string line;
  for (std::int64_t i = 0; i < state.range(2); ++i) line += kCharacters[i % 108];
  std::string text;
  for (std::int64_t i = 0; i < state.range(1); ++i) text += line + "\n";
  const std::string path = temp_file_with(text);
  if (path.empty()) return state.SkipWithError("cannot create a temporary file");
  std::size_t pieces = 0;
  bool refused = false;
  for (auto _ : state) {
    auto got = tz::io::import_split_preview(path, "regex", pattern);
    refused = !got;
    pieces = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  std::filesystem::remove(path);
  report(state, text.size(), pieces);
  state.counters["refused"] = refused ? 1 : 0;
}

// Arguments: megabytes of UTF-8 text, chapters.
BENCHMARK(BM_DecodeUtf8)->Args({5, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGb18030)->Args({5, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitHeadings)->Args({5, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitBlankLines)->Args({5, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitMarkdown)->Args({5, 1000})->Unit(benchmark::kMillisecond);
// One line of 90 KB and of 300 KB (30,000 and 100,000 characters), then 300 KB as 100 lines of 1,000.
BENCHMARK(BM_PreviewLongCountedPattern)
    ->Args({1, 1, 30000})
    ->Args({1, 1, 100000})
    ->Args({5, 1, 100000})
    ->Args({30, 1, 30000})
    ->Args({30, 1, 100000})
    ->Args({1, 100, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDecodeSplitGb18030File)->Args({5, 1000})->Args({29, 2000})->Unit(benchmark::kMillisecond);

}  // namespace
