#include "shared/time_stamp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

namespace tz::time_stamp {
namespace {

using namespace std::chrono;

// Pins the local time zone for one test (POSIX TZ strings need no zone database).
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-01-31 15:59:59.007 UTC.
const Clock::time_point kInstant = sys_days{2024y / 1 / 31} + 15h + 59min + 59s + 7ms;

TEST(TimeStampTest, FormatsInTheLocalZone) {
  LocalZone zone("CST-8");  // UTC+8, so the date rolls over
  EXPECT_EQ(compact(kInstant), "20240131235959");
  EXPECT_EQ(compact_millis(kInstant), "20240131235959007");
  EXPECT_EQ(datetime(kInstant), "2024-01-31 23:59:59");
  EXPECT_EQ(format_local(kInstant + 1s, "%Y-%m-%d %H:%M:%S"), "2024-02-01 00:00:00");
}

TEST(TimeStampTest, FractionDirectivesAndLiteralPercent) {
  LocalZone zone("UTC0");
  const auto t = kInstant + 123456ns;
  EXPECT_EQ(format_local(t, "%S.%3f|%6f|%9f"), "59.007|007123|007123456");
  EXPECT_EQ(format_local(t, "100%% %%3f"), "100% %3f");
  EXPECT_EQ(format_local(t, ""), "");
  // Before 1970 the fraction still counts forward from the whole second.
  EXPECT_EQ(format_local(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 250ms, "%Y%m%d%H%M%S%3f"),
            "19691231235959250");
}

TEST(TimeStampTest, NowHasTheFixedWidths) {
  EXPECT_EQ(compact_now().size(), 14u);
  EXPECT_EQ(compact_millis_now().size(), 17u);
  EXPECT_EQ(datetime_now().size(), 19u);
}

}  // namespace
}  // namespace tz::time_stamp
