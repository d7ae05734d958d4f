/*
 * Checks the seconds since midnight given by SystemClock against the C library's local time, where
 * 01:02:03 counts as 3723.
 */
#include "app/system_clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

TEST(SystemClock, CountsTheSecondsSinceLocalMidnight) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const double seconds = SystemClock().secondsSinceMidnight();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 86400.0);
    // Within two seconds, also across midnight.
    const double apart = std::fabs(seconds - expected);
    // With 86399 expected and 0.5 read, apart is 86398.5 and the way round midnight 1.5.
    EXPECT_LT(std::min(apart, 86400.0 - apart), 2.0);
}

} // namespace
} // namespace pasteurizer
