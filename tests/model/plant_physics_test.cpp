// The plant's parameters and the faults inside its physics, as the controller sees them: the scan ticks
// until the level sensor (D3) and the temperature limit (D2) come and go.

#include "model/plant_variant.h"
#include "tests/support/recording_bench.h"

#include <array>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace pasteurizer {
namespace {

using namespace testing;

constexpr int d2 = 4;
constexpr int d3 = 8;

// Scan ticks with the controller's outputs at `status` until `done` holds on the data register; -1 when
// it did not within `most`.
int ticksUntil(Bench& b, std::uint8_t status, const std::function<bool(int data)>& done, int most = 2000) {
    for (int tick = 1; tick <= most; ++tick) {
        b.scan(status);
        if (done(b.port.dataRegister())) {
            return tick;
        }
    }
    return -1;
}

struct BatchTicks {
    int fill;
    int heat;
    int chill;
    int drain;
    friend bool operator==(const BatchTicks&, const BatchTicks&) = default;
};

std::ostream& operator<<(std::ostream& out, const BatchTicks& t) {
    return out << "fill " << t.fill << ", heat " << t.heat << ", chill " << t.chill << ", drain " << t.drain;
}

// A batch driven by the sensors: fill to D3, heat to D2, chill until D2 goes, drain until the tank is empty.
BatchTicks batchOn(Bench& b) {
    BatchTicks t{};
    t.fill = ticksUntil(b, outputs::valve, [](int data) { return (data & d3) != 0; });
    t.heat = ticksUntil(b, outputs::heater, [](int data) { return (data & d2) != 0; });
    t.chill = ticksUntil(b, outputs::chiller, [](int data) { return (data & d2) == 0; });
    t.drain = ticksUntil(b, outputs::pump, [&b](int /*data*/) { return b.plant.state().i_fill == 0; });
    return t;
}

struct ParameterCase {
    const char* name;
    std::function<void(PlantParameters&)> change;
    BatchTicks ticks;
};

TEST(PlantParameters, SetTheTicksToFillHeatChillAndDrain) {
    const ParameterCase cases[] = {
        {"the bench's own", [](PlantParameters&) {}, {15, 90, 144, 15}},
        {"half a step per fill tick", [](PlantParameters& p) { p.fillSteps = 0.5; }, {30, 90, 144, 15}},
        {"two steps per fill tick", [](PlantParameters& p) { p.fillSteps = 2; }, {8, 90, 144, 16}},
        {"a quarter step per drain tick", [](PlantParameters& p) { p.drainSteps = 0.25; }, {15, 90, 144, 60}},
        {"half a degree per heating tick", [](PlantParameters& p) { p.heating = 0.5; }, {15, 180, 144, 15}},
        {"two degrees per heating tick", [](PlantParameters& p) { p.heating = 2; }, {15, 45, 144, 15}},
        {"1.25 degrees per chilling tick", [](PlantParameters& p) { p.chilling = 1.25; }, {15, 90, 92, 15}},
        {"a start at 100 °F", [](PlantParameters& p) { p.startTemperature = 100; }, {15, 60, 144, 15}},
        {"the level sensor at step 12", [](PlantParameters& p) { p.sensorLevel = 12; }, {12, 90, 144, 12}},
    };
    for (const ParameterCase& c : cases) {
        Bench b;
        PlantParameters p;
        c.change(p);
        b.plant.physics().setParameters(p);
        b.load();
        EXPECT_EQ(batchOn(b), c.ticks) << c.name;
    }
}

TEST(PlantParameters, AHysteresisTurnsTheLevelSensorOffAboveEmpty) {
    Bench b;
    PlantParameters p;
    p.sensorOffBelow = 12; // 3 steps below the sensor's step
    b.plant.physics().setParameters(p);
    b.load();
    ASSERT_EQ(ticksUntil(b, outputs::valve, [](int data) { return (data & d3) != 0; }), 15);
    EXPECT_EQ(ticksUntil(b, outputs::pump, [](int data) { return (data & d3) == 0; }), 5)
        << "off on the tick after the level went below step 12";
    EXPECT_EQ(b.plant.state().i_fill, 10);
}

TEST(PlantParameters, AmbientDriftMovesAnIdleProductTowardTheRoom) {
    Bench b;
    PlantParameters p;
    p.ambientDrift = 0.5;
    p.ambientTemperature = 60;
    b.plant.physics().setParameters(p);
    b.load();
    b.scan(outputs::none, 4);
    EXPECT_DOUBLE_EQ(b.plant.state().temperature, 68.0);
    b.scan(outputs::none, 40);
    EXPECT_DOUBLE_EQ(b.plant.state().temperature, 60.0) << "and stays at the room's temperature";
    b.scan(outputs::heater, 2);
    EXPECT_DOUBLE_EQ(b.plant.state().temperature, 62.0) << "no drift while heating";
}

TEST(PhysicsFaults, ALeakingValveFillsWhileClosed) {
    Bench b;
    b.plant.physics().faults().leakTicks = 20;
    b.load();
    b.scan(outputs::none, 100);
    EXPECT_EQ(b.plant.state().i_fill, 5);
    EXPECT_EQ(ticksUntil(b, outputs::none, [](int data) { return (data & d3) != 0; }), 200)
        << "the level sensor comes with the valve closed";
}

TEST(PhysicsFaults, AWeakHeaterOrChillerTakesLonger) {
    Bench b;
    b.plant.physics().faults().heaterFactor = 0.5;
    b.plant.physics().faults().chillerFactor = 0.5;
    b.load();
    EXPECT_EQ(batchOn(b), (BatchTicks{15, 180, 288, 15}));
}

TEST(PhysicsFaults, ADeadHeaterNeverReachesTheLimit) {
    Bench b;
    b.plant.physics().faults().heaterFactor = 0;
    b.load();
    EXPECT_EQ(ticksUntil(
                  b, outputs::heater, [](int data) { return (data & d2) != 0; }, 500),
              -1);
    EXPECT_DOUBLE_EQ(b.plant.state().temperature, 70.0);
}

TEST(PhysicsFaults, AJammedPumpRunsAndMovesNothing) {
    Bench b;
    b.load();
    b.scan(outputs::valve, 15);
    b.plant.physics().faults().drainJammed = true;
    b.sound.commands.clear();
    b.scan(outputs::pump, 50);
    EXPECT_EQ(b.plant.state().i_fill, 15);
    EXPECT_EQ(b.port.dataRegister() & d3, d3);
    EXPECT_EQ(b.window.text(Indicator::text_PUMP), "ON") << "the pump runs";
    EXPECT_EQ(b.sound.commands, std::vector<std::string>{"wave filling-heineken.wav x1"});
}

TEST(PhysicsFaults, AChatteringSensorBouncesAfterItSwitchesOn) {
    Bench b;
    b.plant.physics().faults().chatterTicks = 6;
    b.load();
    b.scan(outputs::valve, 14);
    std::string seen;
    for (int tick = 0; tick < 9; ++tick) {
        b.scan(outputs::valve);
        seen += (b.port.dataRegister() & d3) != 0 ? '1' : '0';
    }
    EXPECT_EQ(seen, "101010111") << "on, off, on, off, on, off, then on for good";
}

TEST(PhysicsFaults, ANoisySensorMovesTheLimitByUpToItsNoise) {
    Bench b;
    b.plant.physics().faults().noise = 3;
    b.plant.physics().faults().noiseSeed = 7;
    b.load();
    b.scan(outputs::valve, 15);
    const int first = ticksUntil(b, outputs::heater, [](int data) { return (data & d2) != 0; });
    EXPECT_GE(first, 87);
    EXPECT_LE(first, 93);

    // A replay with the same seed sees the same limit on the same tick.
    Bench again;
    again.plant.physics().faults().noise = 3;
    again.plant.physics().faults().noiseSeed = 7;
    again.load();
    again.scan(outputs::valve, 15);
    EXPECT_EQ(ticksUntil(again, outputs::heater, [](int data) { return (data & d2) != 0; }), first);
}

TEST(PlantVariant, TheSameSeedGivesTheSamePlantWithinTheBounds) {
    const PlantParameters base;
    const VariantBounds bounds;
    const PlantParameters ada = deriveVariant(base, bounds, "Ada Lovelace");
    EXPECT_EQ(deriveVariant(base, bounds, "Ada Lovelace"), ada);
    EXPECT_NE(deriveVariant(base, bounds, "Alan Turing"), ada);
    // A fixed hash: these numbers are the same on every machine and every standard library.
    EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8CULL);
    int sensorsMoved = 0;
    for (int n = 0; n < 200; ++n) {
        const PlantParameters p = deriveVariant(base, bounds, "student " + std::to_string(n));
        EXPECT_GE(p.fillSteps, 0.7);
        EXPECT_LE(p.fillSteps, 1.3);
        EXPECT_GE(p.heating, 0.7);
        EXPECT_LE(p.heating, 1.3);
        EXPECT_GE(p.chilling, 0.56);
        EXPECT_LE(p.chilling, 1.04);
        EXPECT_GE(p.sensorLevel, 13);
        EXPECT_LE(p.sensorLevel, 17);
        EXPECT_EQ(p.startTemperature, 70.0);
        sensorsMoved += p.sensorLevel != 15 ? 1 : 0;
    }
    EXPECT_GT(sensorsMoved, 100) << "four of five seeds move the sensor";
}

