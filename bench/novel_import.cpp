// Importing a whole novel into a new work: read, decode (GB18030), split and store. The book is generated:
// about 20 MB of GB18030 text in 2,000 chapters under 第N章 headings. Peak memory is measured in a child
// process that does nothing but one import, so the generator's own memory does not count.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "services/app_state.hpp"
#include "services/io/novel_import.hpp"
#include "services/startup.hpp"

namespace {

namespace fs = std::filesystem;

// The table has 36 entries and the one below 7, and make_book repeats both numbers as its moduli,
// so a change in length must be made there too. The comma is listed twice to come up in two of
// seven draws.
const char* const kCharacters[] = {"的", "一", "是", "了", "我", "不", "人", "在", "他", "有", "这", "个",
                                   "上", "们", "来", "到", "时", "大", "地", "为", "子", "中", "你", "说",
                                   "剑", "江", "湖", "夜", "风", "雨", "城", "山", "门", "雪", "客", "栈"};
const char* const kPunctuation[] = {"，", "，", "。", "！", "？", "：", "……"};

std::string make_book(std::size_t utf8_bytes, int chapters) {
  std::string book;
  book.reserve(utf8_bytes + 4096);
  // A fixed seed makes the same book on each run, so results can be compared. It must not be zero:
  // the shifts and xors below would then give zero for good.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // 31,457,280 bytes over 2,000 chapters gives 15,728 bytes each, counted without the heading.
  const std::size_t per_chapter = utf8_bytes / static_cast<std::size_t>(chapters);
  for (int c = 1; c <= chapters; ++c) {
    book += "第" + std::to_string(c) + "章 " + kCharacters[next() % 36] + kCharacters[next() % 36] + "\r\n";
    const std::size_t start = book.size();
    // The length is tested before each paragraph, so a chapter ends on a whole one and may run a
    // little past its share.
    while (book.size() - start < per_chapter) {
      book += "\u3000\u3000";
      for (int s = 2 + static_cast<int>(next() % 4); s > 0; --s) {
        for (int k = 6 + static_cast<int>(next() % 18); k > 0; --k) book += kCharacters[next() % 36];
        book += kPunctuation[next() % 7];
      }
      book += "\r\n";
    }
  }
  return book;
}

// Takes its input by value because iconv wants a pointer to non-const bytes.
std::string to_gb18030(std::string in) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GB18030 converter");
  // Enough for this book, whose characters shrink from 3 bytes to 2 or stay at 1. Text that grew
  // beyond it would make iconv fail and end in the exception below.
  std::string out(in.size() + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
  // iconv has lowered ol to the space left over, so the difference is the length written.
  out.resize(out.size() - ol);
  return out;
}

struct Fixture {
  fs::path root;
  fs::path book;
  std::size_t bytes = 0;
  Fixture() {
    // The process id keeps two runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("tz-bench-import-" + std::to_string(::getpid()));
    fs::create_directories(root);
    book = root / "novel-gb18030.txt";
    // Chinese text takes 3 bytes a character in UTF-8 and 2 in GB18030.
    std::string gb = to_gb18030(make_book(30u << 20, 2000));
    bytes = gb.size();
    std::ofstream(book, std::ios::binary) << gb;
  }
  // The error code form does not throw out of the destructor. The forked child leaves through
  // _exit and so does not delete the folder under the parent.
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ImportGb18030Novel(benchmark::State& state) {
  Fixture& f = fixture();
  // Set up once, outside the timed loop, so the three imports go one after another into the same
  // data folder.
  auto st = tz::setup_app_state_in(f.root / "data");
  if (!st) {
    state.SkipWithError(st.error().display().c_str());
    return;
  }
  std::size_t chapters = 0;
  for (auto _ : state) {
    auto id = tz::io::import_novel(**st, "基准", std::nullopt, f.book, "chapter", std::nullopt);
    if (!id) {
      state.SkipWithError(id.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(*id);
    // Repeats the count given to make_book in Fixture and is not read back from the import; change
    // both together.
    chapters = 2000;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.counters["file_MiB"] = static_cast<double>(f.bytes) / (1 << 20);
  state.counters["chapters"] = static_cast<double>(chapters);

  // One more import in a child process: its peak resident memory is the import's alone (plus the program).
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // A folder of its own gives the child a fresh state, apart from the one the parent still has
    // open.
    auto child_state = tz::setup_app_state_in(f.root / "child-data");
    // Stays -1 when the setup or the import fails, and the parent then leaves the counter out.
    long peak = -1;
    if (child_state &&
        tz::io::import_novel(**child_state, "基准", std::nullopt, f.book, "chapter", std::nullopt)) {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      peak = usage.ru_maxrss;
    }
    (void)!::write(pipe_fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long peak = -1;
  // The parent has closed its write end, so a child that died without writing gives an end of file
  // here, not an endless wait.
  if (::read(pipe_fds[0], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak) && peak > 0) {
    state.counters["child_peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

BENCHMARK(BM_ImportGb18030Novel)->Unit(benchmark::kMillisecond)->Iterations(3);
