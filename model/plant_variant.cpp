// A plant per seed: values drawn within bounds from a fixed hash of the seed's text.

#include "model/plant_variant.h"

#include "model/plant_physics.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace pasteurizer {
namespace {

constexpr double highLimit = 160; // the batch's high limit, °F
constexpr double lowLimit = 45;   // the batch's low limit, °F
constexpr std::int16_t lowestSensor = 1;
constexpr std::int16_t highestSensor = 20; // one below the top of the tank

// The n-th draw in [0, 1) of a seed.
double draw(std::uint64_t seed, std::uint64_t n) {
    return unitDraw(splitMix64(seed ^ splitMix64(n)));
}

// A rate moved by up to `share` either way, rounded to a thousandth; never below a thousandth.
double varied(double rate, double share, double u) {
    const double moved = rate * (1.0 + share * (2.0 * u - 1.0));
    return std::fmax(0.001, std::round(moved * 1000.0) / 1000.0);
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
    plant.fillSteps = varied(base.fillSteps, bounds.fill, draw(hashed, 0));
    plant.drainSteps = varied(base.drainSteps, bounds.drain, draw(hashed, 1));
    plant.heating = varied(base.heating, bounds.heating, draw(hashed, 2));
    plant.chilling = varied(base.chilling, bounds.chilling, draw(hashed, 3));
    const int sensor = base.sensorLevel + wholeWithin(bounds.sensorLevel, draw(hashed, 4));
    plant.sensorLevel = static_cast<std::int16_t>(sensor < lowestSensor    ? lowestSensor
                                                  : sensor > highestSensor ? highestSensor
                                                                           : sensor);
    // The sensor goes off as far below its step as it did before the step moved, never below empty.
    const int offBelow = base.sensorOffBelow + (plant.sensorLevel - base.sensorLevel);
    plant.sensorOffBelow =
        static_cast<std::int16_t>(base.sensorOffBelow <= 1 || offBelow < 1 ? base.sensorOffBelow : offBelow);
    const double start = base.startTemperature +
                         std::round(bounds.startTemperature * (2.0 * draw(hashed, 5) - 1.0) * 10.0) / 10.0;
    plant.startTemperature = start;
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
