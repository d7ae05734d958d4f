// One whole batch, tick by tick, against the program students are asked to write.

#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using namespace testing;

// The students' batch: wait for START, fill to the level sensor, heat to the temperature limit, chill
// until the limit switch drops, drain until the level sensor drops. It scans before every plant tick.
class StudentController {
public:
    enum class Step { WaitForStart, Fill, Heat, Chill, Drain, Done };

    void scan(int dataRegister) {
        const bool start = (dataRegister & 1) != 0;
        const bool limit = (dataRegister & 4) != 0;
        const bool level = (dataRegister & 8) != 0;
        switch (step) {
        case Step::WaitForStart:
            step = start ? Step::Fill : step;
            break;
        case Step::Fill:
            step = level ? Step::Heat : step;
            break;
        case Step::Heat:
            step = limit ? Step::Chill : step;
            break;
        case Step::Chill:
            step = limit ? step : Step::Drain;
            break;
        case Step::Drain:
            step = level ? step : Step::Done;
            break;
        case Step::Done:
            break;
        }
    }

    [[nodiscard]] std::uint8_t outputs() const {
        switch (step) {
        case Step::Fill:
            return outputs::valve;
        case Step::Heat:
            return outputs::heater;
        case Step::Chill:
            return outputs::chiller;
        case Step::Drain:
            return outputs::pump;
        default:
            return outputs::none;
        }
    }

    Step step = Step::WaitForStart;
};

// What happened on one scan tick of a step, counted from 1 within that step.
struct TickRecord {
    StudentController::Step step;
    int tickOfStep;
    std::vector<int> writes;
    std::vector<std::string> cues;
    std::string temperature;
};

// Runs the loaded bench with the controller until its batch is done (at most 2000 scan ticks), the pulse
// tick every 500 ms; START was pressed 40 ms before a pulse tick.
std::vector<TickRecord> runBatch(Bench& b, StudentController& controller) {
    std::vector<TickRecord> ticks;
    double msToPulseTick = 40;
    int tickOfStep = 0;
    auto lastStep = controller.step;
    while (controller.step != StudentController::Step::Done && ticks.size() < 2000) {
        controller.scan(b.port.dataRegister());
        tickOfStep = controller.step == lastStep ? tickOfStep + 1 : 1;
        lastStep = controller.step;

        const auto writesBefore = b.port.dataWrites.size();
        const auto cuesBefore = b.sound.commands.size();
        b.scan(controller.outputs());
        msToPulseTick -= 60;
        if (msToPulseTick <= 0) {
            b.plant.Timer2Pulse_Timer();
            msToPulseTick += 500;
        }
        ticks.push_back(
            {controller.step,
             tickOfStep,
             {b.port.dataWrites.begin() + static_cast<long>(writesBefore), b.port.dataWrites.end()},
             {b.sound.commands.begin() + static_cast<long>(cuesBefore), b.sound.commands.end()},
             *b.window.text(Indicator::Text_TEMPERATURE)});
    }
    return ticks;
}

// A moment of the batch: the first tick of a step whose last data write has a sensor's bit set or clear.
struct Landmark {
    const char* name;
    StudentController::Step step;
    int bit;
    bool set;
    int tickOfStep;
    const char* temperature; // shown on that tick; null: not checked
    const char* cue;
};

const TickRecord* firstTickOf(const std::vector<TickRecord>& ticks, const Landmark& landmark) {
    for (const auto& t : ticks) {
        if (t.step == landmark.step && !t.writes.empty() &&
            ((t.writes.back() & landmark.bit) != 0) == landmark.set) {
            return &t;
        }
    }
    return nullptr;
}

TEST(BatchRoad, ACompleteBatchFromStartToTheDrainedTank) {
    Bench b;
    b.load();
    StudentController controller;

    // START lands just before a pulse tick: the pulse lasts one pulse period.
    b.plant.D0_Click();
    const std::vector<std::string> startCues = b.sound.commands;
    const std::vector<TickRecord> ticks = runBatch(b, controller);
    ASSERT_EQ(controller.step, StudentController::Step::Done);

    using Step = StudentController::Step;
    const Landmark landmarks[] = {
        {"full", Step::Fill, 8, true, 15, nullptr, "wave Sounds\\clockChimes.wav x2"},
        {"hot", Step::Heat, 4, true, 90, "160", "wave Sounds\\clockChimes.wav x2"},
        {"cold", Step::Chill, 4, false, 144, "44", "wave Sounds\\clockChimes.wav x2"},
        {"empty", Step::Drain, 8, false, 15, "70", "wave Sounds\\thank_you.wav x2"},
    };
    for (const Landmark& landmark : landmarks) {
        SCOPED_TRACE(landmark.name);
        const TickRecord* tick = firstTickOf(ticks, landmark);
        if (tick == nullptr) {
            ADD_FAILURE() << "never came";
            continue;
        }
        EXPECT_EQ(tick->tickOfStep, landmark.tickOfStep);
        if (landmark.temperature != nullptr) {
            EXPECT_EQ(tick->temperature, landmark.temperature);
        }
        EXPECT_EQ(tick->cues, std::vector<std::string>{landmark.cue});
    }

    // Every cue of the batch, in order, once each.
    EXPECT_EQ(b.sound.commands,
              (std::vector<std::string>{"wave open-heineken.wav x1 long", "wave Sounds\\inletOpen.wav x1",
                                        "wave Sounds\\clockChimes.wav x2", "wave Sounds\\clockChimes.wav x2",
                                        "wave Sounds\\clockChimes.wav x2", "wave filling-heineken.wav x1",
                                        "wave Sounds\\thank_you.wav x2"}));
    EXPECT_EQ(startCues, std::vector<std::string>{"wave open-heineken.wav x1 long"});

    // The data register over the batch: the reset image, the START pulse, the level sensor, the limit switch
    // up and down, the level sensor down.
    std::vector<int> changes;
    for (int value : b.port.dataWrites) {
        if (changes.empty() || changes.back() != value) {
            changes.push_back(value);
        }
    }
    EXPECT_EQ(changes, (std::vector<int>{112, 113, 112, 120, 124, 120, 112}));

    // The pasteurizing time: last shown on the 143rd chilling tick, 143 × 60 ms after it started.
    EXPECT_EQ(b.window.text(Indicator::Text_elapse), "8");
}

} // namespace
} // namespace pasteurizer
