#pragma once

#include <cstdint>

namespace pasteurizer {

/// The whole state of the simulated plant. Every run starts from these values; nothing is saved.
///
/// The port addresses' data-register half (`outport`) and the output image (`portD`) live in the
/// OutputImage; everything else is here. Integers are 16-bit, and their arithmetic wraps and rounds as
/// 16-bit integers do; `temperature` is a double that keeps the error of repeated 0.8 subtractions, `chiller`
/// and `timer_start` are single precision.
struct ModelState {
    // status register address and the status byte of the last scan tick
    std::int16_t inport = 0;
    std::int16_t port_S = 0;

    // line-state flags: D lines 0 or 1, S lines the masked bit of the last tick
    std::int16_t state_D0 = 0;
    std::int16_t state_D1 = 0;
    std::int16_t state_D2 = 0; // temperature limit: 1 from the high limit down to the low limit
    std::int16_t state_D3 = 0; // level sensor: 1 from the full level down to empty
    std::int16_t state_D4 = 0; // the serve request
    std::int16_t state_D5 = 0;
    std::int16_t state_D6 = 0;
    std::int16_t state_D7 = 0;
    std::int16_t state_S4 = 0; // 0 means the drain pump is on
    std::int16_t state_S5 = 0; // 0 means the inlet valve is open
    std::int16_t state_S6 = 0; // 0 means the heater is on
    std::int16_t state_S7 = 0; // 128 means the chiller is on

    // actuator flags, decoded from the status byte on every scan tick
    std::int16_t drain = 0;
    std::int16_t inlet_valve = 0;
    std::int16_t heater = 0;
    float chiller = 0.0F;

    // plant quantities
    std::int16_t i_fill = 0;  // level in steps, 0..21; also the bar the next step paints
    double temperature = 0.0; // °F

    // pasteurizing clock
    std::int16_t oneshot_elapse = 0; // 1 while it runs
    float timer_start = 0.0F;        // seconds since midnight when it last started

    // cue latches: 1 once the cue has played, 0 when re-armed
    std::int16_t oneshot_pump_audio = 0;
    std::int16_t oneshot_valve_audio = 0;
    std::int16_t oneshot_full_audio = 0;
    std::int16_t oneshot_thankYou = 0;
    std::int16_t oneshot_hot = 0;
    std::int16_t oneshot_cold = 0;
    std::int16_t oneshot_alarm_audio = 0;
    std::int16_t oneshot_freezing_audio = 0;

    // animation, counters and loop indexes
    std::int16_t toggle = 0;      // blink phase of both warning lamps
    std::int16_t i_drop = 0;      // serving drop that is lit
    std::int16_t i_drop_past = 0; // serving drop that was lit before
    std::int16_t pulseCount = 0;  // pulse-timer ticks left in the START pulse
    std::int16_t i = 0;           // level-bar loop of the resets
    std::int16_t j = 0;           // drop-clearing loop of the level phase
};

} // namespace pasteurizer
