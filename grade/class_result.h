#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::grade {

/// How a student's run came out.
enum class Outcome {
    Passed, // the batch finished and every rule passed
    Failed, // a rule failed, or the batch did not finish within the run's --max-run
    Error,  // could not be graded: the submission could not run, the run crashed or ran past the time limit
};

/// "passed", "failed" or "error", as the reports write it.
std::string_view outcomeName(Outcome outcome);
std::optional<Outcome> outcomeNamed(std::string_view name);

/// A rule of the class's check file, as the reports head it.
struct RuleHead {
    std::string name;
    double weight = 1.0;
    friend bool operator==(const RuleHead&, const RuleHead&) = default;
};

/// One rule's verdict on one run.
struct Verdict {
    bool passed = false;
    std::string message; // for a failed rule: "failed at t = 9.72 s (tick 162): boiling holds"
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

/// One student's row of the report.
struct StudentResult {
    std::string student;  // as shown
    std::string fileName; // what the student's files in the report's folder are named from
    Outcome outcome = Outcome::Error;
    std::string reason; // why it failed or could not be graded; empty when it passed
    /// Each rule's verdict in the check file's order, as far as the run decided them; empty when the run
    /// left no report.
    std::vector<Verdict> verdicts;
    /// The run time at which the batch was finished, seconds; none when it was not.
    std::optional<double> batchSeconds;
    std::string variant; // the plant variant the run was on; empty for the plant as built
    std::string trace;   // the run's trace file, relative to the report's folder; empty for none
    std::string picture; // the run's trend picture (PNG), relative to the report's folder; empty for none
    std::string serial;  // a firmware's serial lines (text), relative to the report's folder; empty for none
    /// The run time, seconds, at which --max-run ended a run whose batch had not finished; none when the
    /// batch finished (or the run left no report). Such a run failed "finishes its batch within N s".
    std::optional<double> cappedSeconds;
    /// What the grader chose for the run that the student should know (the board it ran on); may be empty.
    std::string note;
    friend bool operator==(const StudentResult&, const StudentResult&) = default;
};

/// A graded class, or the shard of one.
struct ClassResult {
    std::string checkFile;  // as given on the command line
    std::string runOptions; // the options every run was given beyond the grader's own, for the report's head
    std::vector<RuleHead> rules;
    int shard = 1; // this part, 1 to shards
    int shards = 1;
    std::vector<StudentResult> students; // sorted by student name, then file name
    friend bool operator==(const ClassResult&, const ClassResult&) = default;
};

/// The rules that passed and failed in a row.
int passedCount(const StudentResult& result);
int failedCount(const StudentResult& result);

/// The row's score: the weights of the passed rules as a share of all the rules' weights, 0 to 100; 0 for
/// a run that could not be graded.
double score(const StudentResult& result, const std::vector<RuleHead>& rules);

/// A score as the reports write it: at most one decimal, "100", "83.3".
std::string formatScore(double score);

/// The name of the result a run that --max-run ended before its batch finished fails:
/// "finishes its batch within 90 s".
std::string finishesWithin(double seconds);

/// Orders a class's rows as every report lists them.
void sortStudents(std::vector<StudentResult>& students);

} // namespace pasteurizer::grade
