#pragma once

#include <cstdint>

namespace pasteurizer {

/// The plant's rates and positions: what a plant file (docs/plants.md) or a seeded variant changes. The
/// defaults are the bench's own plant, to the bit: a step of the level per fill and drain tick, 1 °F per
/// heating tick, 0.8 °F per chilling tick, 70 °F at the start, the level sensor at step 15, going off
/// only when the tank is empty, and no drift toward the room. The limits that define the batch (160 °F,
/// 45 °F, boiling at 200, freezing at 30) are not the plant's: they stay.
struct PlantParameters {
    double fillSteps = 1.0;          // level steps per scan tick while the inlet valve is open
    double drainSteps = 1.0;         // level steps per scan tick while the drain pump runs
    double heating = 1;              // °F per scan tick while the heater is on
    double chilling = 0.8;           // °F per scan tick while the chiller is on
    double startTemperature = 70;    // °F at a reset, and again once the tank is drained empty
    std::int16_t sensorLevel = 15;   // the level step at which the level sensor D3 turns on
    std::int16_t sensorOffBelow = 1; // the level sensor turns off below this step (hysteresis)
    double ambientDrift = 0;         // °F per tick toward the room while neither heater nor chiller runs
    double ambientTemperature = 70;  // °F of the room

    friend bool operator==(const PlantParameters&, const PlantParameters&) = default;
};

/// What a plant file may hold (docs/plants.md), and so what a seeded variant derives: a plant outside them
/// starts boiling or freezing, or moves too slowly or too fast to be a batch.
namespace plant_limits {
inline constexpr double leastRate = 0.01;         // level steps or °F per scan tick
inline constexpr double mostLevelRate = 21;       // level steps per scan tick: the whole tank in one
inline constexpr double mostThermalRate = 50;     // °F per scan tick
inline constexpr double lowestStart = 31;         // °F: above freezing (30 °F)
inline constexpr double highestStart = 159;       // °F: below the high limit (160 °F)
inline constexpr std::int16_t lowestSensor = 1;   // the level sensor's step: above the empty tank
inline constexpr std::int16_t highestSensor = 20; // and one below the top of the tank
} // namespace plant_limits

/// The faults inside the plant's physics, as the instructor's faults set them; the defaults are a sound
/// plant.
struct PlantFaults {
    std::uint32_t leakTicks = 0; // a closed inlet valve lets one level step in every so many ticks; 0: tight
    double heaterFactor = 1.0;   // the share of its heat a weak heater gives
    double chillerFactor = 1.0;  // the share of its cooling a weak chiller gives
    bool drainJammed = false;    // the drain pump runs and moves nothing
    std::uint32_t chatterTicks = 0; // the level sensor bounces this many ticks when it switches on
    double noise = 0;               // the temperature sensor reads up to this many °F off, either way
    std::uint64_t noiseSeed = 1;    // which noise: the same seed reads the same on the same ticks

    friend bool operator==(const PlantFaults&, const PlantFaults&) = default;
};

} // namespace pasteurizer
