#pragma once

#include "grade/class_result.h"
#include "grade/process_pool.h"
#include "grade/run_command.h"
#include "grade/submissions.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer::grade {

/// What a student's run left behind.
struct RunLeftovers {
    ProcessEnd end;
    std::optional<std::string> report; // the text of its JUnit report; none when it wrote none
    std::string errors;                // what it said on standard error
    bool traceWritten = false;
    bool pictureWritten = false;
};

/// The row of a submission that could not be run at all (its `problem`).
StudentResult unrunnable(const Submission& submission, const ClassSettings& settings);

/// The row of a submission's run: passed, failed (the failed rules named, and a batch that did not finish
/// within --max-run) or an error with its reason (a run that could not be graded).
StudentResult judgeRun(const Submission& submission, const ClassSettings& settings,
                       const std::vector<RuleHead>& rules, std::chrono::milliseconds limit,
                       const RunLeftovers& run);

/// A run's JUnit report as the verdicts of `rules`, in their order, the run's time in seconds and, for a
/// run --max-run ended before its end came, that cap in seconds; none when the text is not such a report.
struct ReadReport {
    std::vector<Verdict> verdicts;
    double seconds = 0.0;
    std::optional<double> cappedSeconds;
};
std::optional<ReadReport> readRunReport(const std::string& xml, const std::vector<RuleHead>& rules);

} // namespace pasteurizer::grade
