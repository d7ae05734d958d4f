// The operator's buttons whose handlers live with their subsystem: the START pulse and the audio test
// in sound/, the service panels' toggles and modes in window/. Each reaches the model through the parts
// of its state it changes.

#include "model/pasteurizer.h"

namespace pasteurizer {

StartPulse Pasteurizer::startPulse() {
    return {m_s.pulseCount, m_s.state_D0, m_image, m_window, m_sound};
}

ServicePanels Pasteurizer::servicePanels() {
    return {m_s.state_D1, m_s.state_D2, m_s.state_D3, m_s.state_D4, m_s.state_D5, m_image, m_window};
}

void Pasteurizer::D0_Click() {
    startPulse().D0_Click();
}

void Pasteurizer::Timer2Pulse_Timer() {
    startPulse().Timer2Pulse_Timer();
}

void Pasteurizer::cmd_WAVE_Click() {
    audioTest().cmd_WAVE_Click();
}

void Pasteurizer::MIDI_Click() {
    audioTest().MIDI_Click();
}

void Pasteurizer::SILENCE_Click() {
    audioTest().SILENCE_Click();
}

void Pasteurizer::D1_Click() {
    servicePanels().D1_Click();
}

void Pasteurizer::D2_Click() {
    servicePanels().D2_Click();
}

void Pasteurizer::D3_Click() {
    servicePanels().D3_Click();
}

void Pasteurizer::D4_Click() {
    servicePanels().D4_Click();
}

void Pasteurizer::D5_Click() {
    servicePanels().D5_Click();
}

void Pasteurizer::cmd_AUTO_Click() {
    servicePanels().cmd_AUTO_Click();
}

void Pasteurizer::cmd_MANUAL_Click() {
    servicePanels().cmd_MANUAL_Click();
}

// "Reset Model" on the archive panel: the second reset.
void Pasteurizer::cmd_ResetModel_Click() {
    ClearModel();
}

// Like the model reset, but every controller input goes low (D4, D5 and D6 too), and the clock's display,
// the START face, the high-level lamp, the S lines' flags, the greeting and the valve cue are left alone.
void Pasteurizer::ClearModel() {
    resetLinesAndLevel(signal::clearedImage);
}

} // namespace pasteurizer
