// SIGINT, SIGTERM and SIGHUP become one call on the event loop.

#include "app/signal_shutdown.h"

#include <QCoreApplication>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace pasteurizer {
namespace {

// Runs the event loop until the shutdown was called, a bounded number of rounds.
void deliver(const std::vector<int>& calls) {
    // Each round sleeps until an event arrives instead of spinning, and an event unrelated to the
    // signal just uses up a round.
    for (int round = 0; round < 100 && calls.empty(); ++round) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

class SignalShutdownTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalShutdownTest, CallsTheShutdownOnceOnTheEventLoop) {
    std::vector<int> calls;
    {
        SignalShutdown shutdown([&calls](int number) { calls.push_back(number); });
        ASSERT_TRUE(shutdown.installed());

        // raise() runs the handler on this thread before it returns, so an empty list right after
        // it shows that the call was put off to the event loop.
        ASSERT_EQ(std::raise(GetParam()), 0);
        EXPECT_TRUE(calls.empty()) << "not from inside the signal handler";
        deliver(calls);
        ASSERT_EQ(calls, std::vector<int>{GetParam()});

        // The object still holds the handlers here; under the default action either signal would
        // end the test process. The rounds below don't wait, since no further call is expected to
        // wake them.
        std::raise(SIGTERM);
        std::raise(SIGINT);
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(calls, std::vector<int>{GetParam()}) << "a shutdown runs once";
    }
    struct sigaction now {};
    // A null new action only queries the current one, after the closing brace above has destroyed
    // the object.
    sigaction(GetParam(), nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the earlier handler is back";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalShutdownTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGINT    ? "SIGINT"
                                                : row.param == SIGTERM ? "SIGTERM"
                                                                       : "SIGHUP");
                         });

} // namespace
} // namespace pasteurizer

int main(int argc, char** argv) {
    // Must exist before the tests run, because they process events through it.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
