// Plant files: every key read, the bench's own values where one is left out, and a bad file refused with
// its name, line and reason; the plants seeded from a file stay within what a file may hold.

#include "run/plants/plant_file.h"

#include <array>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace pasteurizer {
namespace {

TEST(PlantFile, AnEmptyFileIsTheBenchsOwnPlantWithTheDefaultBounds) {
    // The second argument is a name for the messages; the text is parsed as given and no file is
    // opened.
    const auto file = parsePlantFile("# nothing changed\n", "empty.toml");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->plant, PlantParameters{});
    EXPECT_EQ(file->bounds, VariantBounds{});
}

TEST(PlantFile, ReadsEveryKey) {
    // The values differ from one another where two keys could be mixed up, such as the start
    // temperature of the plant, 65, and its bound in [variant], 4.5. Shares are given both as a
    // percentage and as a plain number, "10%" being 0.1.
    const auto file = parsePlantFile("fill_ticks_per_step = 4\n"
                                     "drain_steps_per_tick = 1.5\n"
                                     "heating_per_tick = 0.5\n"
                                     "chilling_per_tick = 1.25\n"
                                     "start_temperature = 65\n"
                                     "level_sensor_step = 12\n"
                                     "level_sensor_hysteresis = 3\n"
                                     "ambient_drift = 0.05\n"
                                     "ambient_temperature = 68\n"
                                     "[variant]\n"
                                     "fill = \"10%\"\n"
                                     "drain = 0.2\n"
                                     "heating = \"0%\"\n"
                                     "chilling = 0.5\n"
                                     "level_sensor = 3\n"
                                     "start_temperature = 4.5\n",
                                     "plant.toml");
    ASSERT_TRUE(file) << file.error().message();
    // Two values are worked out and not copied. Four ticks for a step make 1 / 4 = 0.25 steps a
    // tick, and a sensor at step 12 with a hysteresis of 3 goes off below 12 - 3 = 9.
    const PlantParameters expected{.fillSteps = 0.25,
                                   .drainSteps = 1.5,
                                   .heating = 0.5,
                                   .chilling = 1.25,
                                   .startTemperature = 65,
                                   .sensorLevel = 12,
                                   .sensorOffBelow = 9,
                                   .ambientDrift = 0.05,
                                   .ambientTemperature = 68};
    EXPECT_EQ(file->plant, expected);
    EXPECT_EQ(file->bounds, (VariantBounds{.fill = 0.1,
                                           .drain = 0.2,
                                           .heating = 0,
                                           .chilling = 0.5,
                                           .sensorLevel = 3,
                                           .startTemperature = 4.5}));
}

