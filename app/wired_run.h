#pragma once

#include "app/command_line.h"
#include "app/event_loop_commands.h"
#include "app/lab_link.h"
#include "app/port_choice.h"
#include "app/serial_echo.h"
#include "app/system_clock.h"
#include "bench/bench_feed.h"
#include "model/window_readings.h"
#include "run/checks/check_feed.h"
#include "run/checks/checker.h"
#include "run/error_report.h"
#include "run/faults/fault_feed.h"
#include "run/faults/fault_layer.h"
#include "run/faults/fault_recording.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_feed.h"
#include "run/run_plan.h"
#include "run/shared_readings.h"
#include "run/signals/signal_sampler.h"
#include "run/trace_file.h"
#include "sound/sound.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer {

/// The exit status of a start-up failure: nothing reached the port.
inline constexpr int startUpFailed = 1;

/// The run and what the window and the headless run both wire around it. The instructor's fault layer
/// sits on the connection's driver, between the run and the port: the run, its displays and its recorder
/// see the plant's side, the layer tells the recorder the wire side. Each part is wired by a step of its
/// own (wireRun() takes them in order); a front end adds its displays and its pacing around them.
class WiredRun {
public:
    /// The run on `connection` (which must outlive it) with `sound`, its error report, the readings the
    /// Modbus server answers from, the Modbus START coil on the run's START button, the recorder with the
    /// faults' events, and the signals that faults armed on a condition read. START is pressed at
    /// `pressStart`; the run ends at the command line's --until.
    WiredRun(const CommandLine& commandLine, PortConnection& connection, std::unique_ptr<Sound> sound,
             std::vector<RunTime> pressStart);
    /// The connection no longer presses START on this run, reads its readings, nor brings it serial lines.
    ~WiredRun();
    WiredRun(const WiredRun&) = delete;
    WiredRun& operator=(const WiredRun&) = delete;

    /// Arms the command line's faults (--faults, then each --fault); false, said on standard error, when
    /// one cannot be armed.
    [[nodiscard]] bool armFaults(const faults::Scenario& scenario);
    /// Streams the recorder to the --record file, with `content` (the instructor's faults and the
    /// controller's wires or not); false, said on standard error, when it cannot be made.
    [[nodiscard]] bool openTrace(const std::string& path, TraceContent content = TraceContent::Everything);
    /// True when the --report file can be written, checked before the run starts as --record is; false,
    /// said on standard error with the reason, when it cannot. Leaves no file behind.
    [[nodiscard]] static bool reportCanBeWritten(const std::string& path);
    /// Judges the run by the --check rules.
    void addChecks(const CheckFile& checks);
    /// The virtual bench's controller scans on the run's clock; a simulated board runs up to each scan
    /// tick, and its serial lines go to the run's observers (and to standard error).
    void addController(PortConnection& connection);
    /// Where the port's START coil presses START from now on: onto the run's thread through `commands`
    /// (which must outlive the run), by way of the main thread. Until then a press runs on the main
    /// thread, which owns the run while no other thread drives it.
    void sendStartCoilTo(RunCommands& commands) { m_commands = &commands; }
    /// Publishes the run to the lab's broker (--lab), once started (after the checks, before the plan).
    void addLab(const lab::LabSettings& settings) { lab = std::make_unique<LabLink>(settings, *this); }
    /// The plan presses START and ends the run (added last: it follows the tick after everyone else).
    void addPlan() { run.addObserver(plan); }
    /// Loads the run (the start-up), the feed following it last, so that each snapshot holds what every
    /// other part made of the tick (the checks, the plan's end): empty when it is ready; otherwise the exit
    /// status, with the reason in `driverFailure` when the port driver did not start. A termination signal
    /// already pending ends it before the port is touched (status 0).
    [[nodiscard]] std::optional<int> load(std::string& driverFailure);
    /// Shuts the run down (every controller input low), closes the trace file and reports the checks:
    /// the program's exit status, the run's error (2) before `loopStatus`, then a recording that could not
    /// be written whole (5), then the --max-run cap reached (4), then a failed check (3).
    [[nodiscard]] int end(const CommandLine& commandLine, int loopStatus);

    std::unique_ptr<Sound> sound;
    SystemClock timeOfDay;
    faults::FaultLayer faultLayer;
    Run run;
    ErrorReport errorReport;
    RunFeed feed;                  // what the front ends read of the run, each at its own pace
    faults::FaultFeed faultFeed;   // the fault layer in the feed
    WindowReadings readings;       // the Modbus server's input registers, on the run's thread
    SharedReadings sharedReadings; // the same, as the server's thread reads them
    Recorder recorder;
    SignalSampler faultSignals; // what faults armed on a condition read
    faults::FaultRecording faultRecording;
    RunPlan plan;
    SerialEcho serialEcho; // the port's serial lines and notes on standard error
    std::unique_ptr<TraceFile> trace;
    std::unique_ptr<Checker> checker;
    std::unique_ptr<CheckFeed> checkFeed; // the checks' outcomes in the feed
    std::unique_ptr<BenchFeed> benchFeed; // the virtual bench's controller in the feed
    std::unique_ptr<LabLink> lab;         // --lab: last, so that it ends first

private:
    PortConnection& m_connection;
    EventLoopCommands m_mainThread;                 // the START coil's presses, from the server's thread
    RunCommands* m_commands = &immediateCommands(); // and on from the main thread to the run's
};

/// Wires a run as the command line asks, step by step: the faults, the trace file, the checks, the
/// virtual bench's controller. Null, with the exit status in `failure`, when a step failed: nothing has
/// reached the port.
std::unique_ptr<WiredRun> wireRun(const CommandLine& commandLine, PortConnection& connection,
                                  std::unique_ptr<Sound> sound, std::vector<RunTime> pressStart,
                                  int& failure);

/// Says a problem on standard error, after the program's name.
void printProblem(const std::string& problem);

} // namespace pasteurizer
