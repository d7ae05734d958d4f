#pragma once

#include "app/command_line.h"
#include "run/checks/check_feed.h"

namespace pasteurizer {

/// The end of a judged run: the checks' report on standard output and, when asked, the JUnit XML file,
/// of the outcomes as the run's feed carries them at its end (every rule decided).
/// Returns the program's exit status: `runStatus` when it is not 0 (1, a failed start-up; 2, an error
/// report; 5, the recording lost), except that a run ended by --max-run (4) in which a rule failed by
/// what happened is 3; 5 when the report could not be written, 3 when a check failed, else 0.
int reportChecks(const CommandLine& commandLine, const ChecksView& checks, RunTime end, int runStatus);

} // namespace pasteurizer
