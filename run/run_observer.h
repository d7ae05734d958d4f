#pragma once

#include "run/run_time.h"

#include <cstdint>
#include <string_view>

namespace pasteurizer {

/// What an operator can press: the buttons of the main window and of its service panels.
enum class Button : std::uint8_t {
    START,      // D0
    ResetModel, // Command1, "Reset Model"
    AudioTest,  // cmd_WAVE, "Audio Test"
    D1,         // the service panel's toggles
    D2,
    D3,
    D4,
    D5,
    ArchiveReset, // cmd_ResetModel, the second reset
    AUTO,         // cmd_AUTO
    MANUAL,       // cmd_MANUAL
    MIDI,
    SILENCE,
};

/// Someone who follows a run as it goes: the recorder, the checks, a window's title. Every call comes
/// on the run's thread, in the order things happen; each has a default that does nothing.
///
/// Calls on the tick path (tickBegins to tickEnds, the port and the cues) must be cheap and must not
/// allocate: they run inside every scan tick.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    /// The start-up ran and the timers start: the run's clock stands at 0.
    virtual void started() {}
    /// A timer's tick (or an operator's press, with `Timer` of the scan) is about to run at `time`; `scan`
    /// is the number of the last scan tick, counted from 1, and of this one for a scan tick.
    virtual void tickBegins(Timer /*timer*/, RunTime /*time*/, std::uint32_t /*scan*/) {}
    /// The tick that began last has run to its end.
    virtual void tickEnds(Timer /*timer*/) {}
    /// The status register was read: the controller's outputs as the plant saw them.
    virtual void statusRead(std::uint8_t /*status*/) {}
    /// A byte was written to the data register: the controller's inputs.
    virtual void dataWritten(std::uint8_t /*data*/) {}
    /// A sound cue or the MIDI tune started.
    virtual void cueStarted(std::string_view /*file*/) {}
    /// The port's serial line brought a whole line of text (a simulated board's UART), at `time`; the line
    /// end is not in `line`, and a line longer than the port's buffer comes in pieces. `line` lasts only
    /// for the call.
    virtual void serialLine(RunTime /*time*/, std::string_view /*line*/) {}
    /// The port tells something the controller did that the bench does not wire (a simulated board's
    /// firmware driving pins no part is wired to), once for each kind, at `time`. `note` lasts only for
    /// the call.
    virtual void portNote(RunTime /*time*/, std::string_view /*note*/) {}
    /// The operator pressed a button, at `time`.
    virtual void pressed(Button /*button*/, RunTime /*time*/) {}
    /// The run was paused (true) or goes on (false), at `time`.
    virtual void pausedChanged(bool /*paused*/, RunTime /*time*/) {}
    /// A handler raised an error that ends the run.
    virtual void errorRaised(int /*number*/, std::string_view /*message*/) {}
    /// The run is over: shut down, or ended by an error.
    virtual void ended(RunTime /*time*/) {}
};

} // namespace pasteurizer
