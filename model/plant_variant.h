#pragma once

#include "model/plant_parameters.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pasteurizer {

/// How far a seeded variant may move each of the plant's values from the plant file's (or the bench's
/// own): the rates by a share either way, the level sensor and the start temperature by a whole amount
/// either way. The defaults move every rate by up to 30 % and the sensor by up to 2 steps.
struct VariantBounds {
    double fill = 0.3;           // share of the fill rate
    double drain = 0.3;          // share of the drain rate
    double heating = 0.3;        // share of the heating rate
    double chilling = 0.3;       // share of the chilling rate
    int sensorLevel = 2;         // level steps
    double startTemperature = 0; // °F

    friend bool operator==(const VariantBounds&, const VariantBounds&) = default;
};

/// FNV-1a, 64 bits, of a text: the same number for the same text on every machine.
std::uint64_t fnv1a64(std::string_view text);

/// The plant a seed derives from `base` within `bounds`: every value drawn uniformly within its bounds
/// from a fixed hash of the seed text (FNV-1a, then splitmix64 per value), the rates rounded to a
/// thousandth, so the same seed gives the same plant on every machine and every run.
PlantParameters deriveVariant(const PlantParameters& base, const VariantBounds& bounds,
                              std::string_view seed);

/// The plant's values in words, for standard error, the recording and the report: "fill 1 step/tick,
/// drain 1 step/tick, heating 1 °F/tick, chilling 0.8 °F/tick, start 70 °F, level sensor at step 15".
std::string describePlant(const PlantParameters& plant);

/// The scan ticks the plant needs for each phase of a batch, from its parameters: filling from empty to
/// the level sensor, heating from the start temperature to the high limit (160 °F), chilling from there
/// to the low limit (45 °F), draining from the sensor's step to empty.
struct PlantTimes {
    double fillTicks = 0;
    double heatTicks = 0;
    double chillTicks = 0;
    double drainTicks = 0;
};
/// The ticks of each phase.
PlantTimes phaseTicks(const PlantParameters& plant);

} // namespace pasteurizer
