#pragma once

#include "model/model_state.h"

#include <cstdint>

namespace pasteurizer {

/// The scan ticks a controller has, once the tank has drained after a pasteurizing period, to act on it
/// (stop the drain pump, close up, say "batch done") before its batch ends: 10 ticks, 600 ms of run time.
inline constexpr std::uint32_t settlingTicks = 10;

/// Tells the end of a batch from the model at the end of each scan tick: the tank drained after the
/// pasteurizing clock ran, then `settling` scan ticks more for the controller to act on the empty tank.
/// The same rule, with settlingTicks, ends `--until batch`, closes a batch in the Checks window and ends
/// a graded run.
class BatchEnd {
public:
    /// Ends a batch `settling` scan ticks after the tick that drained its tank (0: on that very tick).
    explicit BatchEnd(std::uint32_t settling)
        : m_settling(settling) {}

    /// The model as a scan tick left it; true on the tick the batch ends.
    bool endsWith(const ModelState& s) {
        if (m_drained) {
            return ++m_settled >= m_settling;
        }
        if (s.oneshot_elapse != 0) {
            m_clockRan = true;
            return false;
        }
        if (!m_clockRan || s.i_fill != 0) {
            return false;
        }
        m_drained = true;
        return m_settling == 0;
    }

    /// True from the tick the tank drained on, while the batch settles.
    [[nodiscard]] bool drained() const { return m_drained; }

    /// A new batch: the clock has not run in it yet.
    void restart() {
        m_clockRan = false;
        m_drained = false;
        m_settled = 0;
    }

private:
    std::uint32_t m_settling;
    bool m_clockRan = false; // the pasteurizing clock ran in this batch
    bool m_drained = false;  // the tank drained after it: the batch settles
    std::uint32_t m_settled = 0;
};

} // namespace pasteurizer
