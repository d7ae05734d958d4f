#pragma once

#include "run/checks/checker.h"

#include <optional>
#include <string>
#include <vector>

namespace pasteurizer {

/// A rule's state as the reports and the Checks window write it: "pending", "passed at t = 12.34 s (tick
/// 205)", "FAILED at t = 20.16 s (tick 336): valve && pump holds".
std::string describeOutcome(const CheckOutcome& outcome);

/// The plain-text report of a finished run: one line per rule, the signals of each failure, and a count.
/// `plant`, when given, is the run's plant in words, on a line of its own before the rules.
std::string textReport(const std::vector<CheckOutcome>& outcomes, const std::string& checkFile,
                       const std::string& plant = {});

/// The JUnit XML report that CI systems read: one testsuite named after the check file, one testcase
/// per rule named by the rule's name, a failure's message saying when and its text the signals then.
/// `duration` is the run's length.
/// `plant`, when given, is the testsuite's "plant" property; `capped`, when given, the --max-run that
/// ended the run before its end came, the "max_run_reached" property in seconds.
std::string junitReport(const std::vector<CheckOutcome>& outcomes, const std::string& checkFile,
                        RunTime duration, const std::string& plant = {},
                        std::optional<RunTime> capped = std::nullopt);

} // namespace pasteurizer
