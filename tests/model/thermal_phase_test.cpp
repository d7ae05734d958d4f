/*
 * Follows the temperature through heating, boiling, chilling, freezing, draining and reset, tick
 * by tick. The fixture gives each test a full tank at 70 degrees and an empty sound list. A heater
 * tick adds 1 degree and a chiller tick takes 0.8, so tick counts convert to temperatures: 90
 * heater ticks reach 160. The display cuts the fraction, so a shown value can stand for almost a
 * degree more. Lamps and the D2 switch carry state from tick to tick, so the order of the scans
 * matters.
 */
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

class ThermalPhase : public ::testing::Test {
protected:
    void SetUp() override {
        b.load();
        b.scan(outputs::valve, 15); // a full tank keeps the pasteurizing clock's level condition
        // Filling plays the valve cue, which would otherwise head the lists the tests expect.
        b.sound.commands.clear();
    }

    [[nodiscard]] std::string shown() const { return *b.window.text(Indicator::Text_TEMPERATURE); }
    // D2 is bit 2 of the data register, worth 4: up in 124, down in 112.
    [[nodiscard]] bool d2() const { return (b.port.dataRegister() & 4) != 0; }

    Bench b;
};

TEST_F(ThermalPhase, HeatingFromSeventyReachesTheHighLimitOnTheNinetiethTick) {
    b.scan(outputs::heater, 89);
    EXPECT_EQ(shown(), "159");
    EXPECT_FALSE(d2());
    EXPECT_TRUE(b.sound.commands.empty());

    b.scan(outputs::heater);
    EXPECT_EQ(shown(), "160");
    EXPECT_TRUE(d2());
    EXPECT_EQ(b.window.text(Indicator::Text_D2), "1");
    EXPECT_EQ(b.window.back(Indicator::Text_D2), red);
    EXPECT_EQ(b.window.back(Indicator::LED_HEATER), red);
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "0") << "the clock starts";
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave Sounds\\clockChimes.wav x2"});
}

TEST_F(ThermalPhase, BoilingAtTwoHundredAlarmsOnceAndBlinks) {
    b.scan(outputs::heater, 129);
    // Reaching 160 on the way played the chimes; cleared here, so the alarm stands alone.
    b.sound.commands.clear();
    b.scan(outputs::heater);
    EXPECT_EQ(shown(), "200");
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave Sounds\\alarm.wav x1"});

    // The first entry is the lamp on the tick that reached 200; the three heater ticks and the
    // idle one then each flip it.
    std::vector<Colour> lamp{*b.window.back(Indicator::LED_BOIL)};
    for (int n = 0; n < 3; ++n) {
        b.scan(outputs::heater);
        lamp.push_back(*b.window.back(Indicator::LED_BOIL));
    }
    b.scan(outputs::none);
    lamp.push_back(*b.window.back(Indicator::LED_BOIL));
    EXPECT_EQ(lamp, (std::vector<Colour>{red, WindowBackground, red, WindowBackground, red}))
        << "held at 200 it blinks with the heater on or off";
    EXPECT_EQ(shown(), "200");
    EXPECT_EQ(b.sound.commands.size(), 1U);

    // Chilling from the clamp: 199.2 ends the blinking, the 44th tick (about 164.8) puts the lamp out.
    b.scan(outputs::chiller);
    // One more blink would have turned the lamp off here. It stays red at 199.2 and still at
    // 165.6, 43 chilling ticks down.
    EXPECT_EQ(b.window.back(Indicator::LED_BOIL), red);
    b.scan(outputs::chiller, 42);
    EXPECT_EQ(b.window.back(Indicator::LED_BOIL), red);
    b.scan(outputs::chiller);
    EXPECT_EQ(b.window.back(Indicator::LED_BOIL), WindowBackground);
}

