/*
 * Checks how port access turns a driver's results into what the plant logic sees. Failing reads
 * and writes run against a fake port whose log shows that the driver was stopped, and the raised
 * error is caught and compared with the exact text. A second, hand-made driver returns chosen raw
 * readings to show that the low byte alone gets through. The last test follows a successful write
 * to its port number and value.
 */
#include "plant/include_dll.h"
#include "plant/run_error.h"
#include "tests/support/recording_bench.h"

#include <functional>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using testing::FakePort;
using testing::Log;

// Returns a copy of the error so that a test can check its number and text together. When nothing
// is thrown it records a failure and returns number 0, which the caller's check for 999 then also
// rejects.
RunError errorOf(const std::function<void()>& access) {
    try {
        access();
    } catch (const RunError& error) {
        return error;
    }
    ADD_FAILURE() << "no error was raised";
    return RunError(0, "");
}

struct FailedAccess {
    const char* name;
    std::function<void(Include_dll&)> access;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const FailedAccess& c, std::ostream* os) {
    *os << c.name;
}

class FailedPortAccess : public ::testing::TestWithParam<FailedAccess> {};

// A failed access stops the driver first and then raises 999 with the operation, port and value.
TEST_P(FailedPortAccess, StopsTheDriverThenRaises999WithItsMessage) {
    Log log;
    FakePort port(log);
    port.failReads = true;
    port.failWrites = true;
    // Starting must come first: the later check that the port no longer runs would prove nothing
    // on a port that was never started.
    ASSERT_TRUE(port.start());
    Include_dll io(port);

    const RunError error = errorOf([&] { GetParam().access(io); });

    EXPECT_EQ(error.number(), 999);
    EXPECT_STREQ(error.what(), GetParam().message);
    EXPECT_EQ(log.back(), "stop");
    EXPECT_FALSE(port.running());
}

// A number that isn't negative carries a leading space where the minus sign would stand, so 889
// gives two spaces after "is" and -1 gives one. The row names become test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Messages, FailedPortAccess,
    ::testing::Values(FailedAccess{"ReadOfTheStatusRegister", [](Include_dll& io) { io.vbIn(889); },
                                   "Error calling vbIn\r\nPort is  889"},
                      FailedAccess{"WriteOfTheResetImage", [](Include_dll& io) { io.vbOut(888, 112); },
                                   "Error calling vbOut\r\nPort is  888\r\nValue is  112"},
                      FailedAccess{"NegativeNumbersTakeTheSignPosition", [](Include_dll& io) { io.vbIn(-1); },
                                   "Error calling vbIn\r\nPort is -1"},
                      FailedAccess{"NegativeValue", [](Include_dll& io) { io.vbOut(0, -144); },
                                   "Error calling vbOut\r\nPort is  0\r\nValue is -144"}),
    [](const auto& row) { return std::string(row.param.name); });

// A driver that leaves bits set above the byte it read.
class NoisyDriver : public PortDriver {
public:
    Expected<void> start() override { return {}; }
    void stop() override {}
    bool read(std::uint16_t, std::uint32_t& value) override {
        value = reading;
        return true;
    }
    bool write(std::uint16_t, std::uint32_t) override { return true; }
    std::uint32_t reading = 0;
};

TEST(PortAccess, ReadGivesTheByteOnTheRegister) {
    // What the driver hands back, and the status byte the logic must see.
    const struct {
        std::uint32_t reading;
        std::int16_t byte;
    } cases[] = {{0x00U, 0}, {0x78U, 120}, {0xFFU, 255}, {0xFFFFFF8FU, 143}, {0x00012300U, 0}};
    // 0xFFFFFF8F must come out as 0x8F, 143, and 0x00012300 as 0, since its low byte is empty.
    // 0xFF must stay 255 and not turn into -1 through a signed byte.
    NoisyDriver driver;
    Include_dll io(driver);
    for (const auto& c : cases) {
        driver.reading = c.reading;
        EXPECT_EQ(io.vbIn(889), c.byte) << std::hex << c.reading;
    }
}

TEST(PortAccess, WritesTheValueToTheNamedPort) {
    Log log;
    FakePort port(log);
    ASSERT_TRUE(port.start());
    Include_dll io(port);
    io.vbOut(888, 124);
    EXPECT_EQ(port.dataWrites, std::vector<int>{124});
    EXPECT_EQ(log.back(), "out 888 124");
}

} // namespace
} // namespace pasteurizer
