// A plant per seed catches a controller that times the batch: graded by the shipped batch checks, the
// timing controller passes on the bench's own plant and fails on most variants, while the sensor-driven
// controller passes on every one of 200 seeds. Each batch runs as fast as it goes, ticked by hand on the
// run's own clock, as --headless --speed max does.

#include "app/silent_sound.h"
#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "model/plant_variant.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/plants/plant_file.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace pasteurizer {
namespace {

using pasteurizer::testing::testPath;

using namespace std::chrono_literals;

std::string example(const std::string& name) {
    return std::string(testPath("SOURCE_DIR")) + "/examples/" + name;
}

std::shared_ptr<const ControllerScript> script(const std::string& name) {
    auto loaded = loadControllerScript(example("controllers/" + name));
    if (!loaded) {
        ADD_FAILURE() << loaded.error().message();
        return nullptr;
    }
    return *loaded;
}

const CheckFile& batchChecks() {
    static const CheckFile checks = [] {
        auto loaded = loadCheckFile(example("checks/batch.toml"));
        EXPECT_TRUE(loaded);
        return *std::move(loaded);
    }();
    return checks;
}

// One batch of `controller` on `plant`, START at 1 s, until the batch is done (at most 60 s of run
// time): true when every check passed.
bool batchPasses(const std::shared_ptr<const ControllerScript>& controllerScript,
                 const PlantParameters& plant) {
    VirtualPort port;
    ScriptController controller(port, controllerScript);
    SilentSound sound;
    const testing::ManualClock noon;
    Run run(port, sound, noon);
    run.physics().setParameters(plant);
    Checker checker(run, batchChecks());
    run.addDisplay(checker);
    run.addObserver(checker);
    RunPlan plan(run, {1s}, RunEnd{RunEnd::Kind::Batch, 0s});
    run.addObserver(plan);
    run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
    if (run.load() != Run::LoadResult::Ready) {
        ADD_FAILURE() << "the run did not load";
        return false;
    }
    plan.advanceTo(90s);
    run.shutdown();
    checker.finish(run.now());
    return !checker.anyFailed();
}

TEST(PlantVariants, TheTimingControllerPassesOnlyOnTheBenchsOwnPlant) {
    const auto timing = script("times-the-batch.toml");
    const auto sensing = script("batch.toml");
    ASSERT_TRUE(timing && sensing);
    EXPECT_TRUE(batchPasses(timing, PlantParameters{})) << "the bench's own plant";
    EXPECT_TRUE(batchPasses(sensing, PlantParameters{}));

    const auto classFile = readPlantFile(example("plants/class.toml"));
    ASSERT_TRUE(classFile) << classFile.error().message();
    struct Bounds {
        const char* name;
        PlantParameters base;
        VariantBounds bounds;
    };
    for (const Bounds& b : {Bounds{"default bounds", PlantParameters{}, VariantBounds{}},
                            Bounds{"examples/plants/class.toml", classFile->plant, classFile->bounds}}) {
        int timingFailed = 0;
        for (int n = 0; n < 200; ++n) {
            const std::string seed = "student " + std::to_string(n);
            const PlantParameters plant = deriveVariant(b.base, b.bounds, seed);
            EXPECT_TRUE(batchPasses(sensing, plant))
                << b.name << ", seed \"" << seed << "\": " << describePlant(plant);
            timingFailed += batchPasses(timing, plant) ? 0 : 1;
        }
        RecordProperty(std::string("timing controller failed, ") + b.name, timingFailed);
        EXPECT_GE(timingFailed, 170) << b.name << ": the timing controller failed on " << timingFailed
                                     << " of 200";
    }
}

} // namespace
} // namespace pasteurizer
