// Start-up, the model reset and shutdown.

#include "model/pasteurizer.h"
#include "sound/cues.h"

namespace pasteurizer {

using namespace colour;

Pasteurizer::Pasteurizer(PortDriver& driver, Indicators& window, Sound& sound, const Clock& clock)
    : m_port(driver)
    , m_image(m_port)
    , m_window(window)
    , m_sound(sound)
    , m_clock(clock) {}

bool Pasteurizer::Form_Load() {
    // Stopping first lets a repeated load begin from a stopped driver. If start() fails, the
    // method returns before it sets an address, a lamp or a model value.
    m_port.driver().stop();
    if (!m_port.driver().start()) {
        return false;
    }
    // Both addresses are set before ResetModel(), which already writes the output image to the
    // data register.
    m_image.setAddress(signal::dataRegister);
    m_s.inport = signal::statusRegister;
    m_window.setBackColor(Indicator::LED_MIDI, WindowBackground);
    m_window.setBackColor(Indicator::LED_MANUAL, black);
    m_window.setBackColor(Indicator::LED_AUTO, green);
    ResetModel();
    return true;
}

void Pasteurizer::ResetModel() {
    m_window.setText(Indicator::Text_elapse, "0");
    m_window.setBackColor(Indicator::D0, red);
    m_window.setBackColor(Indicator::LED_HI_LEVEL, white);
    m_s.state_S4 = m_s.state_S5 = m_s.state_S6 = m_s.state_S7 = 0;
    resetLinesAndLevel(signal::resetImage);
    m_sound.PlayWaveCue(cue::greeting, 1, CueForm::Long);
    // With this flag at 0, a valve found open on the next scan tick sounds its cue again.
    m_s.oneshot_valve_audio = 0;
}

// What both resets do: every D line's flag and box to 0, the whole image stored and written, an empty
// tank at 70 °F with the heater off.
void Pasteurizer::resetLinesAndLevel(std::int16_t image) {
    m_s.state_D0 = m_s.state_D1 = m_s.state_D2 = m_s.state_D3 = 0;
    m_s.state_D4 = m_s.state_D5 = m_s.state_D6 = m_s.state_D7 = 0;
    m_image.store(image);

    constexpr Indicator lines[] = {Indicator::Text_D0, Indicator::Text_D1, Indicator::Text_D2,
                                   Indicator::Text_D3, Indicator::Text_D4, Indicator::Text_D5};
    for (Indicator line : lines) {
        m_window.setBackColor(line, WindowBackground);
    }
    for (Indicator line : lines) {
        m_window.setText(line, "0");
    }

    m_s.inlet_valve = 0;
    for (m_s.i = 0; m_s.i < levelBarCount; ++m_s.i) {
        m_window.setBackColor(L(m_s.i), WindowBackground);
    }
    // The plant's parameters decide this value: a variant of a 70 °F base with a start bound of 5
    // begins between 65 and 75.
    m_s.temperature = m_physics.parameters().startTemperature;
    m_s.heater = 0;
    m_s.i_fill = 0;
    m_s.toggle = 0;
    // Drops the part steps carried between ticks: at a fill rate of 0.4, the first level step then
    // needs three filling ticks (0.4, 0.8, 1.2).
    m_physics.reset();
}

void Pasteurizer::Command1_Click() {
    ResetModel();
}

void Pasteurizer::Form_Unload() {
    // The 0 goes out before stop(), because a stopped driver such as AvrBoard refuses writes.
    m_port.vbOut(m_image.address(), 0);
    m_port.driver().stop();
    m_sound.StopSound(SoundInstance::MMCWave);
}

} // namespace pasteurizer
