#include "grade/run_command.h"

namespace pasteurizer::grade {

std::string inFolder(const std::string& folder, const std::string& relative) {
    if (folder.empty()) {
        return relative;
    }
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

RunFiles runFiles(const Submission& submission) {
    const std::string base = "runs/" + submission.fileName;
    return {base + ".xml", base + ".vcd", base + ".png", base + ".out.txt", base + ".err.txt"};
}

std::string variantOf(const ClassSettings& settings, const Submission& submission) {
    return settings.variantPerSubmission ? submission.student : std::string();
}

ProcessJob runJob(const ClassSettings& settings, const Submission& submission) {
    const RunFiles files = runFiles(submission);
    const auto at = [&settings](const std::string& relative) { return inFolder(settings.outDir, relative); };
    ProcessJob job;
    job.program = settings.program;
    // Every value goes with its option in one argument: a value that starts with '-' stays a value.
    // No lab defaults: every student's run is the same whatever PC grades it.
    job.arguments = {"pasteurizer-sim",
                     "--headless",
                     "--no-defaults",
                     "--port=" + submission.port,
                     "--speed=max",
                     "--until=batch",
                     "--check=" + settings.checkFile,
                     "--report=" + at(files.report),
                     "--record=" + at(files.trace),
                     "--trend-picture=" + at(files.picture)};
    if (!settings.faultsFile.empty()) {
        job.arguments.push_back("--faults=" + settings.faultsFile);
    }
    if (settings.variantPerSubmission) {
        job.arguments.push_back("--variant=" + variantOf(settings, submission));
    }
    job.output = at(files.output);
    job.errors = at(files.errors);
    return job;
}

} // namespace pasteurizer::grade