TEST(PlantFile, RefusesABadFileWithItsLineAndReason) {
    // Lines count from 1 and blank ones count too. The two ways to write the fill rate set one
    // value, so the second is refused and points back to the first. A value of 7.5 lies in the
    // range but is no whole step. The last case is broken TOML, and there just the name and the
    // line are compared, not the reason.
    const std::pair<const char*, const char*> cases[] = {
        {"heating_per_tick = 0\n", "bad.toml:1: \"heating_per_tick\" takes a number from 0.01 to 50"},
        {"\nchilling_per_tick = \"fast\"\n", "bad.toml:2: \"chilling_per_tick\" takes a number"},
        {"fill_steps_per_tick = 1\nfill_ticks_per_step = 2\n",
         "bad.toml:2: the fill rate is set twice (line 1)"},
        {"drain_ticks_per_step = 0.5\n", "bad.toml:1: \"drain_ticks_per_step\" takes a number from 1 to 100"},
        {"start_temperature = 170\n", "bad.toml:1: \"start_temperature\" takes a number from 31 to 159"},
        {"level_sensor_step = 21\n", "bad.toml:1: \"level_sensor_step\" takes a number from 1 to 20"},
        {"level_sensor_step = 7.5\n", "bad.toml:1: \"level_sensor_step\" takes a whole level step"},
        {"level_sensor_hysteresis = 15\n", "bad.toml:1: \"level_sensor_hysteresis\" of 15 steps puts"},
        {"ambient_drift = nan\n", "bad.toml:1: \"ambient_drift\" takes a number"},
        {"heat = 2\n", "bad.toml:1: unknown key \"heat\": the keys are fill_steps_per_tick"},
        {"variant = 3\n", "bad.toml:1: \"variant\" is a table"},
        {"[variant]\nfill = \"95%\"\n", "bad.toml:2: \"fill\" in [variant] takes a share"},
        {"[variant]\nheating = 2\n", "bad.toml:2: \"heating\" in [variant] takes a number from 0 to 0.9"},
        {"[variant]\nlevel_sensor = 1.5\n", "bad.toml:2: \"level_sensor\" in [variant] takes whole steps"},
        {"[variant]\nseed = 1\n", "bad.toml:2: unknown key \"seed\" in [variant]"},
        {"heating_per_tick = \n", "bad.toml:1: "},
    };
    for (const auto& [text, reason] : cases) {
        const auto file = parsePlantFile(text, "bad.toml");
        ASSERT_FALSE(file) << text;
        EXPECT_THAT(file.error().message(), ::testing::HasSubstr(reason)) << text;
    }
    // A file that cannot be read has no line to name, so the message gives the path and the
    // system's own reason.
    const auto missing = readPlantFile("/no/such/plant.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "/no/such/plant.toml: cannot read the plant file: No such file or directory");
}

// The plant as a plant file writes it, every value to the last bit.
std::string asPlantFile(const PlantParameters& p) {
    // Seventeen significant digits bring a double back to the same bits, so the test can compare
    // plants exactly. The rates are written as steps a tick, the way they are held, which avoids
    // the rounding of a reciprocal. The text needs about 350 bytes at the most, well within the
    // 512.
    std::array<char, 512> text{};
    std::snprintf(text.data(), text.size(),
                  "fill_steps_per_tick = %.17g\ndrain_steps_per_tick = %.17g\nheating_per_tick = %.17g\n"
                  "chilling_per_tick = %.17g\nstart_temperature = %.17g\nlevel_sensor_step = %d\n"
                  "ambient_drift = %.17g\nambient_temperature = %.17g\n",
                  p.fillSteps, p.drainSteps, p.heating, p.chilling, p.startTemperature, p.sensorLevel,
                  p.ambientDrift, p.ambientTemperature);
    std::string file = text.data();
    // The plant holds the step below which the sensor goes off, while the file takes the distance:
    // 12 and 9 are written as 3. At 1 or less the key is left out, and the parser's own value has
    // to give the same plant.
    if (p.sensorOffBelow > 1) {
        file += "level_sensor_hysteresis = " + std::to_string(p.sensorLevel - p.sensorOffBelow) + "\n";
    }
    return file;
}

// A plant file whose bounds reach past what a plant file may hold, on the way up or down, derives plants
// that a plant file could still hold: written as one, each reads back as the same plant.
TEST(PlantFile, EverySeededPlantIsOneAPlantFileCouldHold) {
    // Each case starts near a limit with bounds that cross it. A start of 150 may rise by 20 to
    // 170, past 159; a rate of 0.01 may lose 90% and fall to 0.001, under 0.01; a sensor at step 3
    // may move down by 10, below 1. The files themselves are valid; it is the derived values that
    // have to be kept in range.
    const std::pair<const char*, const char*> cases[] = {
        {"a hot start", "start_temperature = 150\n[variant]\nstart_temperature = 20\n"},
        {"a cold start", "start_temperature = 35\n[variant]\nstart_temperature = 20\n"},
        {"the slowest rates", "fill_steps_per_tick = 0.01\ndrain_steps_per_tick = 0.01\n"
                              "heating_per_tick = 0.01\nchilling_per_tick = 0.01\n[variant]\nfill = \"90%\"\n"
                              "drain = \"90%\"\nheating = \"90%\"\nchilling = \"90%\"\n"},
        {"the fastest rates", "fill_steps_per_tick = 21\ndrain_steps_per_tick = 21\nheating_per_tick = 50\n"
                              "chilling_per_tick = 50\n[variant]\nfill = \"90%\"\ndrain = \"90%\"\n"
                              "heating = \"90%\"\nchilling = \"90%\"\n"},
        {"a low sensor with a hysteresis",
         "level_sensor_step = 3\nlevel_sensor_hysteresis = 1\n[variant]\nlevel_sensor = 10\n"},
        {"a high sensor with a hysteresis",
         "level_sensor_step = 20\nlevel_sensor_hysteresis = 18\n[variant]\nlevel_sensor = 10\n"},
    };
    for (const auto& [name, text] : cases) {
        const auto file = parsePlantFile(text, "class.toml");
        ASSERT_TRUE(file) << name << ": " << file.error().message();
        int refused = 0;
        // Many seeds are tried because a single one may well land inside the limits. The seed is
        // part of each message, so a plant that fails can be derived again.
        for (int n = 0; n < 200; ++n) {
            const std::string seed = "student " + std::to_string(n);
            const PlantParameters plant = deriveVariant(file->plant, file->bounds, seed);
            const auto again = parsePlantFile(asPlantFile(plant), "derived.toml");
            if (!again) {
                // A refusal does not end the test, so several examples can be seen at once. The
                // fourth ends the seeds of this case, and the next case still runs. Plants that
                // read back differently are reported too but do not count towards that stop.
                ADD_FAILURE() << name << ", seed \"" << seed << "\": " << describePlant(plant) << ": "
                              << again.error().message();
                ++refused;
            } else {
                EXPECT_EQ(again->plant, plant) << name << ", seed \"" << seed << "\"";
            }
            if (refused > 3) {
                break; // enough to see the fault
            }
        }
    }
}

} // namespace
} // namespace pasteurizer
