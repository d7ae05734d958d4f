#pragma once

#include "grade/process_pool.h"
#include "grade/submissions.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace pasteurizer::grade {

/// What every run of a class shares.
struct ClassSettings {
    std::string program;    // the simulator to run each submission with
    std::string checkFile;  // --check
    std::string faultsFile; // --faults; empty for none
    bool variantPerSubmission = false;
    std::string outDir;   // the report's folder
    ProcessLimits limits; // what each run may use at most
};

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
};

/// Where the student's files go: "runs/NAME.xml", "runs/NAME.vcd", ..., "runs/NAME.toml".
RunFiles runFiles(const Submission& submission);

/// True when the run reads a copy of the submission's controller (RunFiles::controller), which the grader
/// makes before it: a path that is not UTF-8 (a name from a zip made on Windows) would not reach the run
/// unchanged, since the program reads its command line as UTF-8.
bool runsACopy(const Submission& submission);

/// The plant variant a submission runs on: its student's name with --variant-per-submission, else none.
std::string variantOf(const ClassSettings& settings, const Submission& submission);

/// The headless run of one submission at full speed until its batch is finished, judged by the class's
/// rules, recorded, its trend drawn: the program and every argument, for execv, never for a shell.
ProcessJob runJob(const ClassSettings& settings, const Submission& submission);

/// `relative` in the report's folder.
std::string inFolder(const std::string& folder, const std::string& relative);

} // namespace pasteurizer::grade
