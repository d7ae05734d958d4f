// The scan tick: read the controller's outputs, step the model, show the pasteurizing clock.

#include "model/pasteurizer.h"
#include "sound/cues.h"

#include <cmath>
#include <string>

namespace pasteurizer {

using namespace colour;

namespace {

constexpr float secondsPerDay = 86400.0F;

// Whole seconds on the pasteurizing clock. A clock that started before midnight and is read after it
// counts on across midnight instead of going negative.
long elapsedSeconds(float now, float start) {
    float difference = now - start;
    if (difference < 0.0F) {
        difference += secondsPerDay;
    }
    return std::lround(std::floor(difference));
}

} // namespace

void Pasteurizer::Timer1_Timer() {
    m_s.port_S = m_port.vbIn(m_s.inport);
    readChiller();
    readDrainPump();
    readInletValve();
    readHeater();
    ModelStep();
    showPasteurizingClock();
}

// Chiller (S7): the busy line, which the port inverts, so 1 means on. The line is decoded twice, once for
// each state, as two separate tests.
void Pasteurizer::readChiller() {
    m_s.state_S7 = static_cast<std::int16_t>(m_s.port_S & signal::S7.mask);
    if (m_s.state_S7 != 0) {
        m_window.setBackColor(Indicator::Text_S7, cyan);
        m_window.setText(Indicator::Text_S7, "1");
        m_s.chiller = 1.0F;
    }
    m_s.state_S7 = static_cast<std::int16_t>(m_s.port_S & signal::S7.mask);
    if (m_s.state_S7 == 0) {
        m_window.setText(Indicator::Text_S7, "0");
        m_s.chiller = 0.0F;
        m_window.setBackColor(Indicator::Text_S7, WindowBackground);
    }
}

// Drain pump (S4): 0 means on. The pump cue sounds once per run of the pump.
void Pasteurizer::readDrainPump() {
    m_s.state_S4 = static_cast<std::int16_t>(m_s.port_S & signal::S4.mask);
    if (m_s.state_S4 == 0) {
        m_window.setBackColor(Indicator::Text_S4, green);
        m_window.setText(Indicator::Text_S4, "1");
        m_s.drain = 1;
        m_window.setBackColor(Indicator::PUMP, green);
        m_window.setText(Indicator::text_PUMP, "ON");
        m_window.setBackColor(Indicator::text_PUMP, green);
        if (m_s.oneshot_pump_audio == 0) {
            m_sound.PlayWaveCue(cue::pumpStart, 1);
            m_s.oneshot_pump_audio = 1;
        }
    } else {
        m_s.drain = 0;
        m_window.setBackColor(Indicator::Text_S4, WindowBackground);
        m_window.setText(Indicator::Text_S4, "0");
        m_window.setBackColor(Indicator::PUMP, InactiveCaption);
        m_window.setText(Indicator::text_PUMP, "OFF");
        m_window.setBackColor(Indicator::text_PUMP, WindowBackground);
        m_s.oneshot_pump_audio = 0;
    }
}

// Inlet valve (S5): 0 means open. An open valve stops the pasteurizing clock.
void Pasteurizer::readInletValve() {
    m_s.state_S5 = static_cast<std::int16_t>(m_s.port_S & signal::S5.mask);
    if (m_s.state_S5 == 0) {
        m_window.setBackColor(Indicator::Text_S5, yellow);
        m_window.setText(Indicator::Text_S5, "1");
        m_s.inlet_valve = 1;
        if (m_s.oneshot_valve_audio == 0) {
            m_sound.PlayWaveCue(cue::inletOpen, 1);
            m_s.oneshot_valve_audio = 1;
        }
        m_s.oneshot_elapse = 0;
        m_window.setBackColor(Indicator::Text_VALVE, yellow);
        m_window.setText(Indicator::Text_VALVE, "Open");
        m_window.setBackColor(Indicator::VALVE, InactiveCaption);
    } else {
        m_window.setBackColor(Indicator::Text_S5, WindowBackground);
        m_window.setText(Indicator::Text_S5, "0");
        m_s.inlet_valve = 0;
        m_window.setBackColor(Indicator::Text_VALVE, WindowBackground);
        m_window.setText(Indicator::Text_VALVE, "Closed");
        m_window.setBackColor(Indicator::VALVE, red);
        m_s.oneshot_valve_audio = 0;
    }
}

// Heater (S6): 0 means on.
void Pasteurizer::readHeater() {
    m_s.state_S6 = static_cast<std::int16_t>(m_s.port_S & signal::S6.mask);
    if (m_s.state_S6 == 0) {
        m_window.setBackColor(Indicator::Text_S6, red);
        m_window.setText(Indicator::Text_S6, "1");
        m_s.heater = 1;
    } else {
        m_window.setBackColor(Indicator::Text_S6, WindowBackground);
        m_window.setText(Indicator::Text_S6, "0");
        m_s.heater = 0;
    }
}

void Pasteurizer::showPasteurizingClock() {
    if (m_s.oneshot_elapse == 1) {
        m_window.setText(Indicator::Text_elapse,
                         std::to_string(elapsedSeconds(m_clock.secondsSinceMidnight(), m_s.timer_start)));
    }
}

void Pasteurizer::ModelStep() {
    m_physics.tick();
    levelPhase();
    thermalPhase();
}

} // namespace pasteurizer