TEST_F(ThermalPhase, ChillingFromTheHighLimitShowsTheRoundingOfRepeatedSubtraction) {
    b.scan(outputs::heater, 90);
    auto writes = b.port.dataWrites.size();
    b.scan(outputs::chiller);
    EXPECT_EQ(b.port.dataWrites.size() - writes, 2U) << "the tick that starts at 160 still writes D2";
    std::vector<std::string> display{shown()};
    writes = b.port.dataWrites.size();
    for (int n = 0; n < 6; ++n) {
        b.scan(outputs::chiller);
        display.push_back(shown());
    }
    EXPECT_EQ(b.port.dataWrites.size() - writes, 6U) << "below 160 only the level sensor writes";
    // 159.2 shows 159 and 158.4 shows 158. The fifth tick would be exactly 156, but subtracting
    // 0.8 again and again lands a hair below, so 155 shows twice.
    EXPECT_EQ(display, (std::vector<std::string>{"159", "158", "157", "156", "155", "155", "154"}));
    EXPECT_EQ(b.window.back(Indicator::LED_HEATER), cyan);

    b.sound.commands.clear();
    // Seven chilling ticks are done; 136 more make 143, and 160 − 143 × 0.8 = 45.6.
    b.scan(outputs::chiller, 136);
    EXPECT_TRUE(d2()) << "143 ticks: still above 45";
    b.scan(outputs::chiller); // the 144th chilling tick, about 44.8
    EXPECT_EQ(shown(), "44");
    EXPECT_FALSE(d2());
    EXPECT_EQ(b.window.text(Indicator::Text_D2), "0");
    EXPECT_EQ(b.window.back(Indicator::Text_D2), cyan);
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave Sounds\\clockChimes.wav x2"});

    // Further down: 19 more ticks reach 29.6, which alarms once and is put back to 32.
    b.scan(outputs::chiller, 18);
    // After 162 chilling ticks, 160 − 129.6 = 30.4, the last value before the freezing tick.
    EXPECT_EQ(shown(), "30");
    b.sound.commands.clear();
    std::vector<std::string> freezing;
    std::vector<Colour> lamp;
    for (int n = 0; n < 6; ++n) {
        b.scan(outputs::chiller);
        freezing.push_back(shown());
        lamp.push_back(*b.window.back(Indicator::LED_FREEZE));
    }
    // A cycle of three: 29.6 is put back to 32, then come 31.2 and 30.4, and the next tick reaches
    // 29.6 again.
    EXPECT_EQ(freezing, (std::vector<std::string>{"32", "31", "30", "32", "31", "30"}));
    // The lamp flips just on the ticks that put the temperature back to 32, so it keeps each
    // colour for three ticks.
    EXPECT_EQ(lamp,
              (std::vector<Colour>{red, red, red, WindowBackground, WindowBackground, WindowBackground}));
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave Sounds\\alarm.wav x1"});
}

TEST_F(ThermalPhase, HeaterAndChillerTogetherGainAFifthOfADegreeAndShowCyan) {
    b.scan(outputs::heaterAndChiller, 10);
    EXPECT_EQ(shown(), "72"); // 70 + 10 × (1 − 0.8), a hair above 72
    // With both on the chiller's colour wins, although the temperature rises.
    EXPECT_EQ(b.window.back(Indicator::LED_HEATER), cyan);
    b.scan(outputs::none);
    EXPECT_EQ(b.window.back(Indicator::LED_HEATER), WindowBackground);
}

TEST_F(ThermalPhase, ATankDrainedHotIsBackAtSeventyWithTheLimitSwitchUntouched) {
    b.scan(outputs::heater, 130); // boiling
    // The heater and chiller are off, so the fall from 200 to 70 comes from draining, not from
    // cooling by steps.
    b.scan(outputs::pump, 15);
    EXPECT_EQ(shown(), "70");
    EXPECT_EQ(b.window.back(Indicator::LED_BOIL), WindowBackground);
    EXPECT_TRUE(d2()) << "70 °F fires neither limit";
}

TEST_F(ThermalPhase, AfterAResetTheNextTickPutsBothWarningLampsOut) {
    // Tick 130 lights the lamp, 131 turns it off and 132 lights it again, so the reset comes while
    // it is lit.
    b.scan(outputs::heater, 131);
    ASSERT_EQ(b.window.back(Indicator::LED_BOIL), WindowBackground);
    b.scan(outputs::heater);
    ASSERT_EQ(b.window.back(Indicator::LED_BOIL), red);
    b.plant.Command1_Click();
    b.scan(outputs::none);
    EXPECT_EQ(b.window.back(Indicator::LED_BOIL), WindowBackground);
    EXPECT_EQ(b.window.back(Indicator::LED_FREEZE), WindowBackground);
    b.sound.commands.clear();
    // From 70 again, 130 ticks reach 200, though no valve tick has refilled the tank since the
    // reset. Checking the last command alone leaves room for other cues on the way up.
    b.scan(outputs::heater, 130);
    EXPECT_EQ(b.sound.commands.back(), "wave Sounds\\alarm.wav x1") << "the reset re-armed the alarm";
}

} // namespace
} // namespace pasteurizer
