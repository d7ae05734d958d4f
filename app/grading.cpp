#include "app/grading.h"

#include "run/checks/check_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pasteurizer {

int reportChecks(const CommandLine& commandLine, const ChecksView& checks, RunTime end, int runStatus) {
    const std::string text = textReport(checks.outcomes, commandLine.checks->path, commandLine.plantNote);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    int status = CheckFeed::anyFailed(checks) ? checkFailed : 0;
    if (!commandLine.report.empty()) {
        const std::string xml =
            junitReport(checks.outcomes, commandLine.checks->path, end, commandLine.plantNote,
                        runStatus == runTooLong ? commandLine.maxRun : std::nullopt);
        std::FILE* file = std::fopen(commandLine.report.c_str(), "w");
        const bool written = file != nullptr && std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "pasteurizer-sim: %s: cannot write the report: %s\n",
                         commandLine.report.c_str(), std::strerror(errno));
            status = recordingLost;
        }
    }
    // A run ended by its cap in which a rule had already failed is a failed run (3, as CI expects of one):
    // 4 says only that the cap came while no rule had failed.
    if (runStatus == runTooLong && Checker::anyFailedOnItsOwn(checks.outcomes)) {
        runStatus = 0;
    }
    // A report that could not be written wins over a failed check, as a lost recording does.
    return runStatus != 0 ? runStatus : status;
}

} // namespace pasteurizer
