// What the program runs on until the real devices are wired in: the system clock, and a port with
// nothing connected.

#include "app/stand_ins.h"
#include "app/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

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
    EXPECT_LT(std::min(apart, 86400.0 - apart), 2.0);
}

TEST(UnconnectedPort, StartsTakesWritesAndReadsEveryOutputOff) {
    UnconnectedPort port;
    ASSERT_TRUE(port.start());
    EXPECT_TRUE(port.write(888, 112));
    std::uint32_t status = 0xFFFF;
    ASSERT_TRUE(port.read(889, status));
    EXPECT_EQ(status, 0x78U);
    EXPECT_EQ(signal::outputsIn(status), signal::ControllerOutputs{});
    port.stop();
}

} // namespace
} // namespace pasteurizer
