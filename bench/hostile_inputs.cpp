// Hostile inputs from outside (files other programs own, provider answers, pictures, clips, patterns), each
// run once in a child process of its own: the time of the refused operation and the peak resident memory of
// that child (input built in it included), with the error text as the label and whether a file it would
// rewrite kept its bytes. A normal editor index is registered too, to show its size before and after.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/hostile_pictures.hpp"
#include "../tests/support/temp_dir.hpp"
#include "services/io/chapter_split.hpp"
#include "services/io/storyboard_export.hpp"
#include "services/jianying/draft_meta.hpp"
#include "services/jianying/draft_root.hpp"
#include "services/jianying/mp4_header.hpp"
#include "services/mcp_host/client_setup.hpp"
#include "services/providers/image_provider.hpp"
#include "services/providers/tts_provider.hpp"
#include "services/providers/video_provider.hpp"
#include "shared/base64.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tz;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the comparisons below.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of its statement, so the bytes have left its buffer
// before the operation under test opens the file.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// What one case reports: the error text (empty when the operation went through), and a note.
struct Outcome {
  std::string error;
  std::string note;
};

// A case: builds its input under `dir` (untimed), then `run` is timed.
struct Case {
  const char* name;
  // The returned closure runs after prepare has ended, so it has to hold its input and paths by
  // value, not by reference to prepare's locals.
  std::function<std::function<Outcome()>(const fs::path& dir)> prepare;
};

// Takes two bytes a level: depth 3 gives [[[]]], and depth 100000 gives the 200 KB of the first
// case.
std::string deep_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The editor's index at its place below a user data folder in `dir`.
fs::path index_in(const fs::path& dir) {
  ::setenv("XDG_DATA_HOME", (dir / "userdata").c_str(), 1);
  // The variable stays set for the rest of the process. run_case prepares each case in its own
  // child, so one case's folder does not reach the next.
  return *jianying::locate_jianying_root();
}

// Writes the index first and hands back the registration to be timed. Reading the index back and
// comparing it fall inside the timed part too.
std::function<Outcome()> register_into(const fs::path& dir, const std::string& index_text) {
  const fs::path index = index_in(dir);
  write_file(index, index_text);
  return [dir, index, index_text] {
    jianying::register_jianying_draft({dir / "drafts" / "第一章", dir / "drafts", "第一章",
                                       "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 1000});
    const std::string after = read_file(index);
    // The registration's own result is not looked at: equality with the text written before is
    // what counts as a refusal, so a rewrite that alters nothing but blanks still lands in the
    // size note below.
    if (after == index_text) return Outcome{"refused (index left as it was; warning logged)", "unchanged"};
    return Outcome{"", "index " + std::to_string(index_text.size()) + " -> " + std::to_string(after.size()) +
                           " bytes"};
  };
}

// Reports the error and the state of the file independently, so a call that fails after touching
// the file shows an error together with CHANGED.
std::function<Outcome()> client_entry_into(const fs::path& dir, const std::string& text) {
  const fs::path file = dir / ".claude.json";
  write_file(file, text);
  return [file, text] {
    auto r = mcp::write_client_mcp_entry(file, "/usr/bin/tessaly-comic-mcp", "token", "/tmp/mcp-rpc.json");
    return Outcome{r ? std::string() : r.error().display(), read_file(file) == text ? "unchanged" : "CHANGED"};
  };
}

// An answer of about 50 MB made of small values.
std::string many_values(const std::string& head, const std::string& tail) {
  std::string s = head;
  s.reserve(50u << 20);
  while (s.size() < (50u << 20)) s += "0,";
  // Follows the comma the loop leaves at the end, so the array closes on a value and the answer is
  // still well-formed JSON once tail is added.
  s += "0";
  return s + tail;
}

std::function<Outcome()> strip_of(const fs::path& dir, const std::vector<std::string>& pictures,
                                  const char* dest) {
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // The names carry no extension, so the kind of a picture can be told from its bytes alone.
    files.push_back(dir / ("shot" + std::to_string(i)));
    write_file(files.back(), pictures[i]);
  }
  const fs::path out = dir / dest;
  return [files, out] {
    auto r = io::write_comic_strip(files, out);
    // The output is looked for after a failure as well, which shows whether a refused strip left a
    // file behind.
    return Outcome{r ? std::string() : r.error().display(), fs::exists(out) ? "strip written" : "no file"};
  };
}

// A clip of `total` bytes made of `child` boxes, inside one box of type `parent` when it is given.
std::function<Outcome()> mp4_of(const fs::path& dir, const std::string& parent, const std::string& child,
                                std::uint32_t total) {
  // The clip goes to disk block by block, so its 100 MB are not held as one string and do not
  // swell the child's peak before the header is read.
  const fs::path file = dir / "clip.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::uint64_t n = 0;
    if (!parent.empty()) {
      // The parent's size field counts its own 8-byte header, hence n starts at 8 and the children
      // fill the remaining total - 8 bytes.
      out << tz::testing::be32_bytes(total) << parent;
      n = 8;
    }
    std::string block;
    while (block.size() < (1u << 20)) block += child;
    // The last write is cut to what is left. With a parent and a total of 104,857,600, 99 whole
    // blocks are followed by 1,048,568 bytes, which is 131,071 whole 8-byte boxes. A child size
    // that does not divide the space would end in a cut box.
    for (; n < total; n += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), total - n)));
  }
  return [file] {
    auto h = jianying::read_mp4_header_file(file);
    return Outcome{h ? std::string() : std::string("no header read (the clip gets no size)"),
                   h ? std::to_string(h->tracks.size()) + " tracks" : ""};
  };
}

