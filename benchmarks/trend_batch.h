#pragma once

// A run on the virtual bench with its recorder and the trend window, for the trend's measurement and its
// picture: the built-in controller runs whole batches, START pressed by hand, on the run's own clock.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/recorder.h"
#include "run/run.h"
#include "window/qt/run_actions.h"
#include "window/trend/qt/trend_window.h"

#include <QApplication>

namespace pasteurizer::trend_batch {

class NoSound final : public Sound {
public:
    void PlayWaveCue(std::string_view /*file*/, int /*plays*/, CueForm /*form*/) override {}
    void PlayMidiFile(std::string_view /*file*/) override {}
    void StopSound(SoundInstance /*instance*/) override {}
};

class NoonClock final : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

/// The virtual bench, recorded, with the trend window on its recorder.
struct Rig {
    VirtualPort port;
    VirtualController controller{port};
    NoSound sound;
    NoonClock clock;
    Run run{port, sound, clock};
    Recorder recorder{run};
    qt::RunActions actions{run, &recorder, nullptr};
    qt::TrendWindow trend{recorder, actions};

    Rig() {
        run.addDisplay(recorder);
        run.addObserver(recorder);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }

    /// Presses START and runs the clock on by `step` until the batch is over and the tank drained; calls
    /// `each()` after every step. Returns false when the batch did not end within `most`.
    template <typename Each> bool runBatch(RunTime step, RunTime most, Each each) {
        run.press(Button::START);
        const RunTime until = run.now() + most;
        bool began = false;
        while (run.now() < until) {
            run.advanceTo(run.now() + step, false);
            each();
            began = began || controller.step() != BatchStep::WaitingForStart;
            if (began && controller.step() == BatchStep::WaitingForStart) {
                return true;
            }
        }
        return false;
    }
};

} // namespace pasteurizer::trend_batch
