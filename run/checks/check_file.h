#pragma once

#include "run/checks/check_kinds.h"
#include "run/expected.h"
#include "run/run_time.h"

#include <optional>
#include <string>
#include <vector>

namespace pasteurizer {

/// One [[check]] table of a check file.
struct CheckRule {
    std::string name;
    CheckKind kind = CheckKind::Never;
    /// The conditions: one; for Response the trigger then the answer; for Sequence each step; for
    /// SerialLine the text awaited (no condition).
    std::vector<std::string> conditions;
    /// Eventually and Response: the time allowed, from the run's start or from the trigger.
    std::optional<RunTime> within;
    /// What the rule counts for in a class's score (`weight = 2`), above 0; 1 unless given.
    double weight = 1.0;
    int line = 0; // where the table starts in the file
};

/// The rules of a check file, in the file's order.
struct CheckFile {
    std::string path;
    std::vector<CheckRule> rules;
};

/// Reads and checks a rule file: every key known, every expression compiled against the run's signals.
/// On a mistake, "FILE:LINE: what is wrong".
Expected<CheckFile> loadCheckFile(const std::string& path);
/// The same from text, `path` naming it in messages.
Expected<CheckFile> parseCheckFile(std::string_view text, const std::string& path);

/// How a rule reads in a report: "never valve && pump", "after d3 within 20.00 s eventually d2", ...
std::string describeRule(const CheckRule& rule);

} // namespace pasteurizer