// The size includes the 8 bytes of length and type, so it must be at least 8: a smaller one would
// wrap in the unsigned subtraction and ask for a huge string. With 8 the box is a bare header. The
// type needs four characters.
std::string box(const char* type, std::uint32_t size) {
  return tz::testing::be32_bytes(size) + std::string(type, 4) + std::string(size - 8, '\0');
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"EditorIndex/200KB_100000_nested_arrays",
       [](const fs::path& d) { return register_into(d, "{\"all_draft_store\":" + deep_arrays(100000) + "}"); }},
      {"EditorIndex/40KB_depth_20000",
       [](const fs::path& d) { return register_into(d, "{\"x\":" + deep_arrays(20000) + ",\"all_draft_store\":[]}"); }},
      {"EditorIndex/normal_40KB_registered",
       [](const fs::path& d) {
         std::string store;
         // The size is tested before each entry, so the last one may carry the text past 39,000
         // bytes. An entry takes roughly 380 bytes, which gives a little over a hundred drafts.
         for (int i = 0; store.size() < 39000; ++i)
           store += std::string(i ? ",\n    " : "") + "{\"draft_fold_path\": \"/drafts/" + std::to_string(i) +
                    "\", \"draft_name\": \"" + std::string(300, 'n') + "\", \"tm_duration\": " +
                    std::to_string(i * 1000) + "}";
         return register_into(d, "{\n  \"all_draft_store\": [\n    " + store + "\n  ],\n  \"root_path\": \"/x\"\n}");
       }},
      {"ClientFile/deep_mcpServers_40KB",
       [](const fs::path& d) { return client_entry_into(d, "{\"mcpServers\":{\"x\":" + deep_arrays(20000) + "}}"); }},
      {"ClientFile/NUL_and_junk_after_the_JSON",
       [](const fs::path& d) { return client_entry_into(d, std::string("{\"a\":1}\0junk", 12)); }},
      {"ClientFile/only_Unicode_blanks",
       [](const fs::path& d) { return client_entry_into(d, "\f\u3000 \n"); }},
      {"Answer/image_50MB",
       [](const fs::path&) {
         // The answer is built while preparing and moved into the closure, so the time leaves out
         // building it, though the peak memory includes it.
         return std::function<Outcome()>([answer = many_values("{\"data\":[", "]}")] {
           auto r = read_image_response(answer);
           return Outcome{r ? std::string() : r.error(), ""};
         });
       }},
      {"Answer/video_status_50MB",
       [](const fs::path&) {
         return std::function<Outcome()>([answer = many_values("{\"status\":\"running\",\"x\":[", "]}")] {
           auto r = read_newapi_status(answer);
           return Outcome{r ? std::string() : r.error().display(), ""};
         });
       }},
      {"Answer/speech_50MB",
       [](const fs::path&) {
         return std::function<Outcome()>([answer = many_values("{\"code\":3000,\"x\":[", "]}")] {
           auto r = volcano_answer_audio(answer);
           return Outcome{r ? std::string() : r.error().display(), ""};
         });
       }},
      {"Picture/provider_PNG_claiming_16000x16000",
       [](const fs::path&) {
         return std::function<Outcome()>([] {
           // The picture is made inside the timed closure, so the time includes building it.
           auto r = sniff_image_type(tz::testing::lying_png(16000, 16000), "供应商内联返回(b64_json)");
           return Outcome{r ? std::string() : r.error().display(), ""};
         });
       }},
      {"Strip/PNG_claiming_16000x16000",
       [](const fs::path& d) { return strip_of(d, {tz::testing::lying_png(16000, 16000)}, "s.png"); }},
      {"Strip/JPEG_claiming_16000x16000",
       [](const fs::path& d) { return strip_of(d, {tz::testing::lying_jpeg(16000, 16000)}, "s.png"); }},
      {"Strip/JPEG_claiming_4000x4000_body_ends",
       [](const fs::path& d) { return strip_of(d, {tz::testing::lying_jpeg(4000, 4000)}, "s.png"); }},
      {"Strip/50_byte_WebP_claiming_16383x16383",
       [](const fs::path& d) { return strip_of(d, {tz::testing::lying_webp(16383, 16383)}, "s.png"); }},
      {"Strip/PNG_bomb_16000x16000_1bit",
       [](const fs::path& d) { return strip_of(d, {tz::testing::png_bomb(16000, 16000)}, "s.png"); }},
      {"Strip/progressive_JPEG_20000_scans",
       [](const fs::path& d) { return strip_of(d, {tz::testing::many_scan_jpeg(20000, 64)}, "s.png"); }},
      // Scans just under the count cap, each of a few bytes visiting every block of the largest grey picture a
      // strip takes, and of a smaller one: the block budget stops them.
      {"Strip/progressive_JPEG_11584x11584_999_empty_scans",
       [](const fs::path& d) {
         // A side of 11584 pixels has 1,448 blocks of 8, so one scan covers 2,096,704 blocks and
         // 999 scans would come to about 2.1 billion visits.
         return strip_of(d, {tz::testing::empty_scan_jpeg(image_codec::kMaxJpegScans - 1, 11584)}, "s.png");
       }},
      {"Strip/progressive_JPEG_4096x4096_999_empty_scans",
       [](const fs::path& d) {
         return strip_of(d, {tz::testing::empty_scan_jpeg(image_codec::kMaxJpegScans - 1, 4096)}, "s.png");
       }},
      {"Strip/40_pictures_as_WebP_past_its_side",
       [](const fs::path& d) {
         // Stacked one above another, 40 pictures of 1920 rows would come to 76,800, while a WebP
         // side ends at 16,383.
         std::vector<std::string> pics(40, tz::testing::lying_png(1080, 1920));
         return strip_of(d, pics, "s.webp");
       }},
      {"RelayFrame/progressive_JPEG_40000_scans",
       [](const fs::path&) {
         return std::function<Outcome()>([] {
           const std::string url =
               "data:image/jpeg;base64," + base64::encode(tz::testing::many_scan_jpeg(40000, 16));
           // Getting the very same string back is the only sign that the frame was not re-encoded;
           // the call gives no error to show.
           const bool same = recompress_first_frame(url) == url;
           return Outcome{same ? "decode stopped; frame sent as it came" : "", same ? "unchanged" : "re-encoded"};
         });
       }},
      // The same under 50 megapixels, padded past the size a frame is sent as it came.
      {"RelayFrame/progressive_JPEG_7000x7000_999_empty_scans",
       [](const fs::path&) {
         std::string jpeg = tz::testing::empty_scan_jpeg(image_codec::kMaxJpegScans - 1, 7000);
         jpeg.resize(jpeg.size() + (400u << 10), '\0');
         return std::function<Outcome()>([url = "data:image/jpeg;base64," + base64::encode(jpeg)] {
           const bool same = recompress_first_frame(url) == url;
           return Outcome{same ? "decode stopped; frame sent as it came" : "", same ? "unchanged" : "re-encoded"};
         });
       }},
      {"Mp4/100MB_moov_of_empty_trak_boxes",
       [](const fs::path& d) { return mp4_of(d, "moov", box("trak", 8), 100u << 20); }},
      {"Mp4/100MB_of_8_byte_free_boxes", [](const fs::path& d) { return mp4_of(d, "", box("free", 8), 100u << 20); }},
      {"Split/1MB_of_999_char_lines_with_dot999x",
       [](const fs::path&) {
         return std::function<Outcome()>([] {
           std::string text;
           while (text.size() < (1u << 20)) text += std::string(999, 'a') + "\n";
           // The text holds no x, so the pattern cannot match anywhere: at the start of a line it
           // can take all 999 letters and then fail on its last step.
           auto r = io::split_chapters(text, "regex", std::string(".{999}x"));
           return Outcome{r ? std::string() : r.error().display(),
                          r ? std::to_string(r->size()) + " chapters" : ""};
         });
       }},
  };
  return all;
}

