/*
 * Runs a simulated plant with the valve or the pump on and compares the 22-bar level column, the
 * D3 sensor bit, the serving drops and the sound cues with values worked out by hand. Each test
 * starts from a freshly loaded bench, and its expectations depend on how many ticks came before,
 * so the scans must stay in order. Sound commands and log entries pile up in the bench; a test
 * clears them just before the ticks it wants to judge.
 */
#include "tests/support/recording_bench.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

// Expected column text with L(0) first: lit(15) is 15 '#' and 7 '.'. The count must be 0 to 22,
// since a negative length becomes a huge size_t and the string constructor throws.
std::string lit(int bars) {
    return std::string(static_cast<std::size_t>(bars), '#') +
           std::string(static_cast<std::size_t>(22 - bars), '.');
}

class LevelPhase : public ::testing::Test {
protected:
    void SetUp() override { b.load(); }

    [[nodiscard]] std::vector<std::string> cues() const { return b.sound.commands; }

    Bench b;
};

TEST_F(LevelPhase, FillingLightsOneBarPerTickAndTheSensorAtFifteen) {
    b.scan(outputs::valve);
    EXPECT_EQ(b.window.levelColumn(), lit(1));
    b.scan(outputs::valve, 13);
    EXPECT_EQ(b.window.levelColumn(), lit(14));
    // Looks at every write so far, so even a brief pulse of D3 (value 8) before the 15th tick
    // fails.
    EXPECT_TRUE(
        std::none_of(b.port.dataWrites.begin(), b.port.dataWrites.end(), [](int v) { return v & 8; }));
    // Drops the valve's opening cue, so that the chimes stand alone below.
    b.sound.commands.clear();

    b.scan(outputs::valve); // the 15th tick
    EXPECT_EQ(b.window.levelColumn(), lit(15));
    EXPECT_EQ(b.port.dataRegister(), 120);
    EXPECT_EQ(b.window.text(Indicator::Text_D3), "1");
    EXPECT_EQ(b.window.back(Indicator::Text_D3), green);
    EXPECT_EQ(b.window.back(Indicator::LED_HI_LEVEL), green);
    EXPECT_EQ(cues(), std::vector<std::string>{"wave Sounds\\clockChimes.wav x2"});

    b.scan(outputs::valve, 6);
    EXPECT_EQ(b.window.levelColumn(), lit(21));
    b.scan(outputs::valve);
    EXPECT_EQ(b.window.levelColumn(), lit(22));
    // The column is full at 22 bars, so the three entries counted below are one repaint of L(21)
    // per extra tick.
    b.log.clear();
    b.scan(outputs::valve, 3);
    EXPECT_EQ(b.entries("back L(21)").size(), 3U) << "a full tank only repaints the top bar";
    EXPECT_EQ(cues(), std::vector<std::string>{"wave Sounds\\clockChimes.wav x2"}) << "the chimes sound once";
}

TEST_F(LevelPhase, DrainingFromFifteenClearsTheSensorAndThanksOnce) {
    b.scan(outputs::valve, 15);
    // At level 15, L(0) to L(14) are lit. This tick lowers the level to 14 but darkens L(15), so
    // the column trails the level by one bar.
    b.scan(outputs::pump);
    EXPECT_EQ(b.window.levelColumn(), lit(15)) << "the first pump tick darkens a bar that is already dark";
    b.scan(outputs::pump, 13);
    EXPECT_EQ(b.port.dataRegister(), 120) << "the sensor stays on down to level 1";
    b.sound.commands.clear();

    b.scan(outputs::pump); // the 15th pump tick: level 0
    EXPECT_EQ(b.port.dataRegister(), 112);
    EXPECT_EQ(b.window.text(Indicator::Text_D3), "0");
    EXPECT_EQ(b.window.back(Indicator::Text_D3), WindowBackground);
    EXPECT_EQ(b.window.levelColumn(), lit(1)) << "L(0) is still yellow";
    EXPECT_EQ(cues(), std::vector<std::string>{"wave Sounds\\thank_you.wav x2"});

    const auto writes = b.port.dataWrites.size();
    b.scan(outputs::pump); // the 16th: darkens L(0), repeats the drained-empty step without a cue
    EXPECT_EQ(b.window.levelColumn(), lit(0));
    EXPECT_EQ(
        std::vector<int>(b.port.dataWrites.begin() + static_cast<long>(writes), b.port.dataWrites.end()),
        (std::vector<int>{112, 112}))
        << "the empty test and the drained-empty step both write";
    // Nothing was cleared since before the 15th tick, so a second thank-you would make this 2.
    EXPECT_EQ(cues().size(), 1U);
}

TEST_F(LevelPhase, ValveAndPumpTogetherAtFourteenSetTheSensor) {
    b.scan(outputs::valve, 14);
    b.sound.commands.clear();
    // Filling comes first and reaches 15, which sets D3; draining then goes back to 14 and leaves
    // the bit on, because it clears at level 0.
    b.scan(outputs::pumpAndValve);
    EXPECT_EQ(b.window.levelColumn(), lit(15)) << "filling paints L(14); draining darkens the dark L(15)";
    EXPECT_EQ(b.port.dataRegister(), 120);
    EXPECT_EQ(cues(),
              (std::vector<std::string>{"wave filling-heineken.wav x1", "wave Sounds\\clockChimes.wav x2"}));
}

TEST_F(LevelPhase, ThePumpOnAnEmptyTankThanksAtOnceAndHoldsSeventy) {
    // Twenty ticks at one degree each warm 70 to 90, so the 70 expected below must come from the
    // drained-empty step.
    b.scan(outputs::heater, 20);
    b.scan(outputs::pump);
    EXPECT_EQ(cues(),
              (std::vector<std::string>{"wave filling-heineken.wav x1", "wave Sounds\\thank_you.wav x2"}));
    EXPECT_EQ(b.window.text(Indicator::Text_TEMPERATURE), "70");
}

TEST_F(LevelPhase, ServingDropsFallOneStepPerPumpTick) {
    // The three drops from the top: '#' yellow, '.' WindowBackground, 'o' still the white they start with.
    const auto drops = [this] {
        std::string shown;
        for (int j = 0; j < dropCount; ++j) {
            // No colour means the drop was not painted yet; '?' marks an unexpected colour, so it
            // cannot match by accident.
            const auto colour = b.window.back(DROP(j));
            shown += !colour ? 'o' : *colour == yellow ? '#' : *colour == WindowBackground ? '.' : '?';
        }
        return shown;
    };
    b.plant.D4_Click();
    std::vector<std::string> falling;
    for (int n = 0; n < 4; ++n) {
        b.scan(outputs::pump);
        falling.push_back(drops());
        EXPECT_EQ(b.window.back(Indicator::SERVE_TUBE), yellow);
    }
    // The yellow moves from drop 1 to 2 to 0 and is back at 1 on the fourth tick. Drop 2 is first
    // painted on the second tick, hence the 'o'.
    EXPECT_EQ(falling, (std::vector<std::string>{".#o", "..#", "#..", ".#."}));

    b.plant.D4_Click(); // the serve request off
    b.scan(outputs::pump);
    EXPECT_EQ(b.window.back(Indicator::SERVE_TUBE), WindowBackground);
    EXPECT_EQ(drops(), "...");
    // With an empty log, a repaint in the same colour would show up too, which comparing colours
    // would miss.
    b.log.clear();
    b.scan(outputs::none);
    EXPECT_TRUE(b.entries("back DROP(1)").empty()) << "with the pump off the drops keep their colours";
}

} // namespace
} // namespace pasteurizer
