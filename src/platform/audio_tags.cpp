#include "platform/audio_tags.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/on_demand_library.hpp"
#include "shared/ascii.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"

namespace tz::audio_tags {

namespace {

// TagLib is opened with the module that reads lengths through it (taglib_probe/), when a length is first
// asked for.
struct Probe {
  int (*length_ms)(const char* path, const char* ext, long long* ms) = nullptr;
};

// The module lies in "modules" beside the program, where an installed or updated copy carries it; programs
// of the build that live elsewhere (benchmarks in a sub-folder) take the one the build made.
std::string module_file() {
  namespace fs = std::filesystem;
  const fs::path built = TZ_TAGLIB_PROBE_PATH;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / "modules" / built.filename();
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
  return built.string();
}

bool load(Probe& p, std::string& error) {
  void* lib = platform::open_library(module_file().c_str(), error);
  return lib && platform::resolve(lib, "tz_taglib_length_ms", p.length_ms, error);
}

const Probe* probe() {
  static platform::OnDemand<Probe> library(load);
  const Probe* p = library.get();
  static std::once_flag told;
  if (!p) std::call_once(told, [] { log_warn("tessaly_zoriv_lib", "无法读取音频时长: " + library.error()); });
  return p;
}

std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.filename().extension().string();
  return ext.size() < 2 ? std::string() : ascii::lower(ext.substr(1));
}

// Up to `n` bytes of an opened file from `offset`; fewer at its end, none on a failed read.
std::string read_at(const user_file::File& f, std::size_t n, off_t offset) {
  std::string out(n, '\0');
  for (;;) {
    const ssize_t got = ::pread(f.fd(), out.data(), n, offset);
    if (got < 0 && errno == EINTR) continue;
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
  }
}

// An ADTS header: twelve bits of sync, layer 0, a sampling index below 13 and a frame at least as long as
// its header.
bool adts_frame(std::string_view h) {
  if (h.size() < 7) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(h[i]); };
  if (b(0) != 0xFF || (b(1) & 0xF6) != 0xF0) return false;
  if (((b(2) >> 2) & 0x0F) >= 13) return false;
  const unsigned length = ((b(3) & 0x03u) << 11) | (b(4) << 3) | (b(5) >> 5);
  return length >= ((b(1) & 0x01) ? 7u : 9u);
}

bool raw_aac(const std::filesystem::path& file) {
  auto f = user_file::open(file, user_file::kMediaMaxBytes);
  if (!f) return false;
  off_t at = 0;
  const std::string tag = read_at(*f, 10, 0);
  // ID3v2: "ID3", version, flags, then the tag's size in four bytes of seven bits (a footer adds ten).
  if (tag.size() == 10 && tag.starts_with("ID3")) {
    std::uint32_t size = 0;
    for (int i = 6; i < 10; ++i) {
      const auto c = static_cast<unsigned char>(tag[i]);
      if (c & 0x80) return false;
      size = (size << 7) | c;
    }
    at = 10 + static_cast<off_t>(size) + ((static_cast<unsigned char>(tag[5]) & 0x10) ? 10 : 0);
  }
  return adts_frame(read_at(*f, 7, at));
}

}  // namespace

std::optional<std::int64_t> duration_ms(const std::filesystem::path& file) {
  // Only regular files: opening a pipe or a device would wait or have effects of its own.
  if (!user_file::is_regular_file(file)) return std::nullopt;
  const std::string ext = lower_extension(file);
  if (ext.empty()) return std::nullopt;
  const Probe* p = probe();
  long long ms = 0;
  if (!p || p->length_ms(file.c_str(), ext.c_str(), &ms) != 1) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

bool readable_audio(const std::filesystem::path& file) {
  if (!user_file::is_regular_file(file)) return false;
  if (lower_extension(file) == "aac") return raw_aac(file);
  return duration_ms(file).has_value();
}

}  // namespace tz::audio_tags