// A variant whose values all lie within what a plant file may hold derives as it always did: the same
// seed gives the same plant, to the bit, from one version to the next. The digest is of every value of
// 600 such variants, from the bench's own plant with the default bounds, with a class's bounds, and from a
// plant with a hysteresis.
TEST(PlantVariant, AVariantWithinTheLimitsDerivesAsItAlwaysDid) {
    PlantParameters file;
    file.fillSteps = 0.25;
    file.heating = 0.5;
    file.chilling = 1.25;
    file.startTemperature = 65;
    file.sensorLevel = 12;
    file.sensorOffBelow = 9;
    const std::pair<PlantParameters, VariantBounds> cases[] = {
        {PlantParameters{}, VariantBounds{}},
        {PlantParameters{}, VariantBounds{0.4, 0.3, 0.4, 0.4, 3, 5}},
        {file, VariantBounds{0.1, 0.2, 0, 0.5, 3, 4.5}},
    };
    std::string values;
    for (const auto& [base, bounds] : cases) {
        for (int n = 0; n < 200; ++n) {
            const PlantParameters p = deriveVariant(base, bounds, "student " + std::to_string(n));
            std::array<char, 256> text{};
            std::snprintf(text.data(), text.size(), "%.17g %.17g %.17g %.17g %.17g %d %d;", p.fillSteps,
                          p.drainSteps, p.heating, p.chilling, p.startTemperature, p.sensorLevel,
                          p.sensorOffBelow);
            values += text.data();
        }
    }
    EXPECT_EQ(fnv1a64(values), 0xC51616F941CB3D7EULL) << values.substr(0, 200);
    EXPECT_EQ(describePlant(
                  deriveVariant(PlantParameters{}, VariantBounds{0.4, 0.3, 0.4, 0.4, 3, 5}, "Ada Lovelace")),
              "fill 1.267 steps/tick, drain 0.812 steps/tick, heating 0.908 °F/tick, chilling 1.014 °F/tick, "
              "start 65.8 °F, level sensor at step 13");
}

} // namespace
} // namespace pasteurizer