// Forks a child that prepares and runs the case, and reads its result through a pipe. The child
// starts as a copy of this process, so large inputs belong in prepare or run: held here, they
// would count in the memory of every later child.
void run_case(benchmark::State& state, const Case& c) {
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      tz::testing::TempDir dir;
      auto run = c.prepare(dir.path());
      const auto start = std::chrono::steady_clock::now();
      const Outcome o = run();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Three lines: milliseconds, error, note. The parent splits at the first two line breaks, so
      // the error text has to stay on one line, while the note may be empty.
      const std::string line = std::to_string(ms) + "\n" + o.error + "\n" + o.note;
      (void)!::write(fds[1], line.data(), line.size());
      ::close(fds[1]);
      // Leaves without the exit handlers and static destructors copied from the parent, which
      // would otherwise run a second time here.
      std::_Exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // Reads to the end of the pipe before waiting, so a child with a long result cannot block on a
    // full pipe. The end comes only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A child killed by a signal, such as a stack overflow on deep nesting, is reported as a
    // failed case and the remaining benchmarks still run.
    if (!WIFEXITED(status) || got.empty()) {
      state.SkipWithError("the case's child died");
      return;
    }
    const std::size_t a = got.find('\n'), b = got.find('\n', a + 1);
    // The library's own time also covers the fork, the input building and the pipe; this counter
    // is the child's clock around run alone.
    state.counters["time_ms"] = std::atof(got.substr(0, a).c_str());
    // Linux gives ru_maxrss in KiB, and wait4 fills it for this one child, not for all children so
    // far.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // The child's processor time, input building included: what the work costs on an idle machine.
    state.counters["child_cpu_ms"] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    state.SetLabel(got.substr(a + 1, b - a - 1) + " | " + got.substr(b + 1));
  }
}

// Registers the cases during static initialisation, before main runs. No input is built here,
// since prepare is first called in the child. The captured reference stays valid because the list
// is a const static that is not destroyed or resized while benchmarks run.
const bool registered = [] {
  for (const Case& c : cases())
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { run_case(s, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
