// What the server tells the user about the network: where it listens, who connects and leaves, who is
// refused, the watchdog; and a flood told in a few lines.

#include "plant/modbus/rate_limited_log.h"
#include "tests/plant/modbus/server_fixture.h"

#include <gmock/gmock.h>
#include <regex>

namespace pasteurizer::modbus::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST_F(ModbusServer, TellsOfClientsConnectingLeavingAndRefusedAndOfTheWatchdog) {
    // Both peers use loopback addresses, so one machine can play the listed client and the refused
    // one. The manual clock makes the 500 ms pass without waiting.
    ModbusSettings settings = loopbackSettings();
    settings.allow = *parseAllowList("127.0.0.1");
    settings.watchdog = std::chrono::milliseconds(500);
    start(settings);
    const std::string peer = R"(127\.0\.0\.1:[0-9]+)";
    {
        RawClient plc(port, "127.0.0.1");
        // The watchdog message speaks of output writes, so one coil is written before the clock
        // moves 501 ms, just past the limit.
        plc.exchange(loop, *server, frame(1, {0x05, 0, 0, 0xFF, 0}));
        clock.time += std::chrono::milliseconds(501);
        EXPECT_EQ(status(), 0x78U);
    }
    // The block above has closed the client; draining here puts its "left" line in the log before
    // the stranger is refused.
    loop.drain(*server);
    RawClient stranger(port, "127.0.0.2");
    EXPECT_TRUE(stranger.await(loop, *server, 3).closed);

    // The list must match in full and in order, so an extra line fails the test too. Ports of
    // clients vary and are matched by pattern.
    EXPECT_THAT(log.lines,
                ElementsAre("listening on 127.0.0.1:" + std::to_string(port),
                            MatchesRegex(peer + " connected"),
                            "watchdog: no output write for 500 ms; the outputs read as off",
                            MatchesRegex(peer + " left"),
                            MatchesRegex(R"(refused 127\.0\.0\.2:[0-9]+: not on the --modbus-allow list)")));
}

TEST_F(ModbusServer, AFloodOfConnectionsIsToldInAFewLines) {
    start();
    // The clock stands still, so all 20 clients fall within the same second. Each closes at the
    // end of its round, and the last is noticed by the drain after the loop.
    for (int i = 0; i < 20; ++i) {
        RawClient quick(port);
        loop.drain(*server);
    }
    loop.drain(*server);
    clock.time += std::chrono::seconds(1);
    // A single round is enough: runOnce() services due timers before it polls, and that writes the
    // summaries.
    loop.runOnce(*server, 0);
    // The listening line, then three lines and one summary for each of "connected" and "left": 9
    // in all, with 17 of 20 counted in each summary.
    ASSERT_EQ(log.lines.size(), 1U + 3U + 1U + 3U + 1U) << ::testing::PrintToString(log.lines);
    EXPECT_THAT(log.lines[1], MatchesRegex(R"(127\.0\.0\.1:[0-9]+ connected)"));
    EXPECT_THAT(log.lines, ::testing::Contains("... 17 more \"connected\" lines"));
    EXPECT_THAT(log.lines, ::testing::Contains("... 17 more \"left\" lines"));
}

TEST(ModbusRateLimitedLog, LetsAFewLinesOfAKindThroughEachSecondAndCountsTheRest) {
    ManualMonotonicClock clock;
    RecordingLog sink;
    RateLimitedLog log(clock);
    log.setSink(&sink);
    for (int i = 0; i < 10; ++i) {
        log.line("connected", "c" + std::to_string(i));
    }
    log.line("refused", "r");
    EXPECT_THAT(sink.lines, ElementsAre("c0", "c1", "c2", "r")) << "other kinds have their own share";
    ASSERT_TRUE(log.nextDeadline());
    EXPECT_EQ(*log.nextDeadline(), clock.now() + std::chrono::seconds(1));

    // The limit is tested on both sides: nothing new at 999 ms, the summary of the 7 held lines at
    // exactly 1000 ms.
    clock.time += std::chrono::milliseconds(999);
    log.flush();
    EXPECT_EQ(sink.lines.size(), 4U) << "the second is not over";
    clock.time += std::chrono::milliseconds(1);
    log.flush();
    EXPECT_EQ(sink.lines.back(), "... 7 more \"connected\" lines");
    // With no lines held back there is nothing to wake up for.
    EXPECT_FALSE(log.nextDeadline());
    log.line("connected", "c10");
    EXPECT_EQ(sink.lines.back(), "c10") << "a new second";
}

} // namespace
} // namespace pasteurizer::modbus::testing
