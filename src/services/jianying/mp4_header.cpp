#include "services/jianying/mp4_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tz::jianying {

namespace {

constexpr int kMaxDepth = 8;
// A movie of more tracks, or a level of more boxes, is not a clip anyone made: reading it through would only
// cost time (a file of millions of tiny boxes) or memory (a track record per box).
constexpr std::size_t kMaxTracks = 64;
constexpr std::size_t kMaxBoxesPerLevel = 10'000;
// Headers are read through one block of the file at a time, not one system call per field.
constexpr std::size_t kBlockBytes = 64 * 1024;

class Reader {
 public:
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size), block_(kBlockBytes) {}

  // Reads exactly `n` bytes at `at`, all of them inside [0, end).
  bool read(std::uint64_t at, void* buf, std::size_t n, std::uint64_t end) {
    if (at > end || n > end - at || end > size_) return false;
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
      if (at < block_at_ || at >= block_at_ + block_len_) {
        if (!fill(at)) return false;
      }
      const std::size_t off = static_cast<std::size_t>(at - block_at_);
      const std::size_t take = std::min(n, block_len_ - off);
      std::memcpy(p, block_.data() + off, take);
      p += take;
      at += take;
      n -= take;
    }
    return true;
  }
  std::uint64_t size() const { return size_; }

 private:
  bool fill(std::uint64_t at) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size_ - at));
    std::size_t got_total = 0;
    while (got_total < want) {
      const ssize_t got =
          ::pread(fd_, block_.data() + got_total, want - got_total, static_cast<off_t>(at + got_total));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      got_total += static_cast<std::size_t>(got);
    }
    block_at_ = at;
    block_len_ = got_total;
    return got_total > 0;
  }

  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> block_;
  std::uint64_t block_at_ = 0;
  std::size_t block_len_ = 0;
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) {
  return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

struct Box {
  std::string type;
  std::uint64_t body = 0;  // where the content starts
  std::uint64_t end = 0;   // one past the last byte
};

// The box at `at` inside [at, parent_end); nothing when its size does not fit.
std::optional<Box> box_at(Reader& r, std::uint64_t at, std::uint64_t parent_end) {
  unsigned char h[16];
  if (!r.read(at, h, 8, parent_end)) return std::nullopt;
  Box b;
  b.type.assign(reinterpret_cast<const char*>(h + 4), 4);
  std::uint64_t size = be32(h);
  b.body = at + 8;
  if (size == 1) {
    if (!r.read(at + 8, h + 8, 8, parent_end)) return std::nullopt;
    size = be64(h + 8);
    b.body = at + 16;
  } else if (size == 0) {
    size = parent_end - at;  // to the end of the parent
  }
  if (size < b.body - at || size > parent_end - at) return std::nullopt;
  b.end = at + size;
  return b;
}

template <class F>
bool for_each_box(Reader& r, std::uint64_t begin, std::uint64_t end, F&& f) {
  std::uint64_t at = begin;
  for (std::size_t count = 0; end - at >= 8; ++count) {
    if (count == kMaxBoxesPerLevel) return false;
    auto b = box_at(r, at, end);
    if (!b) return false;
    if (!f(*b)) return false;
    at = b->end;
  }
  return true;
}

bool read_stsd(Reader& r, const Box& stsd, Mp4Track& t) {
  unsigned char h[8];
  if (!r.read(stsd.body, h, 8, stsd.end)) return false;
  const std::uint32_t count = be32(h + 4);
  std::uint64_t at = stsd.body + 8;
  for (std::uint32_t i = 0; i < count && i < kMaxBoxesPerLevel && stsd.end - at >= 8; ++i) {
    auto entry = box_at(r, at, stsd.end);
    if (!entry) return false;
    if (entry->type == "avc1" && !t.avc_size) {
      // 6 reserved, 2 data reference index, 16 pre-defined and reserved, then width and height.
      unsigned char wh[4];
      if (!r.read(entry->body + 24, wh, 4, entry->end)) return false;
      t.avc_size = std::pair<std::uint32_t, std::uint32_t>{(wh[0] << 8) | wh[1], (wh[2] << 8) | wh[3]};
    }
    at = entry->end;
  }
  return true;
}

bool read_container(Reader& r, const Box& parent, int depth, Mp4Track& t) {
  if (depth > kMaxDepth) return false;
  return for_each_box(r, parent.body, parent.end, [&](const Box& b) {
    if (b.type == "mdia" || b.type == "minf" || b.type == "stbl") return read_container(r, b, depth + 1, t);
    if (b.type == "hdlr") {
      unsigned char h[12];
      if (!r.read(b.body, h, 12, b.end)) return false;
      t.handler.assign(reinterpret_cast<const char*>(h + 8), 4);
    } else if (b.type == "tkhd") {
      unsigned char v;
      if (!r.read(b.body, &v, 1, b.end)) return false;
      // version, flags, times, track id, reserved, duration, reserved, layer, group, volume, reserved, matrix
      const std::uint64_t wh_at = b.body + (v == 1 ? 88 : 76);
      unsigned char wh[8];
      if (!r.read(wh_at, wh, 8, b.end)) return false;
      t.tkhd_width = be32(wh) >> 16;
      t.tkhd_height = be32(wh + 4) >> 16;
    } else if (b.type == "stsd") {
      return read_stsd(r, b, t);
    }
    return true;
  });
}

}  // namespace

