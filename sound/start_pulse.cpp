// The START push-button: a pulse on D0 that the pulse timer ends on its second tick.

#include "model/pasteurizer.h"
#include "sound/cues.h"

namespace pasteurizer {

using namespace colour;

namespace {

constexpr std::int16_t pulseTicks = 2; // pulse-timer ticks a START pulse lasts

} // namespace

void Pasteurizer::D0_Click() {
    m_s.pulseCount = pulseTicks;
    m_sound.PlayWaveCue(cue::greeting, 1, CueForm::Long);
    m_s.state_D0 = 1;
    m_window.setText(Indicator::Text_D0, "1");
    m_window.setBackColor(Indicator::Text_D0, green);
    m_window.setBackColor(Indicator::D0, green);
    m_image.set(signal::D0);
}

// At rest every tick runs the end of a pulse again, so the data register is refreshed from the image
// every 500 ms even when nothing changes.
void Pasteurizer::Timer2Pulse_Timer() {
    --m_s.pulseCount;
    if (m_s.pulseCount > 0) {
        return;
    }
    m_s.pulseCount = 0;
    m_window.setBackColor(Indicator::Text_D0, WindowBackground);
    m_window.setBackColor(Indicator::D0, white);
    m_s.state_D0 = 0;
    m_window.setText(Indicator::Text_D0, "0");
    m_image.clear(signal::D0);
}

} // namespace pasteurizer
