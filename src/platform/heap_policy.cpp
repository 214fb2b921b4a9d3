#include "platform/heap_policy.hpp"

#include <malloc.h>

namespace tz::platform {

void keep_large_buffers() {
  // 32 MiB is the largest mapping threshold the allocator accepts; the heap's top is trimmed past twice it.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace tz::platform
