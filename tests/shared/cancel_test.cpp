#include "shared/cancel.hpp"

#include <gtest/gtest.h>

namespace tz {
namespace {

TEST(CancelRegistryTest, UnknownKeyIsNotCancelledUntilRequested) {
  CancelRegistry reg;
  EXPECT_FALSE(reg.is_cancelled("img:1"));
  reg.request_cancel("img:1");
  EXPECT_TRUE(reg.is_cancelled("img:1"));
  EXPECT_TRUE(reg.is_cancelled("img:1"));  // stays cancelled until registered again
}

TEST(CancelRegistryTest, RegistrationReplacesAnEarlierFlag) {
  CancelRegistry reg;
  reg.request_cancel("vid:3");  // a request before the work started does not reach it
  CancelFlag first = reg.register_cancel_flag("vid:3");
  EXPECT_FALSE(first->load());
  EXPECT_FALSE(reg.is_cancelled("vid:3"));

  CancelFlag second = reg.register_cancel_flag("vid:3");
  reg.request_cancel("vid:3");
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());  // only the newest holder sees the request
  EXPECT_TRUE(reg.is_cancelled("vid:3"));

  CancelFlag third = reg.register_cancel_flag("vid:3");
  EXPECT_FALSE(reg.is_cancelled("vid:3"));
  EXPECT_FALSE(third->load());
}

TEST(CancelRegistryTest, PoisonedRegistryStopsNothing) {
  CancelRegistry reg;
  reg.poison_for_test();
  CancelFlag flag = reg.register_cancel_flag("img-batch:9");
  reg.request_cancel("img-batch:9");
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(reg.is_cancelled("img-batch:9"));
}

}  // namespace
}  // namespace tz
