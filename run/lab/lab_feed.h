#pragma once

#include "run/batch_end.h"
#include "run/checks/checker.h"
#include "run/faults/fault_layer.h"
#include "run/lab/lab_record.h"
#include "run/lab/record_ring.h"
#include "run/run_observer.h"
#include "run/signals/signal_sampler.h"
#include "window/indicators.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace pasteurizer {
class Run;
} // namespace pasteurizer

namespace pasteurizer::lab {

/// The run's side of the lab: follows the run on its thread, as a display, an observer and a listener of
/// the fault layer, and writes what the lab hears of into a channel as records of fixed size, which a
/// publisher on a thread of its own reads. On the tick path it takes no lock, allocates nothing and never
/// waits: a full ring drops the record and counts it (an event, in the state's drop counts).
///
/// A state record goes into the ring when the run changed (anything but its time) and at least
/// `stateGap` of wall time has passed since the last, a change held back goes in on a later tick, and
/// one goes in at least every `keepAlive` while the run ticks; on a pause, a resume, an error and the
/// end at once. The serial lines go out at most `serialRate` a second of wall time, in bursts of up to
/// `serialBurst`: the lines beyond are counted, and the next line sent says how many it follows.
class LabFeed final : public Indicators, public RunObserver, public faults::FaultListener {
public:
    using Steady = std::chrono::steady_clock;
    using WallClock = Steady::time_point (*)();

    static constexpr Steady::duration stateGap = std::chrono::milliseconds(20);
    static constexpr Steady::duration keepAlive = std::chrono::seconds(1);
    static constexpr unsigned serialRate = 10;
    static constexpr unsigned serialBurst = 20;

    /// Follows `run` into `channel`; both must outlive it. `wallClock` paces the state records and the
    /// serial lines.
    LabFeed(const Run& run, LabChannel& channel, WallClock wallClock = &Steady::now);

    /// The checks whose outcomes it counts and tells as events; `checker` must outlive it.
    void follow(const Checker& checker);
    /// The fault layer whose faults it tells; `layer` must outlive it. Adds itself as its listener.
    void follow(faults::FaultLayer& layer);
    /// Writes the instructor's faults as they stand now (after an arming, which the layer tells no one).
    void faultsArmed();

    // The shown values, from the logic's writes to the window.
    void setText(Indicator id, std::string_view text) override { m_sampler.setText(id, text); }
    void setBackColor(Indicator /*id*/, Colour /*colour*/) override {}
    void setFillColor(Indicator /*id*/, Colour /*colour*/) override {}

    // The run as it goes.
    void started() override;
    void tickEnds(Timer timer) override;
    void statusRead(std::uint8_t status) override { m_sampler.statusRead(status); }
    void dataWritten(std::uint8_t data) override { m_sampler.dataWritten(data); }
    void pressed(Button button, RunTime time) override;
    void pausedChanged(bool paused, RunTime time) override;
    void errorRaised(int number, std::string_view message) override;
    /// A line of the serial line, as a Serial event (a line longer than the record's text is cut).
    void serialLine(RunTime time, std::string_view line) override;
    void ended(RunTime time) override;

    // The fault layer.
    void faultChanged(const faults::Fault& fault) override;

private:
    [[nodiscard]] EventRecord event(EventKind kind) const;
    void push(const LabRecord& record);
    void pushEvent(const EventRecord& event);
    [[nodiscard]] bool serialAllowed();
    void countChecks();
    void tellChecks();
    void writeState(bool now);

    const Run& m_run;
    LabChannel& m_channel;
    WallClock m_wallClock;
    SignalSampler m_sampler;
    const Checker* m_checker = nullptr;
    faults::FaultLayer* m_faults = nullptr;
    BatchEnd m_batchEnd{0};    // the lab tells a batch's end on the tick its tank drained
    StateRecord m_state;       // the run as it stands
    StateRecord m_written;     // as the last state record written told it
    bool m_anyWritten = false; // a state record has been written
    bool m_held = false;       // a change is held back for the gap
    Steady::time_point m_lastWrite;
    std::uint64_t m_checkChanges = 0;
    std::vector<CheckState> m_told;      // each rule's state as last told, sized when the checks are followed
    double m_serialTokens = serialBurst; // serial lines that may go now
    Steady::time_point m_serialRefilled;
    bool m_serialStarted = false;
    std::uint32_t m_serialLeftOut = 0; // lines left out since the last one sent
};

} // namespace pasteurizer::lab
