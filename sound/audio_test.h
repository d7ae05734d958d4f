#pragma once

#include "sound/sound.h"
#include "window/indicators.h"

namespace pasteurizer {

/// The audio test: "Audio Test" plays the greeting; "Midi" and "Silence" start and stop the test tune.
/// It touches only the speakers and its own lamps and caption.
struct AudioTest {
    Indicators& window;
    Sound& sound;

    /// "Audio Test": the greeting.
    void cmd_WAVE_Click();
    /// "Midi": the MIDI test tune.
    void MIDI_Click();
    /// "Silence": stops the MIDI test tune.
    void SILENCE_Click();
};

} // namespace pasteurizer
