#pragma once

#include "run/expected.h"

#include <chrono>
#include <string>
#include <vector>

namespace pasteurizer::grade {

/// What `pasteurizer-sim grade ...` asks for.
struct GradeCommandLine {
    bool help = false;
    bool merge = false; // --merge: join shard folders instead of grading
    std::string checkFile;
    std::string outDir;
    std::string faultsFile;
    bool variantPerSubmission = false;
    int jobs = 0; // 0: one per processor
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};
    // The run's options, passed to every run as given (docs/grading.md): empty when not given.
    std::string plantFile; // --plant FILE
    std::string until;     // --until batch or TIME; batch unless given
    std::string maxRun;    // --max-run TIME or none; a firmware run's is defaultFirmwareCap's unless given
    std::string avrMcu;    // --avr-mcu NAME, for every firmware run; else each firmware's own board
    std::string avrMap;    // --avr-map FILE, for every firmware run
    std::string speed;     // --speed FACTOR or max; max unless given
    int shard = 1;         // --shard K/N
    int shards = 1;
    std::vector<std::string> paths; // the submissions, or with --merge the shard folders
};

/// The exit status of a class that could not be graded at all.
inline constexpr int classNotGraded = 1;
/// The exit status of a class in which a run failed or could not be graded.
inline constexpr int someDidNotPass = 3;

/// Reads the arguments after "grade"; a mistake fails with the message.
Expected<GradeCommandLine> parseGradeCommandLine(const std::vector<std::string>& arguments);

/// The usage of the grade command, as its --help and the program's --help show it.
std::string gradeHelp();

} // namespace pasteurizer::grade