std::optional<Mp4Header> read_mp4_header(int fd, std::uint64_t size) {
  Reader r(fd, size);
  Mp4Header out;
  bool have_mvhd = false;
  // Only the first movie box counts; what follows it (often the media data) is not looked at.
  std::uint64_t at = 0;
  std::optional<Box> moov;
  for (std::size_t count = 0; size - at >= 8; ++count) {
    if (count == kMaxBoxesPerLevel) return std::nullopt;
    auto top = box_at(r, at, size);
    if (!top) return std::nullopt;
    if (top->type == "moov") {
      moov = top;
      break;
    }
    at = top->end;
  }
  if (!moov) return std::nullopt;
  const bool ok = for_each_box(r, moov->body, moov->end, [&](const Box& b) {
    if (b.type == "mvhd") {
      unsigned char h[32];
      if (!r.read(b.body, h, 1, b.end)) return false;
      if (h[0] == 1) {
        if (!r.read(b.body, h, 32, b.end)) return false;
        out.timescale = be32(h + 20);
        out.duration = be64(h + 24);
      } else {
        if (!r.read(b.body, h, 20, b.end)) return false;
        out.timescale = be32(h + 12);
        out.duration = be32(h + 16);
      }
      have_mvhd = true;
    } else if (b.type == "trak") {
      if (out.tracks.size() == kMaxTracks) return false;
      Mp4Track t;
      if (!read_container(r, b, 1, t)) return false;
      out.tracks.push_back(std::move(t));
    }
    return true;
  });
  if (!ok || !have_mvhd) return std::nullopt;
  return out;
}

std::optional<Mp4Header> read_mp4_header_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Mp4Header> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    out = read_mp4_header(fd, static_cast<std::uint64_t>(st.st_size));
  ::close(fd);
  return out;
}

std::optional<std::int64_t> mp4_length_us(const Mp4Header& h) {
  if (h.timescale == 0 || h.duration > std::uint64_t(INT64_MAX) / 1000) return std::nullopt;
  return static_cast<std::int64_t>(h.duration * 1000 / h.timescale) * 1000;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> mp4_video_size(const Mp4Header& h) {
  for (const auto& t : h.tracks) {
    if (t.handler != "vide") continue;
    auto size = t.avc_size ? *t.avc_size : std::pair{t.tkhd_width, t.tkhd_height};
    if (size.first != 0 && size.second != 0) return size;
  }
  return std::nullopt;
}

}  // namespace tz::jianying
