/*
 * Checks how a click on D0 becomes a pulse on bit 0 of the data register and how that pulse ends.
 * The fixture loads a fresh bench for each test, which then calls clicks and Timer2Pulse ticks by
 * hand, so a pulse's length is counted in ticks, not in time. Results are read from the bytes the
 * port took, the indicators' last values and the log.
 */
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

class StartPulse : public ::testing::Test {
protected:
    void SetUp() override { b.load(); }

    void expectRest() {
        EXPECT_EQ(b.window.back(Indicator::D0), white);
        EXPECT_EQ(b.window.text(Indicator::Text_D0), "0");
        EXPECT_EQ(b.window.back(Indicator::Text_D0), WindowBackground);
    }
    void expectPulse() {
        EXPECT_EQ(b.window.back(Indicator::D0), green);
        EXPECT_EQ(b.window.text(Indicator::Text_D0), "1");
        EXPECT_EQ(b.window.back(Indicator::Text_D0), green);
    }

    Bench b;
};

TEST_F(StartPulse, AtRestEveryTickRefreshesTheImageAndPaintsTheFaceWhite) {
    EXPECT_EQ(b.window.back(Indicator::D0), red) << "the reset's face until the first tick";
    for (int n = 0; n < 3; ++n) {
        b.plant.Timer2Pulse_Timer();
    }
    expectRest();
    // Bench::load empties the log but not dataWrites, so the first 112 is the load's own write and
    // the ticks add the other three.
    EXPECT_EQ(b.port.dataWrites, (std::vector<int>{112, 112, 112, 112}));
}

TEST_F(StartPulse, AClickSetsD0UntilTheSecondTickAfterIt) {
    b.plant.D0_Click();
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave open-heineken.wav x1 long"});
    EXPECT_EQ(b.port.dataRegister(), 113);
    expectPulse();

    // Emptied so that the check below sees the tick alone, without the click's entries.
    b.log.clear();
    b.plant.Timer2Pulse_Timer();
    EXPECT_TRUE(b.log.empty()) << "the first tick only counts";

    b.plant.Timer2Pulse_Timer();
    EXPECT_EQ(b.port.dataRegister(), 112);
    expectRest();
}

TEST_F(StartPulse, ASecondClickLengthensThePulseWithoutADrop) {
    b.plant.D0_Click();
    b.plant.Timer2Pulse_Timer();
    b.plant.D0_Click();
    b.plant.Timer2Pulse_Timer();
    // The load wrote 112 and each click 113; the second click restarts the count, so the tick
    // after it writes nothing.
    EXPECT_EQ(b.port.dataWrites, (std::vector<int>{112, 113, 113}));
    b.plant.Timer2Pulse_Timer();
    EXPECT_EQ(b.port.dataWrites, (std::vector<int>{112, 113, 113, 112}));
    EXPECT_EQ(b.sound.commands.size(), 2U) << "the second greeting cuts off the first";
}

TEST_F(StartPulse, TheEndOfAPulseClearsD0Alone) {
    // These scans leave bits 4 and 8 set: 112 + 4 + 8 = 124, and the click adds 1.
    b.scan(outputs::valve, 15);
    b.scan(outputs::heater, 90);
    b.plant.D0_Click();
    ASSERT_EQ(b.port.dataRegister(), 125);
    b.plant.Timer2Pulse_Timer();
    b.plant.Timer2Pulse_Timer();
    EXPECT_EQ(b.port.dataRegister(), 124);
}

TEST_F(StartPulse, AResetDuringAPulseDropsD0AtOnceAndTheFaceStaysRedToItsEnd) {
    b.plant.D0_Click();
    b.plant.Command1_Click();
    EXPECT_EQ(b.port.dataRegister(), 112);
    EXPECT_EQ(b.window.back(Indicator::D0), red);
    b.plant.Timer2Pulse_Timer();
    EXPECT_EQ(b.window.back(Indicator::D0), red);
    b.plant.Timer2Pulse_Timer();
    expectRest();
}

} // namespace
} // namespace pasteurizer
