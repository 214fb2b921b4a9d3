// The MP4 header reader over any file: it answers or gives nothing, never reads outside the file, and stops
// at its track and box caps; the container check of imported clips reads the same bytes. Input: the file's
// bytes (up to 1 MiB).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/io/video_container.hpp"
#include "services/jianying/mp4_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size > (1u << 20)) return 0;
  (void)io::is_video_container(std::span(data, std::min<std::size_t>(size, io::kVideoHeadBytes)), size);
  const std::filesystem::path file = tz::fuzz::workspace().root / "clip.mp4";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::require(fd >= 0, "scratch file");
  fuzz::require(::write(fd, data, size) == static_cast<ssize_t>(size), "scratch write");
  auto header = jianying::read_mp4_header(fd, size);
  ::close(fd);
  if (header) {
    fuzz::require(header->tracks.size() <= 64, "at most 64 tracks");
    (void)jianying::mp4_length_us(*header);
    (void)jianying::mp4_video_size(*header);
  }
  // A size larger than the file: reads past its end fail instead of answering made-up fields.
  const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  (void)jianying::read_mp4_header(again, std::uint64_t{size} + 4096);
  ::close(again);
  return 0;
}
