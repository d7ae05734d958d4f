#pragma once

#include "grade/process_pool.h"
#include "grade/submissions.h"
#include "model/plant_parameters.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace pasteurizer::grade {

/// The run's options a class gives every run (empty: the grader's default).
struct RunOptions {
    std::string plantFile;      // --plant
    std::string until;          // --until; batch unless given
    std::string maxRun;         // --max-run for every run
    std::string firmwareMaxRun; // --max-run for a firmware run when none is given: defaultFirmwareCap
    std::string avrMcu;         // --avr-mcu for every firmware run; else each firmware's own
    std::string avrMap;         // --avr-map for every firmware run
    std::string speed;          // --speed; max unless given
};

/// What every run of a class shares.
struct ClassSettings {
    std::string program;    // the simulator to run each submission with
    std::string checkFile;  // --check
    std::string faultsFile; // --faults; empty for none
    bool variantPerSubmission = false;
    std::string outDir;   // the report's folder
    ProcessLimits limits; // what each run may use at most
    RunOptions run;       // the run's options, passed to every run
};

/// How many times the plant's batch time a firmware run may go when the class gives no --max-run: a
/// firmware run goes a few times faster than real time, so a sketch that never finishes its batch is
/// ended in seconds, where the program's 10 minutes would hold a class for minutes each.
inline constexpr double firmwareCapBatches = 4.0;

/// The plant's batch time: START at 1 s, then filling, heating, chilling and draining as its rates give
/// them (phaseTicks), in seconds of run time.
double batchSeconds(const PlantParameters& plant);

/// The --max-run of a firmware run when the class gives none: firmwareCapBatches times the plant's batch
/// time, in whole seconds ("68s").
std::string defaultFirmwareCap(const PlantParameters& plant);

/// The options every run of the class has beyond the grader's own files, as the report's head shows them.
std::string runOptionsText(const ClassSettings& settings, bool anyFirmware);

/// The address space a run may take: a run of the batch takes about 150 MB of it.
inline constexpr std::uint64_t runAddressSpace = 1'000'000'000;
/// The largest file a run may write: a trace of the ten minutes a run may go is below 1 MB.
inline constexpr std::uint64_t runFileBytes = 64'000'000;

/// The limits every run of a class is held to, so that a fault a submission finds in the program harms
/// that run alone: runAddressSpace (none in a build with AddressSanitizer or ThreadSanitizer, whose shadow
/// memory reserves terabytes of address space), processor time of twice `timeLimit` and 5 s more (the run's
/// threads together; the wall time limit comes first for a run on one), files of runFileBytes, and no new
/// privileges.
ProcessLimits runLimits(std::chrono::milliseconds timeLimit);

/// The files of a student's run, relative to the report's folder.
struct RunFiles {
    std::string report;     // the run's JUnit report
    std::string trace;      // its trace file
    std::string picture;    // its trend picture
    std::string output;     // its standard output
    std::string errors;     // its standard error
    std::string controller; // the copy of its controller the run reads, when it reads one (runsACopy)
    std::string page;       // the student's own page of the report
    std::string serial;     // the lines a firmware said on its serial line
};

/// Where the student's files go: "runs/NAME.xml", "runs/NAME.vcd", ..., "runs/NAME.toml", the page of
/// the student's own report "runs/NAME.html" and a firmware's serial lines "runs/NAME.serial.txt".
RunFiles runFiles(const Submission& submission);

/// True when the run reads a copy of the submission's controller (RunFiles::controller), which the grader
/// makes before it: a path that is not UTF-8 (a name from a zip made on Windows) would not reach the run
/// unchanged, since the program reads its command line as UTF-8.
bool runsACopy(const Submission& submission);

/// The plant variant a submission runs on: its student's name with --variant-per-submission, else none.
/// The run is given --plant (when the class has one) and --variant=STUDENT, so the student's plant is the
/// one `pasteurizer-sim --plant FILE --variant STUDENT` derives.
std::string variantOf(const ClassSettings& settings, const Submission& submission);

/// The headless run of one submission at full speed until its batch is finished, judged by the class's
/// rules, recorded, its trend drawn: the program and every argument, for execv, never for a shell.
ProcessJob runJob(const ClassSettings& settings, const Submission& submission);

/// `relative` in the report's folder.
std::string inFolder(const std::string& folder, const std::string& relative);

} // namespace pasteurizer::grade
