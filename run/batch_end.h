#pragma once

#include "model/model_state.h"

namespace pasteurizer {

/// Tells the end of a batch from the model at the end of each scan tick: the tank drained after the
/// pasteurizing clock ran. The same rule ends `--until batch` and closes a batch in the checks window.
class BatchEnd {
public:
    /// The model as a scan tick left it; true on the tick the batch ends.
    bool endsWith(const ModelState& s) {
        if (s.oneshot_elapse != 0) {
            m_clockRan = true;
            return false;
        }
        return m_clockRan && s.i_fill == 0;
    }

    /// A new batch: the clock has not run in it yet.
    void restart() { m_clockRan = false; }

private:
    bool m_clockRan = false; // the pasteurizing clock ran in this batch
};

} // namespace pasteurizer
