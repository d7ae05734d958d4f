// The thermal phase of the model step: heating, chilling, the temperature limit, the alarms.

#include "model/pasteurizer.h"
#include "sound/cues.h"

#include <cmath>
#include <string>

namespace pasteurizer {

using namespace colour;

namespace {

constexpr double highLimit = 160;  // D2 set, the pasteurizing clock starts
constexpr double lowLimit = 45;    // D2 cleared, the clock stops
constexpr double boiling = 200;    // boiling alarm; the temperature is held here
constexpr double boilClear = 165;  // below this the boiling lamp goes out
constexpr double freezing = 30;    // freezing alarm
constexpr double freezeHold = 32;  // where a freezing product is put back
constexpr double freezeClear = 40; // above this the freezing lamp goes out

} // namespace

void Pasteurizer::thermalPhase() {
    heat();
    highTemperatureLimit();
    chill();
    lowTemperatureLimit();
    boilingAlarm();
    freezingAlarm();
    clearAlarms();
    m_window.setText(Indicator::Text_TEMPERATURE,
                     std::to_string(static_cast<long>(std::floor(m_s.temperature))));
}

void Pasteurizer::heat() {
    if (m_s.heater == 1) {
        m_s.temperature += m_physics.heating();
        m_window.setBackColor(Indicator::LED_HEATER, red);
    }
}

// At the high limit: D2 on, the pasteurizing clock starts, the chimes sound once.
// The limits read the temperature sensor, which a noise fault makes read off.
void Pasteurizer::highTemperatureLimit() {
    if (m_physics.sensed(m_s.temperature) < highLimit) {
        m_s.oneshot_hot = 0;
        return;
    }
    m_s.state_D2 = 1;
    m_window.setText(Indicator::Text_D2, "1");
    m_window.setBackColor(Indicator::Text_D2, red);
    m_image.set(signal::D2);
    if (m_s.oneshot_elapse == 0) {
        m_s.timer_start = m_clock.secondsSinceMidnight();
        m_s.oneshot_elapse = 1;
    }
    if (m_s.oneshot_hot == 0) {
        m_sound.PlayWaveCue(cue::chimes, 2);
        m_s.oneshot_hot = 1;
    }
}

// Chilling, and the lamp dark while neither heater nor chiller runs; then the product drifts toward the
// room.
void Pasteurizer::chill() {
    if (m_s.chiller == 1.0F) {
        m_s.temperature -= m_physics.chilling();
        m_window.setBackColor(Indicator::LED_HEATER, cyan);
    }
    if (m_s.heater == 0 && m_s.chiller == 0.0F) {
        m_window.setBackColor(Indicator::LED_HEATER, WindowBackground);
        m_s.temperature = m_physics.drifted(m_s.temperature);
    }
}

// At the low limit: the pasteurizing clock stops, D2 off, the chimes sound once.
void Pasteurizer::lowTemperatureLimit() {
    if (m_physics.sensed(m_s.temperature) > lowLimit) {
        m_s.oneshot_cold = 0;
        return;
    }
    m_s.oneshot_elapse = 0;
    m_s.state_D2 = 0;
    m_window.setText(Indicator::Text_D2, "0");
    m_window.setBackColor(Indicator::Text_D2, cyan);
    m_image.clear(signal::D2);
    if (m_s.oneshot_cold == 0) {
        m_sound.PlayWaveCue(cue::chimes, 2);
        m_s.oneshot_cold = 1;
    }
}

// The two warning lamps blink on one shared phase.
void Pasteurizer::blink(Indicator lamp) {
    m_s.toggle = static_cast<std::int16_t>(m_s.toggle == 0 ? 1 : 0);
    m_window.setBackColor(lamp, m_s.toggle == 1 ? red : WindowBackground);
}

// Boiling: the alarm once, the temperature held, the lamp blinks.
void Pasteurizer::boilingAlarm() {
    if (m_s.temperature >= boiling) {
        if (m_s.oneshot_alarm_audio == 0) {
            m_sound.PlayWaveCue(cue::alarm, 1);
            m_s.oneshot_alarm_audio = 1;
        }
        m_s.temperature = boiling;
        blink(Indicator::LED_BOIL);
    }
}

// Freezing: the alarm once, the product put back just above freezing, the lamp blinks.
void Pasteurizer::freezingAlarm() {
    if (m_s.temperature <= freezing) {
        if (m_s.oneshot_freezing_audio == 0) {
            m_sound.PlayWaveCue(cue::alarm, 1);
            m_s.oneshot_freezing_audio = 1;
        }
        m_s.temperature = freezeHold;
        blink(Indicator::LED_FREEZE);
    }
}

// Well away from either limit, a lamp goes out and its alarm may sound again.
void Pasteurizer::clearAlarms() {
    if (m_s.temperature > freezeClear) {
        m_window.setBackColor(Indicator::LED_FREEZE, WindowBackground);
        m_s.oneshot_freezing_audio = 0;
    }
    if (m_s.temperature < boilClear) {
        m_window.setBackColor(Indicator::LED_BOIL, WindowBackground);
        m_s.oneshot_alarm_audio = 0;
    }
}

} // namespace pasteurizer
