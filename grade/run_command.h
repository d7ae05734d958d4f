#pragma once

#include "grade/process_pool.h"
#include "grade/submissions.h"

#include <string>

namespace pasteurizer::grade {

/// What every run of a class shares.
struct ClassSettings {
    std::string program;    // the simulator to run each submission with
    std::string checkFile;  // --check
    std::string faultsFile; // --faults; empty for none
    bool variantPerSubmission = false;
    std::string outDir; // the report's folder
};

/// The files of a student's run, relative to the report's folder.
struct RunFiles {
    std::string report;  // the run's JUnit report
    std::string trace;   // its trace file
    std::string picture; // its trend picture
    std::string output;  // its standard output
    std::string errors;  // its standard error
};

/// Where the student's files go: "runs/NAME.xml", "runs/NAME.vcd", ...
RunFiles runFiles(const Submission& submission);

/// The plant variant a submission runs on: its student's name with --variant-per-submission, else none.
std::string variantOf(const ClassSettings& settings, const Submission& submission);

/// The headless run of one submission at full speed until its batch is finished, judged by the class's
/// rules, recorded, its trend drawn: the program and every argument, for execv, never for a shell.
ProcessJob runJob(const ClassSettings& settings, const Submission& submission);

/// `relative` in the report's folder.
std::string inFolder(const std::string& folder, const std::string& relative);

} // namespace pasteurizer::grade
