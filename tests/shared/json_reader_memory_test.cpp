// The strict JSON reader when memory runs out: the read fails with "out of memory" and the program lives on.
// Memory running out is played by this test program's own allocation function: from the first request of at
// least a chosen size on, every request fails, as it would once the address space is used up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/json_reader.hpp"

namespace {

std::atomic<std::size_t> g_fail_from{std::numeric_limits<std::size_t>::max()};
std::atomic<bool> g_exhausted{false};

void* allocate(std::size_t n) {
  if (g_exhausted.load(std::memory_order_relaxed) || n >= g_fail_from.load(std::memory_order_relaxed)) {
    g_exhausted.store(true, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tz::json {
namespace {

// From here on, memory is out as soon as `bytes` are asked for at once (0: at once).
void run_out_of_memory_from(std::size_t bytes) {
  g_fail_from.store(bytes);
  if (bytes == 0) g_exhausted.store(true);
}

void memory_back() {
  g_exhausted.store(false);
  g_fail_from.store(std::numeric_limits<std::size_t>::max());
}

// An array of a million small arrays: a tree whose freeing by the library's own destructor needs a list of
// a million entries.
std::string large_document() {
  std::string text = "[";
  for (int i = 0; i < 1'000'000; ++i) text += i ? ",[0]" : "[0]";
  return text + "]";
}

// Memory runs out while the tree is being built: the half-built tree must be freed without asking for more.
TEST(JsonReaderMemoryTest, ParsingFailsCleanlyWhenMemoryRunsOut) {
  const std::string text = large_document();
  EXPECT_EXIT(
      {
        run_out_of_memory_from(1 << 20);
        auto r = parse(text);
        const bool clean = !r && r.error() == "out of memory";
        memory_back();
        std::_Exit(clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Memory runs out while a record is read from a whole tree: the tree is dropped while memory is still out.
TEST(JsonReaderMemoryTest, ReadingARecordFailsCleanlyWhenMemoryRunsOut) {
  const std::string text = large_document();
  EXPECT_EXIT(
      {
        auto r = read_text<int>(text, [](const Value&) -> Read<int> {
          run_out_of_memory_from(0);
          throw std::bad_alloc();
        });
        const bool clean = !r && r.error() == "out of memory";
        memory_back();
        std::_Exit(clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// With memory to spare the same document reads, and an error in it is still placed at its line and column.
TEST(JsonReaderMemoryTest, TheSameDocumentReadsWithMemoryToSpare) {
  const std::string text = large_document();
  auto r = read_text<std::size_t>(text, [](const Value& v) -> Read<std::size_t> { return array_size(v); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1'000'000u);
  auto bad = read_text<std::string>("{\n  \"a\": [1,\n 2]}", [](const Value& v) -> Read<std::string> {
    ObjectReader o(v, "S", {"a"});
    std::string a = o.req<std::string>("a");
    return o.finish(std::move(a));
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: sequence, expected a string at line 3 column 3");
}

}  // namespace
}  // namespace tz::json
