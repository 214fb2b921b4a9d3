// Runs one function on a thread of its own with a stack of a chosen size and waits for it. For work whose
// stack needs are larger than the main thread guarantees (deep recursion in generated tables or parsers).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace tz {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Returns false when the thread could not be created (nothing ran); otherwise `fn` has run to its end.
inline bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread{};
  ok = ok && pthread_create(
                 &thread, &attr,
                 +[](void* data) -> void* {
                   (*static_cast<const std::function<void()>*>(data))();
                   return nullptr;
                 },
                 const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_join(thread, nullptr);
  return ok;
}

}  // namespace tz
