// The level phase of the model step: filling, the level sensor, draining and serving.

#include "model/pasteurizer.h"
#include "sound/cues.h"

namespace pasteurizer {

using namespace colour;

namespace {

constexpr std::int16_t topLevel = 21; // the highest step; the level never leaves 0..21

} // namespace

void Pasteurizer::levelPhase() {
    fill();
    levelSensorOffWhenEmpty();
    levelSensorOnWhenFull();
    if (m_s.drain == 1) {
        drainOneStep();
        serve();
    }
    // The pasteurizing clock runs only while the level sensor or the serve request is on.
    if (m_s.state_D4 == 0 && m_s.state_D3 == 0) {
        m_s.oneshot_elapse = 0;
    }
}

// Filling: paint the bar at the current level, then raise the level by a step, as many steps as the plant
// fills on this tick. A leaking valve lets a step in now and then while it is closed.
void Pasteurizer::fill() {
    if (m_s.inlet_valve == 1) {
        m_window.setBackColor(Indicator::VALVE, InactiveCaption);
        for (int step = m_physics.fillSteps(); step > 0; --step) {
            fillOneStep();
        }
    } else if (m_physics.leaks()) {
        fillOneStep();
    }
}

void Pasteurizer::fillOneStep() {
    if (m_s.i_fill > topLevel) {
        m_s.i_fill = topLevel;
    }
    if (m_s.i_fill < 0) {
        m_s.i_fill = 0;
    }
    m_window.setBackColor(L(m_s.i_fill), yellow);
    ++m_s.i_fill;
    if (m_s.i_fill >= topLevel) {
        m_s.i_fill = topLevel;
    }
}

// Empty (or below the sensor's hysteresis): the level sensor goes off.
void Pasteurizer::levelSensorOffWhenEmpty() {
    if (m_s.i_fill < m_physics.parameters().sensorOffBelow) {
        m_s.state_D3 = 0;
        m_window.setText(Indicator::Text_D3, "0");
        m_window.setBackColor(Indicator::Text_D3, white);
        m_window.setBackColor(Indicator::LED_LO_LEVEL, white);
        m_window.setBackColor(Indicator::LED_HI_LEVEL, white);
        m_image.clear(signal::D3);
    }
}

// Full: the level sensor goes on, with the chimes once per filling. A chattering sensor reads off on
// some ticks after it first switches on.
void Pasteurizer::levelSensorOnWhenFull() {
    const bool above = m_s.i_fill >= m_physics.parameters().sensorLevel;
    if (m_physics.bouncesOff(above)) {
        m_s.state_D3 = 0;
        m_window.setText(Indicator::Text_D3, "0");
        m_window.setBackColor(Indicator::Text_D3, white);
        m_image.clear(signal::D3);
        return;
    }
    if (!above) {
        m_s.oneshot_full_audio = 0;
        return;
    }
    m_s.state_D3 = 1;
    m_window.setText(Indicator::Text_D3, "1");
    m_window.setBackColor(Indicator::Text_D3, green);
    m_window.setBackColor(Indicator::LED_HI_LEVEL, green);
    m_image.set(signal::D3);
    if (m_s.oneshot_full_audio == 0) {
        m_sound.PlayWaveCue(cue::chimes, 2);
        m_s.oneshot_full_audio = 1;
    }
    m_s.oneshot_thankYou = 0;
}

// Draining: darken the bar at the current level, then lower the level by a step, as many steps as the
// pump moves on this tick (none when it is jammed); an empty tank puts the temperature back and thanks
// the operator once.
void Pasteurizer::drainOneStep() {
    m_window.setBackColor(Indicator::PUMP, green);
    m_window.setText(Indicator::text_PUMP, "ON");
    m_window.setBackColor(Indicator::text_PUMP, green);
    m_s.oneshot_elapse = 0;
    for (int step = m_physics.drainSteps(); step > 0; --step) {
        m_window.setBackColor(L(m_s.i_fill), WindowBackground);
        --m_s.i_fill;
        if (m_s.i_fill < 0) {
            m_s.i_fill = 0;
        }
    }
    if (m_s.i_fill < 1) {
        m_s.state_D3 = 0;
        m_window.setText(Indicator::Text_D3, "0");
        m_window.setBackColor(Indicator::Text_D3, WindowBackground);
        m_window.setBackColor(Indicator::LED_LO_LEVEL, WindowBackground);
        m_image.clear(signal::D3);
        m_s.temperature = m_physics.parameters().startTemperature;
        if (m_s.oneshot_thankYou == 0) {
            m_sound.PlayWaveCue(cue::thankYou, 2);
            m_s.oneshot_thankYou = 1;
        }
    }
}

// Serving, while the pump drains: with the serve request on, one drop falls a step per tick down the
// tube; with it off, the tube and the drops go dark.
void Pasteurizer::serve() {
    if (m_s.state_D4 == 1) {
        m_window.setBackColor(Indicator::SERVE_TUBE, yellow);
        m_s.i_drop_past = m_s.i_drop;
        ++m_s.i_drop;
        if (m_s.i_drop > 2) {
            m_s.i_drop = 0;
        }
        m_window.setBackColor(DROP(m_s.i_drop), yellow);
        m_window.setBackColor(DROP(m_s.i_drop_past), WindowBackground);
    }
    if (m_s.state_D4 == 0) {
        m_window.setBackColor(Indicator::SERVE_TUBE, WindowBackground);
        for (m_s.j = 0; m_s.j < dropCount; ++m_s.j) {
            m_window.setBackColor(DROP(m_s.j), WindowBackground);
        }
    }
}

} // namespace pasteurizer
