#pragma once

#include "plant/output_image.h"
#include "sound/sound.h"
#include "window/indicators.h"

#include <cstdint>

namespace pasteurizer {

/// The START push-button: a pulse on D0 with the greeting, which the pulse timer ends on its second tick.
/// It reaches the plant through the parts of its state it changes.
struct StartPulse {
    std::int16_t& pulseCount; // pulse-timer ticks left of the pulse
    std::int16_t& state_D0;   // the D0 line as the window shows it
    OutputImage& image;
    Indicators& window;
    Sound& sound;

    /// START: a pulse on D0 and the greeting.
    void D0_Click();
    /// The pulse timer, every 500 ms: ends a START pulse on its second tick, re-asserts rest otherwise.
    void Timer2Pulse_Timer();
};

} // namespace pasteurizer
