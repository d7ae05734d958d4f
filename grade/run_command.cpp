/*
 * Works out how one submission is run: its files, its limits, its time cap and the full argument
 * list of the simulator. Nothing is started or written here; runJob only fills in a job from the
 * class's settings and the submission. The file names come from one function, so that the run
 * writes where the judging of it later looks. The report's head describes the same options in a
 * separate function, so a default or precedence changed in one must be changed in the other.
 */
#include "grade/run_command.h"

#include "model/plant_variant.h"

#include <cmath>

namespace pasteurizer::grade {

// An empty folder must not get the slash, or "runs/ann.xml" would become "/runs/ann.xml" at the
// root. Both "out" and "out/" give "out/runs/ann.xml".
std::string inFolder(const std::string& folder, const std::string& relative) {
    if (folder.empty()) {
        return relative;
    }
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

namespace {

// A program built with a sanitizer maps shadow memory far larger than any bound on its address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

} // namespace

ProcessLimits runLimits(std::chrono::milliseconds timeLimit) {
    ProcessLimits limits;
    // 0 stands for no limit.
    limits.addressSpaceBytes = sanitizedBuild ? 0 : runAddressSpace;
    // Rounded up to whole seconds before the 5 s are added: a limit of 1200 ms doubles to 2.4 s,
    // becomes 3 s and gives 8 s.
    limits.processorTime = std::chrono::ceil<std::chrono::seconds>(2 * timeLimit) + std::chrono::seconds(5);
    limits.fileBytes = runFileBytes;
    limits.noNewPrivileges = true;
    return limits;
}

// The paths are relative; runJob puts the report's folder in front. They rest on fileName, which
// makeNamesUnique keeps different for each submission, so that no run overwrites another's files.
RunFiles runFiles(const Submission& submission) {
    const std::string base = "runs/" + submission.fileName;
    const std::string controller =
        submission.kind != nullptr ? base + std::string(submission.kind->extension) : std::string();
    // The values stand in the order of the fields of RunFiles. All are strings, so a swapped pair
    // would still compile.
    return {base + ".xml",     base + ".vcd", base + ".png",  base + ".out.txt",
            base + ".err.txt", controller,    base + ".html", base + ".serial.txt"};
}

double batchSeconds(const PlantParameters& plant) {
    const PlantTimes times = phaseTicks(plant);
    constexpr double start = 1.0;  // START, pressed 1 s into the run
    constexpr double tick = 0.060; // a scan tick
    // With 260 ticks over the four phases this is 1 + 0.060 * 260 = 16.6 s.
    return start + tick * (times.fillTicks + times.heatTicks + times.chillTicks + times.drainTicks);
}

std::string defaultFirmwareCap(const PlantParameters& plant) {
    // Rounded up, so the cap is not below the four batches: 16.6 s gives 66.4 s and so "67s". The
    // cast to a whole number keeps std::to_string from printing decimals.
    return std::to_string(static_cast<long long>(std::ceil(firmwareCapBatches * batchSeconds(plant)))) + "s";
}

// This text is for people to read, not to run: STUDENT stands for each student's name, and
// "(firmware)" marks a cap that script runs do not get.
std::string runOptionsText(const ClassSettings& settings, bool anyFirmware) {
    std::string text = "--until=" + (settings.run.until.empty() ? std::string("batch") : settings.run.until) +
                       " --speed=" + (settings.run.speed.empty() ? std::string("max") : settings.run.speed);
    if (!settings.run.plantFile.empty()) {
        text += " --plant=" + settings.run.plantFile;
    }
    if (settings.variantPerSubmission) {
        text += " --variant=STUDENT";
    }
    if (!settings.run.maxRun.empty()) {
        text += " --max-run=" + settings.run.maxRun;
    } else if (anyFirmware && !settings.run.firmwareMaxRun.empty()) {
        text += " --max-run=" + settings.run.firmwareMaxRun + " (firmware)";
    }
    if (!settings.run.avrMcu.empty()) {
        text += " --avr-mcu=" + settings.run.avrMcu;
    }
    if (!settings.run.avrMap.empty()) {
        text += " --avr-map=" + settings.run.avrMap;
    }
    if (!settings.faultsFile.empty()) {
        text += " --faults=" + settings.faultsFile;
    }
    return text;
}

// Without a kind there is no controller to copy. runJob relies on this check when it reads the
// kind's port for a copy.
bool runsACopy(const Submission& submission) {
    return submission.kind != nullptr && !isUtf8(submission.controller);
}

// Both the run's argument and the variant in the student's row come from here, so the report names
// the plant that was run.
std::string variantOf(const ClassSettings& settings, const Submission& submission) {
    return settings.variantPerSubmission ? submission.student : std::string();
}

// When runsACopy is true, the copy must be in place before this job starts, because the port names
// the copy and not the original.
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
                     "--port=" + (runsACopy(submission)
                                      ? std::string(submission.kind->port) + at(files.controller)
                                      : submission.port),
                     "--speed=" + (settings.run.speed.empty() ? std::string("max") : settings.run.speed),
                     "--until=" + (settings.run.until.empty() ? std::string("batch") : settings.run.until),
                     "--check=" + settings.checkFile,
                     "--report=" + at(files.report),
                     "--record=" + at(files.trace),
                     "--trend-picture=" + at(files.picture)};
    if (!settings.faultsFile.empty()) {
        job.arguments.push_back("--faults=" + settings.faultsFile);
    }
    if (!settings.run.plantFile.empty()) {
        job.arguments.push_back("--plant=" + settings.run.plantFile);
    }
    const bool firmware = submission.kind != nullptr && submission.kind->firmware;
    // The class's own cap wins for every run. With maxRun empty and firmwareMaxRun "67s", a
    // firmware run gets 67s and a script run gets no --max-run at all.
    if (!settings.run.maxRun.empty()) {
        job.arguments.push_back("--max-run=" + settings.run.maxRun);
    } else if (firmware && !settings.run.firmwareMaxRun.empty()) {
        job.arguments.push_back("--max-run=" + settings.run.firmwareMaxRun);
    }
    // Script runs get no --avr option, even when the class sets one.
    if (firmware) {
        // The class's MCU goes before the submission's own; when both are empty, the option is
        // left out.
        const std::string& mcu = settings.run.avrMcu.empty() ? submission.mcu : settings.run.avrMcu;
        if (!mcu.empty()) {
            job.arguments.push_back("--avr-mcu=" + mcu);
        }
        if (!settings.run.avrMap.empty()) {
            job.arguments.push_back("--avr-map=" + settings.run.avrMap);
        }
    }
    if (settings.variantPerSubmission) {
        job.arguments.push_back("--variant=" + variantOf(settings, submission));
    }
    job.output = at(files.output);
    job.errors = at(files.errors);
    // The limits are taken as the settings hold them, so the result of runLimits has to be stored
    // there first.
    job.limits = settings.limits;
    return job;
}

} // namespace pasteurizer::grade
