#pragma once

#include "model/plant_parameters.h"

#include <cstdint>

namespace pasteurizer {

/// How far the plant moves on one scan tick, from its parameters and the faults inside it, with what it
/// carries from tick to tick: the part of a level step a slow fill or drain has made, the leak's count,
/// the level sensor's bounce and the noise's draw. With the default parameters and no fault every answer
/// is the bench's own constant, so the model steps exactly as it always has.
class PlantPhysics {
public:
    void setParameters(const PlantParameters& parameters) { m_parameters = parameters; }
    [[nodiscard]] const PlantParameters& parameters() const { return m_parameters; }
    /// The faults inside the physics, for the instructor's fault layer to set on the run's thread.
    [[nodiscard]] PlantFaults& faults() { return m_faults; }
    [[nodiscard]] const PlantFaults& faults() const { return m_faults; }

    /// A model reset: the tank empty, nothing carried over. The faults stay.
    void reset();
    /// A model step begins.
    void tick() { ++m_ticks; }

    /// Whole level steps the open inlet valve adds on this tick.
    [[nodiscard]] int fillSteps();
    /// Whole level steps the running drain pump takes on this tick (none when it is jammed).
    [[nodiscard]] int drainSteps();
    /// True on the ticks a leaking inlet valve lets a level step in while closed.
    [[nodiscard]] bool leaks();
    /// °F the heater adds on a tick.
    [[nodiscard]] double heating() const { return m_parameters.heating * m_faults.heaterFactor; }
    /// °F the chiller takes on a tick.
    [[nodiscard]] double chilling() const { return m_parameters.chilling * m_faults.chillerFactor; }
    /// The temperature after a tick with neither heater nor chiller: drifted toward the room.
    [[nodiscard]] double drifted(double temperature) const;
    /// The temperature as the sensor reads it on this tick (the model's own without noise).
    [[nodiscard]] double sensed(double temperature) const;
    /// Whether the level sensor reads off on this tick although the level is at or above its step
    /// (`above`): a chattering sensor bounces after it switches on.
    [[nodiscard]] bool bouncesOff(bool above);

private:
    PlantParameters m_parameters;
    PlantFaults m_faults;
    double m_filled = 0;           // the part of a level step filled so far
    double m_drained = 0;          // the part of a level step drained so far
    std::uint32_t m_leakCount = 0; // ticks since the leak's last step
    std::uint32_t m_bounce = 0;    // ticks since the sensor switched on, while it chatters
    bool m_above = false;          // the level was at or above the sensor's step on the last tick
    std::uint64_t m_ticks = 0;     // model steps since the start
};

/// splitmix64: a fixed mix of 64 bits, the same on every machine and standard library.
std::uint64_t splitMix64(std::uint64_t x);
/// A draw in [0, 1) from the top 53 bits of `bits`.
double unitDraw(std::uint64_t bits);

} // namespace pasteurizer
