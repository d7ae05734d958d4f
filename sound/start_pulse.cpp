// The START push-button: a pulse on D0 that the pulse timer ends on its second tick.

#include "sound/start_pulse.h"

#include "plant/signal_map.h"
#include "sound/cues.h"
#include "window/palette.h"

namespace pasteurizer {

using namespace colour;

namespace {

constexpr std::int16_t pulseTicks = 2; // pulse-timer ticks a START pulse lasts

} // namespace

void StartPulse::D0_Click() {
    pulseCount = pulseTicks;
    sound.PlayWaveCue(cue::greeting, 1, CueForm::Long);
    state_D0 = 1;
    window.setText(Indicator::Text_D0, "1");
    window.setBackColor(Indicator::Text_D0, green);
    window.setBackColor(Indicator::D0, green);
    image.set(signal::D0);
}

// At rest every tick runs the end of a pulse again, so the data register is refreshed from the image
// every 500 ms even when nothing changes.
void StartPulse::Timer2Pulse_Timer() {
    --pulseCount;
    if (pulseCount > 0) {
        return;
    }
    pulseCount = 0;
    window.setBackColor(Indicator::Text_D0, WindowBackground);
    window.setBackColor(Indicator::D0, white);
    state_D0 = 0;
    window.setText(Indicator::Text_D0, "0");
    image.clear(signal::D0);
}

} // namespace pasteurizer
