#include "shared/thread_stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace {

TEST(RunWithStack, RunsOnAnotherThreadWithTheAskedStackAndWaits) {
  std::size_t stack = 0;
  std::thread::id where;
  bool done = false;
  ASSERT_TRUE(tz::run_with_stack(tz::kContextStackBytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    where = std::this_thread::get_id();
    // Uses well over the 2 MiB some platforms give threads by default.
    volatile char big[4 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    done = big[0] + big[sizeof big - 1] == 3;
  }));
  EXPECT_TRUE(done);
  EXPECT_GE(stack, tz::kContextStackBytes);
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(RunWithStack, AnImpossibleStackSizeIsReportedAndNothingRuns) {
  bool ran = false;
  EXPECT_FALSE(tz::run_with_stack(1, [&] { ran = true; }));  // below PTHREAD_STACK_MIN
  EXPECT_FALSE(ran);
}

}  // namespace
