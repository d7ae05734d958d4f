/*
 * Checks loading, reset and unloading of the simulated plant by comparing what it did with a list
 * of strings. The bench's log mixes driver calls, port writes, window updates and sounds, so one
 * comparison covers both content and order. resetLog builds the reset's share of that list for the
 * start-up test and for the double reset. The later reset tests drive the model by ticks through
 * scan and look at what changes at once and what waits for the next tick.
 */
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using colour::WindowBackground;

// What the model reset does, in its order, after `prefix`.
std::vector<std::string> resetLog() {
    // 112 sets bits 4, 5 and 6 of the data register and leaves D0 to D3 low.
    std::vector<std::string> log{"text Text_elapse 0", "back D0 red", "back LED_HI_LEVEL white",
                                 "out 888 112"};
    const char* lines[] = {"Text_D0", "Text_D1", "Text_D2", "Text_D3", "Text_D4", "Text_D5"};
    // Two loops because the log is compared in order: all six backgrounds come before the first
    // text.
    for (const char* line : lines) {
        log.push_back(std::string("back ") + line + " WindowBackground");
    }
    for (const char* line : lines) {
        log.push_back(std::string("text ") + line + " 0");
    }
    for (int i = 0; i < levelBarCount; ++i) {
        log.push_back("back L(" + std::to_string(i) + ") WindowBackground");
    }
    log.emplace_back("wave open-heineken.wav x1 long");
    return log;
}

TEST(StartUp, RestartsTheDriverThenResetsTheModelInOrder) {
    Bench b;
    ASSERT_TRUE(b.plant.Form_Load());

    std::vector<std::string> expected{"stop", "start", "back LED_MIDI WindowBackground",
                                      "back LED_MANUAL black", "back LED_AUTO green"};
    const auto reset = resetLog();
    expected.insert(expected.end(), reset.begin(), reset.end());
    EXPECT_EQ(b.log, expected);
    EXPECT_EQ(b.port.dataRegister(), 112);
}

TEST(StartUp, ADriverThatCannotStartGetsNoPortAccessNoSoundAndNoIndicator) {
    Bench b;
    b.port.failStart = true;
    EXPECT_FALSE(b.plant.Form_Load());
    // Comparing the whole log rules out the rest: a port write, cue or lamp after the failed start
    // would make it longer.
    EXPECT_EQ(b.log, (Log{"stop", "start"}));
}

TEST(ResetModel, TwoResetsInARowWriteAndGreetAlikeEachTime) {
    Bench b;
    b.load();
    b.plant.Command1_Click();
    b.plant.Command1_Click();
    auto twice = resetLog();
    // A second list is built because inserting a vector's own range into itself is undefined.
    const auto once = resetLog();
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(b.log, twice);
}

TEST(ResetModel, WithTheValveHeldOpenTheNextTickFillsAgainAndAnnouncesTheValve) {
    Bench b;
    b.load();
    b.scan(outputs::valve, 5);
    // Cleared before the reset, so the greeting is the first cue expected and the five earlier
    // ticks add none.
    b.sound.commands.clear();

    b.plant.Command1_Click();
    EXPECT_EQ(b.window.levelColumn(), std::string(22, '.'));

    b.scan(outputs::valve);
    EXPECT_EQ(b.window.levelColumn(), "#" + std::string(21, '.'));
    EXPECT_EQ(b.sound.commands,
              (std::vector<std::string>{"wave open-heineken.wav x1 long", "wave Sounds\\inletOpen.wav x1"}));
}

TEST(ResetModel, WithThePumpRunningThePumpCueDoesNotPlayAgain) {
    Bench b;
    b.load();
    b.scan(outputs::pump);
    b.plant.Command1_Click();
    b.sound.commands.clear();
    b.scan(outputs::pump, 3);
    for (const auto& command : b.sound.commands) {
        EXPECT_NE(command, "wave filling-heineken.wav x1");
    }
}

TEST(ResetModel, HotAndFullDropsTheSensorsAtOnceAndShowsSeventyOnTheNextTick) {
    Bench b;
    b.load();
    b.scan(outputs::valve, 15);
    // Each heater tick adds one degree: 70 + 95 = 165, past the limit that raises D2. With D3 up
    // too, the register is 112 + 4 + 8 = 124.
    b.scan(outputs::heater, 95);
    ASSERT_EQ(b.port.dataRegister(), 124); // D2 and D3 up
    ASSERT_EQ(b.window.text(Indicator::Text_TEMPERATURE), "165");

    b.plant.Command1_Click();
    EXPECT_EQ(b.port.dataRegister(), 112);
    // The reset writes no temperature text, so 165 stands until a tick redraws it.
    EXPECT_EQ(b.window.text(Indicator::Text_TEMPERATURE), "165");
    b.scan(outputs::none);
    EXPECT_EQ(b.window.text(Indicator::Text_TEMPERATURE), "70");
}

TEST(Shutdown, WritesZeroThenStopsTheDriverThenClosesTheWavePlayer) {
    Bench b;
    b.load();
    b.scan(outputs::valve, 15);
    b.plant.D0_Click();
    // 112 + 8 for the full tank's D3 + 1 from the click on D0.
    ASSERT_EQ(b.port.dataRegister(), 121);
    b.log.clear();

    b.plant.Form_Unload();
    EXPECT_EQ(b.log, (Log{"out 888 0", "stop", "stop MMCWave"}));
    EXPECT_EQ(b.port.accessesWhileStopped, 0);
}

} // namespace
} // namespace pasteurizer
