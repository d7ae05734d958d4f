// A failed port access at every kind of access: the run ends with error 999 and its message, the driver
// stopped before the error is raised, and nothing reaching the port, the window or the speakers after it.

#include "plant/run_error.h"
#include "tests/support/recording_bench.h"

#include <functional>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;

struct FailureCase {
    const char* name;
    std::function<void(Bench&)> before; // brings the plant to the access that fails
    std::function<void(FakePort&)> fail;
    std::function<void(Bench&)> access;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PortFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PortFailure, EndsTheRunWith999AndNothingAfterIt) {
    const FailureCase& c = GetParam();
    Bench b;
    c.before(b);
    b.log.clear();
    b.sound.commands.clear();
    c.fail(b.port);

    try {
        c.access(b);
        FAIL() << "no error was raised";
    } catch (const RunError& error) {
        EXPECT_EQ(error.number(), 999);
        EXPECT_STREQ(error.what(), c.message);
    }
    ASSERT_FALSE(b.log.empty());
    EXPECT_EQ(b.log.back(), "stop") << "the driver stops last, with nothing after it";
    EXPECT_FALSE(b.port.running());
    EXPECT_TRUE(b.sound.commands.empty());
}

const FailureCase failureCases[] = {
    {"ResetAtStartUp", [](Bench&) {}, [](FakePort& p) { p.failWriteOf = 112; },
     [](Bench& b) { (void)b.plant.Form_Load(); }, "Error calling vbOut\r\nPort is  888\r\nValue is  112"},
    {"ResetModelButton", [](Bench& b) { b.load(); }, [](FakePort& p) { p.failWriteOf = 112; },
     [](Bench& b) { b.plant.Command1_Click(); }, "Error calling vbOut\r\nPort is  888\r\nValue is  112"},
    {"ReadInAScanTick", [](Bench& b) { b.load(); }, [](FakePort& p) { p.failReads = true; },
     [](Bench& b) { b.scan(outputs::valve); }, "Error calling vbIn\r\nPort is  889"},
    {"LevelSensorWriteInTheModelStep", [](Bench& b) { b.load(), b.scan(outputs::valve, 14); },
     [](FakePort& p) { p.failWriteOf = 120; }, [](Bench& b) { b.scan(outputs::valve); },
     "Error calling vbOut\r\nPort is  888\r\nValue is  120"},
    {"TemperatureLimitWriteInTheModelStep",
     [](Bench& b) { b.load(), b.scan(outputs::valve, 15), b.scan(outputs::heater, 89); },
     [](FakePort& p) { p.failWriteOf = 124; }, [](Bench& b) { b.scan(outputs::heater); },
     "Error calling vbOut\r\nPort is  888\r\nValue is  124"},
    {"Shutdown", [](Bench& b) { b.load(); }, [](FakePort& p) { p.failWriteOf = 0; },
     [](Bench& b) { b.plant.Form_Unload(); }, "Error calling vbOut\r\nPort is  888\r\nValue is  0"},
};

INSTANTIATE_TEST_SUITE_P(EveryAccess, PortFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The start pulse's greeting plays before its write; the failure cuts the rest of the click.
TEST(PortFailure, AFailedStartPulseWriteLeavesTheGreetingItAlreadyStarted) {
    Bench b;
    b.load();
    b.port.failWriteOf = 113;
    EXPECT_THROW(b.plant.D0_Click(), RunError);
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave open-heineken.wav x1 long"});
    EXPECT_EQ(b.log.back(), "stop");
}

} // namespace
} // namespace pasteurizer
