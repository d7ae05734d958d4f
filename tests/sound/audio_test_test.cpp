/*
 * Clicks each of the three audio buttons on its own freshly loaded bench, then compares what the
 * click left behind: the recorded sound command, the text in the box, the lamp colours and the
 * output entries. A table row joins a button's handler to its expected results, so one test body
 * serves every row.
 */
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;
using namespace colour;

struct AudioButton {
    const char* name;
    void (Pasteurizer::*click)();
    const char* command;
    const char* text;
    Indicator lamp;
};

// GoogleTest finds this by argument-dependent lookup when it prints a row; without it the struct
// would show up as raw bytes.
void PrintTo(const AudioButton& a, std::ostream* os) {
    *os << a.name;
}

class AudioTest : public ::testing::TestWithParam<AudioButton> {};

// Each button plays or stops its sound, names it in the text box, and lights its own lamp alone.
TEST_P(AudioTest, PlaysItsSoundAndLightsItsLampAlone) {
    const AudioButton& a = GetParam();
    Bench b;
    b.load();
    (b.plant.*a.click)();
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{a.command});
    EXPECT_EQ(b.window.text(Indicator::txt_midi_file), a.text);
    // All three lamps are checked, not just the row's own: for Midi, LED_MIDI must be green and
    // the other two must show the window background.
    for (Indicator lamp : {Indicator::LED_WAVE, Indicator::LED_MIDI, Indicator::LED_SILENCE}) {
        EXPECT_EQ(b.window.back(lamp), lamp == a.lamp ? green : WindowBackground) << indicatorName(lamp);
    }
    EXPECT_TRUE(b.entries("out").empty());
}

// The row's name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Buttons, AudioTest,
                         ::testing::Values(AudioButton{"AudioTest", &Pasteurizer::cmd_WAVE_Click,
                                                       "wave open-heineken.wav x1", "Testing Wave Sound",
                                                       Indicator::LED_WAVE},
                                           AudioButton{"Midi", &Pasteurizer::MIDI_Click, "midi 37MAMBO.MID",
                                                       "Testing Midi Sound", Indicator::LED_MIDI},
                                           AudioButton{"Silence", &Pasteurizer::SILENCE_Click, "stop MMCMidi",
                                                       " ", Indicator::LED_SILENCE}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace pasteurizer
