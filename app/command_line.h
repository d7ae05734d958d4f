#pragma once

#include "app/port_choice.h"
#include "model/plant_parameters.h"
#include "run/checks/check_file.h"
#include "run/faults/fault_scenario.h"
#include "run/lab/lab_address.h"
#include "run/run_plan.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer {

/// What the command line asks for.
struct CommandLine {
    /// True: run the simulator on `port`. False: print `text` and end with `exitStatus`.
    bool run = false;
    PortChoice port;
    /// What follows "NAME:" in --port as given (a firmware file's name); empty without a colon.
    std::string portArgument;
    /// --record FILE: the trace file the run streams to; empty for none.
    std::string record;
    /// --trend-picture FILE: a headless run's trend drawn to a PNG or SVG file at its end; empty for none.
    std::string trendPicture;
    /// --trend: the trend window opens with the main window.
    bool trend = false;
    /// --no-dialog: a start-up failure is told on standard error only, never in a dialog.
    bool noDialog = false;
    /// --headless: the run without a window and without a display connection.
    bool headless = false;
    /// The run plays its sounds: a run in the window unless --no-sound, a headless run only with --sound
    /// (either may come from the lab's defaults, docs/lab-pc.md).
    bool sound = false;
    /// --speed: times real time, for a controller on the simulator's clock; 0 is as fast as possible.
    double speed = 1.0;
    /// --press-start: the run times at which START is pressed, headless; once at 1 s unless given.
    std::vector<RunTime> pressStart;
    /// --until: when the run ends by itself.
    RunEnd until;
    /// --max-run: headless, the most run time the run may take before it is ended (exit status 4): 10 min
    /// with --until batch unless given; none for no limit.
    std::optional<RunTime> maxRun;
    /// --check: the rules the run is judged by; null for none.
    std::shared_ptr<const CheckFile> checks;
    /// --report: the JUnit XML file the checks' outcome is written to; empty for none.
    std::string report;
    /// --faults FILE and --fault FAULT: the instructor's faults to arm at the start, in order.
    faults::Scenario faults;
    /// The fault panel's PIN hash from the lab's defaults; empty for none.
    std::string faultPinHash;
    /// --plant FILE and --variant SEED: the plant the run has (the bench's own without them), and it in
    /// words for standard error, the recording and the report (empty for the bench's own plant).
    PlantParameters plant;
    std::string plantNote;
    /// --lab and the options beside it: the lab's broker the run is published to; empty for none.
    std::optional<lab::LabSettings> lab;
    int exitStatus = 0;
    /// --help or --version for standard output when exitStatus is 0; otherwise the error for standard
    /// error, with a pointer to --help.
    std::string text;
};

/// The exit status of a command line the program cannot use.
inline constexpr int usageError = 2;
/// The exit status of a run in which a check failed.
inline constexpr int checkFailed = 3;
/// The exit status of a headless run that reached --max-run before its end came.
inline constexpr int runTooLong = 4;
/// The exit status of a run whose recording (--record) or report (--report) could not be written whole.
inline constexpr int recordingLost = 5;
/// The longest a headless run with --until batch goes unless --max-run says otherwise.
inline constexpr RunTime defaultMaxRun = std::chrono::minutes(10);

/// Reads the program's arguments, the program name first, over the lab's defaults in `defaultsFiles`
/// (lab_defaults.h; none read unless named here or by --defaults). Needs a QCoreApplication for the help
/// text.
CommandLine parseCommandLine(const QStringList& arguments,
                             const std::vector<std::string>& defaultsFiles = {});

/// Reads the command line before the window toolkit starts, in a core application of its own, so that
/// --help, --version and a bad option need no display; over the lab's defaults in /etc and the user's.
CommandLine readCommandLine(int argc, char** argv);

/// Prints what the command line says to print: the text to standard output or standard error.
void printCommandLineText(const CommandLine& commandLine);

} // namespace pasteurizer
