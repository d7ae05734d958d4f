/*
 * Turns the arguments after the grade command into a GradeCommandLine, or into a Failure whose
 * text tells the user what to correct. One pass sorts the arguments into paths, flags and options
 * with a value; takeValue checks each value and stores it, while the names seen are collected in a
 * list. Options may come in any order, so the combination is judged only after the pass, by
 * checkTogether, from that list and the filled fields. The command's help text is kept here as
 * well.
 */
#include "grade/grade_command_line.h"

#include "plant/avr/mcu.h"
#include "run/run_duration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pasteurizer::grade {
namespace {

// A whole number from `lowest` to `highest`, digits only.
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    // Six digits are enough for the largest bound used here, 100000, and keep atoi well inside
    // int, where an overflow would be undefined. Leading zeros count towards the six: "000004" is
    // 4, "0000004" is refused.
    constexpr std::size_t mostDigits = 6;
    if (text.empty() || text.size() > mostDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::atoi(text.c_str());
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// Seconds in plain digits with an optional point, turned into whole milliseconds: "2.5" gives
// 2500. The character test comes first because strtod alone would also take signs, leading blanks,
// exponents, hexadecimal, inf and nan.
std::optional<std::chrono::milliseconds> timeLimit(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    constexpr double longest = 86'400;
    // strtod stops at the first character it cannot use, so "1.2.3" leaves end at the second point
    // and a lone "." leaves it at the start; both are refused here.
    if (end == nullptr || *end != '\0' || !(seconds >= 0.1) || seconds > longest) {
        return std::nullopt;
    }
    // Rounded rather than cut, since a decimal fraction may come out of the multiplication just
    // below the whole millisecond.
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// The names that parseGradeCommandLine lets through to takeValue. A new option needs an entry here
// and a branch there: without the entry it is refused as unknown, and without the branch its value
// is dropped with no message. One that goes to every run belongs in runOptions as well.
const std::array<std::string_view, 12> optionsWithValue{"--check",      "--out",     "--faults",  "--jobs",
                                                        "--time-limit", "--shard",   "--plant",   "--until",
                                                        "--max-run",    "--avr-mcu", "--avr-map", "--speed"};

// The options that go to every run, for the check that --merge is given none.
constexpr std::array<std::string_view, 6> runOptions{"--plant",   "--until",   "--max-run",
                                                     "--avr-mcu", "--avr-map", "--speed"};

// A --speed factor: above 0 and at most 1e9, or "max".
bool isSpeed(const std::string& text) {
    if (text == "max") {
        return true;
    }
    char* end = nullptr;
    const double factor = std::strtod(text.c_str(), &end);
    constexpr double fastest = 1e9;
    // The character test shuts out a minus sign and the words inf and nan, which strtod would
    // accept. The comparisons then drop 0 and anything over the limit, so "1e9" passes and "2e9"
    // does not.
    return end != nullptr && *end == '\0' && text.find_first_not_of("0123456789.e+") == std::string::npos &&
           factor > 0.0 && factor <= fastest;
}

// Checks and stores the value of one option; the caller has made sure that the name is in
// optionsWithValue and that the value is not empty. A bad value leaves its field untouched and
// comes back as a Failure quoting it. File and folder names are stored without being opened here.
Expected<void> takeValue(GradeCommandLine& line, std::string_view option, const std::string& value) {
    if (option == "--check") {
        line.checkFile = value;
    } else if (option == "--out") {
        line.outDir = value;
    } else if (option == "--faults") {
        line.faultsFile = value;
    } else if (option == "--jobs") {
        const auto jobs = wholeNumber(value, 1, 1024);
        if (!jobs) {
            return Failure("--jobs takes a number of runs at once from 1 to 1024, not \"" + value + "\"");
        }
        line.jobs = *jobs;
    } else if (option == "--time-limit") {
        const auto limit = timeLimit(value);
        if (!limit) {
            return Failure("--time-limit takes seconds from 0.1 to 86400, such as 30 or 2.5, not \"" + value +
                           "\"");
        }
        line.timeLimit = *limit;
    } else if (option == "--plant") {
        line.plantFile = value;
    } else if (option == "--until") {
        // The parsed duration serves only as a test and is thrown away; the field keeps the user's
        // text, because that is what the run is given.
        if (value != "batch" && !parseRunDuration(value)) {
            return Failure("--until takes batch or a run time such as 90s or 1500 ticks, not \"" + value +
                           "\"");
        }
        line.until = value;
    } else if (option == "--max-run") {
        if (value != "none" && !parseRunDuration(value)) {
            return Failure("--max-run takes a run time such as 30min, 600s or 10000 ticks, or none, not \"" +
                           value + "\"");
        }
        line.maxRun = value;
    } else if (option == "--avr-mcu") {
        if (!avr::findMcu(value)) {
            return Failure("--avr-mcu takes " + avr::knownMcus() + ", not \"" + value + "\"");
        }
        line.avrMcu = value;
    } else if (option == "--avr-map") {
        line.avrMap = value;
    } else if (option == "--speed") {
        if (!isSpeed(value)) {
            return Failure("--speed takes a factor above 0, such as 10, or max, not \"" + value + "\"");
        }
        line.speed = value;
    } else if (option == "--shard") {
        const auto slash = value.find('/');
        // With no slash, substr(0, npos) is the whole value, so k may well parse; n is then
        // nullopt and the test below refuses it. "2/4" gives k = 2 and n = 4, while "5/4" fails
        // because k exceeds n. A second slash ends up in n's text, which is then not all digits.
        const auto k = wholeNumber(value.substr(0, slash), 1, 100000);
        const auto n =
            slash == std::string::npos ? std::nullopt : wholeNumber(value.substr(slash + 1), 1, 100000);
        if (!k || !n || *k > *n) {
            return Failure("--shard takes K/N, the K-th of N parts from 1/N to N/N, such as 2/4, not \"" +
                           value + "\"");
        }
        line.shard = *k;
        line.shards = *n;
    }
    return {};
}

// Needs the names given besides the fields, because a field at its default does not show whether
// its option was used: --time-limit 30 leaves the same timeLimit as no option at all. An empty
// outDir or checkFile does mean not given, as empty values are refused earlier.
Expected<void> checkTogether(const GradeCommandLine& line, const std::vector<std::string>& given) {
    const auto was = [&given](std::string_view option) {
        return std::find(given.begin(), given.end(), option) != given.end();
    };
    if (line.outDir.empty()) {
        return Failure(std::string(line.merge ? "grade --merge" : "grade") +
                       " needs --out DIR, the report's folder");
    }
    if (line.merge) {
        // --out is absent because both modes need it. The list is walked in its own order, so with
        // several misplaced options the message names the first one listed, not the first one
        // typed.
        std::vector<std::string_view> forGrading{"--check",      "--faults", "--jobs",
                                                 "--time-limit", "--shard",  "--variant-per-submission"};
        forGrading.insert(forGrading.end(), runOptions.begin(), runOptions.end());
        for (const std::string_view option : forGrading) {
            if (was(option)) {
                return Failure("grade --merge joins graded shards: " + std::string(option) +
                               " is for grading");
            }
        }
        if (line.paths.empty()) {
            return Failure("grade --merge needs the shards' report folders");
        }
        return {};
    }
    if (line.checkFile.empty()) {
        return Failure("grade needs --check FILE, the rules every run is judged by");
    }
    return {};
}

} // namespace

Expected<GradeCommandLine> parseGradeCommandLine(const std::vector<std::string>& arguments) {
    GradeCommandLine line;
    std::vector<std::string> given;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Paths and options may be mixed, and a lone - counts as a path. Testing optionsEnded
        // before the check for -- makes a second -- a path too.
        if (optionsEnded || !argument.starts_with("-") || argument == "-") {
            line.paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first equals sign only, so --out=a=b has the value a=b. With none, equals
        // is npos and substr takes the whole argument.
        const auto equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        // Help wins at once: later arguments are not looked at and checkTogether is skipped, so
        // --help works without --out. A mistake that stands before it is still reported instead.
        if (option == "--help" || option == "-h") {
            line.help = true;
            return line;
        }
        // Names are compared without their values, so --jobs=2 followed by --jobs 4 is a repeat.
        if (std::find(given.begin(), given.end(), option) != given.end()) {
            return Failure(option + " is given twice: give it once");
        }
        given.push_back(option);
        if (option == "--merge" || option == "--variant-per-submission") {
            if (equals != std::string::npos) {
                return Failure(option + " takes no value");
            }
            (option == "--merge" ? line.merge : line.variantPerSubmission) = true;
            continue;
        }
        if (std::find(optionsWithValue.begin(), optionsWithValue.end(), option) == optionsWithValue.end()) {
            return Failure("grade has no option " + option);
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The increment makes the loop pass over the value, which is taken as it stands, even
            // when it starts with a dash.
            value = arguments[++i];
        } else {
            return Failure(option + " needs a value");
        }
        // Covers both --out= and an empty argument after --out. Since nothing empty is stored, an
        // empty string field goes on meaning that its option was not given.
        if (value.empty()) {
            return Failure(option + " needs a value");
        }
        if (auto taken = takeValue(line, option, value); !taken) {
            return std::move(taken).error();
        }
    }
    if (auto together = checkTogether(line, given); !together) {
        return std::move(together).error();
    }
    return line;
}

// Adjacent literals join into one string, so a literal without \n runs on into the next. Defaults
// and exit statuses are written out by hand: a change to the 30 seconds of timeLimit, to
// classNotGraded or to someDidNotPass has to be made here too.
std::string gradeHelp() {
    return "Grading a class:\n"
           "  pasteurizer-sim grade --check FILE --out DIR [--faults FILE] [--variant-per-submission]\n"
           "                        [--plant FILE] [--until batch|TIME] [--max-run TIME] [--speed FACTOR]\n"
           "                        [--avr-mcu NAME] [--avr-map FILE]\n"
           "                        [--jobs N] [--time-limit SECONDS] [--shard K/N] SUBMISSION...\n"
           "  pasteurizer-sim grade --merge --out DIR SHARD_DIR...\n"
           "\n"
           "Runs each submission (a controller script, an Arduino firmware image (.hex, .elf), or a folder\n"
           "holding one; the student's name is the file's name without its extension and the Arduino IDE's\n"
           "suffixes, or the folder's name) headless at full speed until its batch\n"
           "is finished, judged by the rules of the check file, and writes DIR/report.html (one page: a row\n"
           "per student, a verdict per rule, the time the batch took, a picture of the run, the trace "
           "file),\n"
           "DIR/grades.csv (student,outcome,passed,failed,score,reason) and DIR/junit.xml (a test suite per\n"
           "student). A submission that cannot run gets its row with the reason; the rest are graded.\n"
           "\n"
           "  --check FILE              the rules every run is judged by; a rule's weight counts in the "
           "score\n"
           "  --out DIR                 the report's folder (made when missing)\n"
           "  --faults FILE             the instructor's faults, armed in every run\n"
           "  --variant-per-submission  run each submission on a plant variant named after its student\n"
           "                            (of the --plant file's plant, as --plant FILE --variant STUDENT)\n"
           "  --plant FILE              the plant every run has (docs/plants.md)\n"
           "  --until batch|TIME        each run's end (default batch: the tank drained and settled)\n"
           "  --max-run TIME|none       end a run still going after TIME of run time (default: 10 min for a\n"
           "                            script; for firmware 4 times the plant's batch time, whole seconds)\n"
           "  --speed FACTOR|max        each run's time scale (default max)\n"
           "  --avr-mcu NAME            the board of every firmware run (default: the board the file says,\n"
           "                            else the Arduino Uno)\n"
           "  --avr-map FILE            the wiring of every firmware run's board\n"
           "  --jobs N                  runs at once (default: one per processor)\n"
           "  --time-limit SECONDS      stop a run that takes longer, in wall time (default 30)\n"
           "  --shard K/N               grade only the K-th of N parts of the class (by sorted student\n"
           "                            name), for spreading a class over machines; join with --merge\n"
           "  --merge                   join the report folders of the shards into one report in DIR\n"
           "\n"
           "Exit status: 0 every student passed, 3 a run failed or could not be graded, 1 the class could\n"
           "not be graded at all (a bad command line or check file, DIR not writable, no submissions).\n";
}

} // namespace pasteurizer::grade
