// A plant per seed: values drawn within bounds from a fixed hash of the seed's text.

#include "model/plant_variant.h"

#include "model/plant_physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pasteurizer {
namespace {

constexpr double highLimit = 160; // the batch's high limit, °F
constexpr double lowLimit = 45;   // the batch's low limit, °F

// The n-th draw in [0, 1) of a seed.
double draw(std::uint64_t seed, std::uint64_t n) {
    return unitDraw(splitMix64(seed ^ splitMix64(n)));
}

// A rate moved by up to `share` either way, rounded to a thousandth, and kept within what a plant file may
// hold, up to `most`.
double varied(double rate, double share, double u, double most) {
    const double moved = rate * (1.0 + share * (2.0 * u - 1.0));
    return std::clamp(std::round(moved * 1000.0) / 1000.0, plant_limits::leastRate, most);
}

// A whole number from -bound to +bound, each as likely.
int wholeWithin(int bound, double u) {
    return static_cast<int>(std::floor(u * (2.0 * bound + 1.0))) - bound;
}

std::string number(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", value);
    return text.data();
}

} // namespace

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

PlantParameters deriveVariant(const PlantParameters& base, const VariantBounds& bounds,
                              std::string_view seed) {
    const std::uint64_t hashed = fnv1a64(seed);
    PlantParameters plant = base;
    // Each value stays within what a plant file may hold: a bound that reaches past a limit stops there,
    // and a value the bound keeps within it is drawn as it always was.
    plant.fillSteps = varied(base.fillSteps, bounds.fill, draw(hashed, 0), plant_limits::mostLevelRate);
    plant.drainSteps = varied(base.drainSteps, bounds.drain, draw(hashed, 1), plant_limits::mostLevelRate);
    plant.heating = varied(base.heating, bounds.heating, draw(hashed, 2), plant_limits::mostThermalRate);
    plant.chilling = varied(base.chilling, bounds.chilling, draw(hashed, 3), plant_limits::mostThermalRate);
    const int sensor = base.sensorLevel + wholeWithin(bounds.sensorLevel, draw(hashed, 4));
    plant.sensorLevel = static_cast<std::int16_t>(
        std::clamp<int>(sensor, plant_limits::lowestSensor, plant_limits::highestSensor));
    // The sensor goes off as far below its step as it did before the step moved, never below empty and
    // never above its step.
    const int offBelow = base.sensorOffBelow + (plant.sensorLevel - base.sensorLevel);
    const int kept = base.sensorOffBelow <= 1 || offBelow < 1 ? base.sensorOffBelow : offBelow;
    plant.sensorOffBelow = static_cast<std::int16_t>(std::clamp<int>(kept, 1, plant.sensorLevel));
    // A start that would boil or freeze the product before the batch begins starts at the limit instead.
    const double start = base.startTemperature +
                         std::round(bounds.startTemperature * (2.0 * draw(hashed, 5) - 1.0) * 10.0) / 10.0;
    plant.startTemperature = std::clamp(start, plant_limits::lowestStart, plant_limits::highestStart);
    return plant;
}

std::string describePlant(const PlantParameters& plant) {
    std::string text = "fill " + number(plant.fillSteps) + " steps/tick, drain " + number(plant.drainSteps) +
                       " steps/tick, heating " + number(plant.heating) + " °F/tick, chilling " +
                       number(plant.chilling) + " °F/tick, start " + number(plant.startTemperature) +
                       " °F, level sensor at step " + std::to_string(plant.sensorLevel);
    if (plant.sensorOffBelow > 1) {
        text += " (off below step " + std::to_string(plant.sensorOffBelow) + ")";
    }
    if (plant.ambientDrift > 0) {
        text += ", drift " + number(plant.ambientDrift) + " °F/tick toward " +
                number(plant.ambientTemperature) + " °F";
    }
    return text;
}

PlantTimes phaseTicks(const PlantParameters& plant) {
    PlantTimes times;
    times.fillTicks = std::ceil(plant.sensorLevel / plant.fillSteps);
    times.heatTicks = std::ceil(std::fmax(0.0, highLimit - plant.startTemperature) / plant.heating);
    times.chillTicks = std::ceil((highLimit - lowLimit) / plant.chilling);
    times.drainTicks = std::ceil(plant.sensorLevel / plant.drainSteps);
    return times;
}

} // namespace pasteurizer
