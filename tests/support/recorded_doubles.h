#pragma once

#include "run/recorder.h"
#include "run/run.h"
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>

namespace pasteurizer::testing {

/// A run on the recording doubles (a fake port whose status the test sets, the sound and the clock)
/// with a recorder following it.
struct RecordedDoubles {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    Recorder recorder{run};

    /// Puts the recorder on the run and loads it.
    void load() {
        run.addDisplay(recorder);
        run.addObserver(recorder);
        EXPECT_EQ(run.load(), Run::LoadResult::Ready);
    }
};

} // namespace pasteurizer::testing
