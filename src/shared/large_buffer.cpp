#include "shared/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tz {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this a buffer has few pages to fault in, and a huge page would hold mostly nothing.
constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_large(std::string& s, std::size_t n) {
  s.reserve(n);
  if (n >= kLargeBytes) prefer_huge_pages(s.data(), s.capacity());
}

}  // namespace tz
