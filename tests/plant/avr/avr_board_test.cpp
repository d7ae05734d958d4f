// The simulated board's serial line both ways, on firmware that echoes what it receives.
#include "plant/avr/avr_board.h"
#include "tests/support/test_paths.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace pasteurizer::avr {
namespace {

using pasteurizer::testing::testPath;

constexpr std::uint64_t tickMicroseconds = 60'000;

class AvrBoardSerial : public ::testing::Test {
protected:
    void SetUp() override {
        board.setSerialOutput([this](std::string_view line) { lines.emplace_back(line); });
        const auto boardStarted = board.start();
        ASSERT_TRUE(boardStarted) << boardStarted.error().message();
    }
    void ticks(int count) {
        for (int n = 0; n < count; ++n) {
            now += tickMicroseconds;
            board.runTo(now);
        }
    }

    AvrBoard board{AvrSettings{
        .firmware = testPath("ECHO_FIRMWARE"), .mcu = "atmega328p", .clockHz = 16'000'000, .mapFile = {}}};
    std::vector<std::string> lines;
    std::uint64_t now = 0;
};

struct SentCase {
    const char* name;
    bool beforeTheReceiverIsOn; // sent at power-on, before the firmware turns its receiver on
    std::string text;
    std::vector<std::string> back; // the lines that come back after "echo ready"
};

void PrintTo(const SentCase& sent, std::ostream* out) {
    *out << sent.name;
}

class AvrBoardSerialSends : public AvrBoardSerial, public ::testing::WithParamInterface<SentCase> {};

TEST_P(AvrBoardSerialSends, TextSentToRxComesBackWhole) {
    const SentCase& sent = GetParam();
    if (!sent.beforeTheReceiverIsOn) {
        ticks(2);
        ASSERT_EQ(lines, std::vector<std::string>{"echo ready"});
    }
    EXPECT_EQ(board.sendSerial(sent.text), sent.text.size());
    ticks(30); // 1.8 s: more than the longest text takes at 9600 baud, both ways
    std::vector<std::string> expected{"echo ready"};
    expected.insert(expected.end(), sent.back.begin(), sent.back.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(board.serialWaiting(), 0U);
}

const std::string longLine(300, 'x'); // longer than UART's FIFO, the firmware's ring and a serial line

INSTANTIATE_TEST_SUITE_P(Cases, AvrBoardSerialSends,
                         ::testing::Values(SentCase{"ALine", false, "hello\n", {"hello"}},
                                           SentCase{
                                               "TwoLinesAtOnce", false, "start\r\nstop\n", {"start", "stop"}},
                                           SentCase{"LongerThanEveryBuffer",
                                                    false,
                                                    longLine + "\n",
                                                    {longLine.substr(0, 256), longLine.substr(256)}},
                                           SentCase{"BeforeTheReceiverIsOn", true, "early\n", {"early"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(AvrBoardSerial, AFullQueueRefusesWhatDoesNotFitAndLosesNothingItTook) {
    const std::string flood(SerialQueue::capacity + 100, 'y');
    EXPECT_EQ(board.sendSerial(flood), SerialQueue::capacity);
    EXPECT_EQ(board.sendSerial("z"), 0U);
    ticks(120); // 7.2 s: 4096 bytes at 9600 baud take about 4.3 s
    std::size_t echoed = 0;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        echoed += lines[n].size();
    }
    EXPECT_EQ(echoed, SerialQueue::capacity - SerialQueue::capacity % 256);
    EXPECT_EQ(board.serialWaiting(), 0U);
}

} // namespace
} // namespace pasteurizer::avr
