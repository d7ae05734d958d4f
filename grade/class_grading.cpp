#include "grade/class_grading.h"

#include "grade/class_report.h"
#include "grade/firmware_board.h"
#include "grade/grade_command_line.h"
#include "grade/results_file.h"
#include "grade/run_command.h"
#include "grade/run_outcome.h"
#include "grade/submissions.h"
#include "plant/avr/map_file.h"
#include "run/checks/check_file.h"
#include "run/faults/fault_scenario.h"
#include "run/input_file.h"
#include "run/plants/plant_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace pasteurizer::grade {
namespace {

namespace fs = std::filesystem;

// The largest file of a report's folder the grader reads: a run's report, its errors, its picture, a
// shard's results.
constexpr std::size_t largestFolderFile = 64'000'000;

// A regular file of the report's folder, read without waiting and within a bound; none when it cannot be.
std::optional<std::string> readWhole(const fs::path& path) {
    auto text = readRegularFile(path.string(), largestFolderFile);
    if (!text) {
        return std::nullopt;
    }
    return *std::move(text);
}

bool writeWhole(const fs::path& path, const std::string& text) {
    // Written beside and renamed over: a reader never sees half a report.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(part, path, error);
    return !error;
}

bool isNonEmptyFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
}

// Why a file cannot be made in `folder`; empty when one can.
std::string cannotWriteIn(const fs::path& folder) {
    const fs::path probe = folder / ".pasteurizer-sim-grade";
    std::FILE* file = std::fopen(probe.c_str(), "we");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    std::fclose(file);
    std::error_code error;
    fs::remove(probe, error);
    return {};
}

// The files a grading writes into the report's folder beside runs/.
constexpr std::array<std::string_view, 5> reportFiles{"report.html", "grades.csv", "gradebook.csv",
                                                      "junit.xml", resultsFileName};

// Makes DIR and DIR/runs, and takes away the reports of an earlier grading there, before any of its runs'
// files is touched: the folder never holds a report of runs it no longer has. False, said on `err`, when
// the grader cannot write there (the class's failure, not its students').
bool prepareFolder(const std::string& outDir, std::ostream& err) {
    const fs::path runs = fs::path(outDir) / "runs";
    std::error_code error;
    fs::create_directories(runs, error);
    if (error) {
        err << "pasteurizer-sim: grade: " << outDir
            << ": cannot write the report's folder: " << error.message() << "\n";
        return false;
    }
    for (const auto& [folder, what] :
         {std::pair{fs::path(outDir), "the report's folder"}, std::pair{runs, "the runs' folder"}}) {
        if (const std::string reason = cannotWriteIn(folder); !reason.empty()) {
            err << "pasteurizer-sim: grade: " << folder.string() << ": cannot write " << what << ": "
                << reason << "\n";
            return false;
        }
    }
    for (const std::string_view name : reportFiles) {
        if (fs::remove(fs::path(outDir) / name, error); error) {
            err << "pasteurizer-sim: grade: " << (fs::path(outDir) / name).string()
                << ": cannot take away the earlier grading's report: " << error.message() << "\n";
            return false;
        }
    }
    return true;
}

// The check file's rules; none, said on `err`, when the file is wrong.
std::optional<std::vector<RuleHead>> readRules(const std::string& path, std::ostream& err) {
    auto file = loadCheckFile(path);
    if (!file) {
        err << "pasteurizer-sim: grade: " << file.error().message() << "\n";
        return std::nullopt;
    }
    std::vector<RuleHead> rules;
    for (const CheckRule& rule : file->rules) {
        rules.push_back({rule.name, rule.weight});
    }
    return rules;
}

// The lines a firmware said on its serial line, as its run wrote them to standard error ("serial: ..."),
// without the prefix; empty for none.
std::string serialLines(const std::string& errors) {
    constexpr std::string_view prefix = "serial: ";
    std::string lines;
    std::size_t at = 0;
    while (at < errors.size()) {
        const auto end = std::min(errors.find('\n', at), errors.size());
        const std::string_view line = std::string_view(errors).substr(at, end - at);
        if (line.starts_with(prefix)) {
            lines += std::string(line.substr(prefix.size())) + "\n";
        }
        at = end + 1;
    }
    return lines;
}

RunLeftovers leftoversOf(const ProcessJob& job, const ProcessEnd& end, const std::string& outDir,
                         const Submission& submission) {
    const RunFiles files = runFiles(submission);
    RunLeftovers run;
    run.end = end;
    run.report = readWhole(fs::path(outDir) / files.report);
    run.errors = readWhole(job.errors).value_or("");
    run.traceWritten = isNonEmptyFile(fs::path(outDir) / files.trace);
    run.pictureWritten = isNonEmptyFile(fs::path(outDir) / files.picture);
    return run;
}

// The files of an earlier grading of the same student, which this run's must not be mistaken for.
void clearRunFiles(const std::string& outDir, const Submission& submission) {
    const RunFiles files = runFiles(submission);
    std::error_code error;
    for (const std::string* file : {&files.report, &files.trace, &files.picture, &files.output, &files.errors,
                                    &files.controller, &files.page, &files.serial}) {
        if (!file->empty()) {
            fs::remove(fs::path(outDir) / *file, error);
        }
    }
}

// Makes the copy of the controller that the run reads (runsACopy); why not, when it cannot be made.
std::string copyController(const std::string& outDir, const Submission& submission) {
    auto text = readRegularFile(submission.controller, largestFolderFile);
    if (!text) {
        return "the controller cannot be read: " + text.error().message();
    }
    const fs::path copy = fs::path(outDir) / runFiles(submission).controller;
    if (!writeWhole(copy, *text)) {
        return "the controller cannot be copied to " + printable(copy.string());
    }
    return {};
}

int gradeTheClass(const GradeCommandLine& line, ProcessPool& pool, const std::string& program,
                  std::ostream& out, std::ostream& err) {
    const auto rules = readRules(line.checkFile, err);
    if (!rules) {
        return classNotGraded;
    }
    if (!line.faultsFile.empty()) {
        if (const auto scenario = faults::readScenarioFile(line.faultsFile); !scenario) {
            err << "pasteurizer-sim: grade: --faults: " << scenario.error().message() << "\n";
            return classNotGraded;
        }
    }
    PlantFile plant;
    if (!line.plantFile.empty()) {
        auto read = readPlantFile(line.plantFile);
        if (!read) {
            err << "pasteurizer-sim: grade: --plant " << read.error().message() << "\n";
            return classNotGraded;
        }
        plant = *std::move(read);
    }
    if (!line.avrMap.empty()) {
        if (const auto map = avr::readMapFile(line.avrMap); !map) {
            err << "pasteurizer-sim: grade: --avr-map " << map.error().message() << "\n";
            return classNotGraded;
        }
    }
    if (line.paths.empty()) {
        err << "pasteurizer-sim: grade: no submissions: name the students' files or folders\n";
        return classNotGraded;
    }
    if (!prepareFolder(line.outDir, err)) {
        return classNotGraded;
    }
    std::vector<Submission> submissions = shardOf(findSubmissions(line.paths), line.shard, line.shards);
    ClassSettings settings;
    settings.program = program;
    settings.checkFile = line.checkFile;
    settings.faultsFile = line.faultsFile;
    settings.variantPerSubmission = line.variantPerSubmission;
    settings.outDir = line.outDir;
    settings.limits = runLimits(line.timeLimit);
    settings.run.plantFile = line.plantFile;
    settings.run.until = line.until;
    settings.run.maxRun = line.maxRun;
    settings.run.firmwareMaxRun = defaultFirmwareCap(plant.plant);
    settings.run.avrMcu = line.avrMcu;
    settings.run.avrMap = line.avrMap;
    settings.run.speed = line.speed;
    // Each firmware's board, where the class names none: the one the file says it was built for.
    bool anyFirmware = false;
    for (Submission& submission : submissions) {
        if (submission.problem.empty() && submission.kind->firmware) {
            anyFirmware = true;
            if (line.avrMcu.empty()) {
                const FirmwareBoard board = firmwareBoard(submission.controller);
                submission.mcu = board.mcu;
                submission.boardNote = board.note;
            }
        }
    }

    ClassResult result;
    result.checkFile = printable(line.checkFile);
    result.runOptions = printable(runOptionsText(settings, anyFirmware));
    result.rules = *rules;
    result.shard = line.shard;
    result.shards = line.shards;
    result.students.resize(submissions.size());
    std::vector<ProcessJob> jobs;
    std::vector<std::size_t> jobStudent;
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        clearRunFiles(line.outDir, submissions[i]);
        if (submissions[i].problem.empty() && runsACopy(submissions[i])) {
            submissions[i].problem = copyController(line.outDir, submissions[i]);
        }
        if (!submissions[i].problem.empty()) {
            result.students[i] = unrunnable(submissions[i], settings);
            continue;
        }
        jobs.push_back(runJob(settings, submissions[i]));
        jobStudent.push_back(i);
    }
    const int parallel =
        line.jobs > 0 ? line.jobs : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    std::string folderFailed; // a run's files could not be made: the grader's folder failed, not the run
    const bool whole =
        pool.runAll(jobs, parallel, line.timeLimit, [&](std::size_t job, const ProcessEnd& end) {
            const Submission& submission = submissions[jobStudent[job]];
            if (end.filesFailed && folderFailed.empty()) {
                folderFailed = end.problem;
            }
            const RunLeftovers leftovers = leftoversOf(jobs[job], end, line.outDir, submission);
            StudentResult& row = result.students[jobStudent[job]];
            row = judgeRun(submission, settings, result.rules, line.timeLimit, leftovers);
            // A firmware's serial lines, in a file of their own beside its trace.
            if (const std::string serial = serialLines(leftovers.errors); !serial.empty()) {
                const std::string file = runFiles(submission).serial;
                if (writeWhole(fs::path(line.outDir) / file, serial)) {
                    row.serial = file;
                }
            }
        });
    if (!whole) {
        err << "pasteurizer-sim: grade: interrupted: the class was not graded\n";
        return classNotGraded;
    }
    if (!folderFailed.empty()) {
        err << "pasteurizer-sim: grade: " << folderFailed << ": the class was not graded\n";
        return classNotGraded;
    }
    sortStudents(result.students);
    if (!writeClassReports(result, line.outDir, err)) {
        return classNotGraded;
    }
    const auto count = [&result](Outcome outcome) {
        return std::count_if(result.students.begin(), result.students.end(),
                             [outcome](const StudentResult& row) { return row.outcome == outcome; });
    };
    out << result.students.size() << " graded: " << count(Outcome::Passed) << " passed, "
        << count(Outcome::Failed) << " failed, " << count(Outcome::Error)
        << " could not be graded; the report is " << (fs::path(line.outDir) / "report.html").string() << "\n";
    return classStatus(result);
}

// Why `relative`, a path a shard's results give for a run's file, is no plain file inside `folder`;
// empty when it is one. Only a path of the grader's own making passes: relative, each of its names of
// letters, digits, '.', '_' and '-' and not starting with '.', no link on the way and a regular file at
// its end. So no path reaches outside the shard's folder (an absolute path, "..") nor, as a link in the
// page, anything but a file (a "javascript:" address).
std::string notAFileOfTheShard(const std::string& relative, const fs::path& folder) {
    const auto plainName = [](std::string_view name) {
        return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
        });
    };
    std::string_view rest(relative);
    fs::path at = folder;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (!plainName(name)) {
            return "is not a path inside the shard's folder";
        }
        at /= std::string(name);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(at, error);
        if (error || !fs::exists(status)) {
            return "is not in the shard's folder";
        }
        if (fs::is_symlink(status)) {
            return "is a link, not a plain file of the shard's folder";
        }
        if (slash == std::string_view::npos) {
            return fs::is_regular_file(status) ? std::string() : "is not a plain file";
        }
        if (!fs::is_directory(status)) {
            return "is not in the shard's folder";
        }
        rest.remove_prefix(slash + 1);
    }
}

// A shard with its folder, read and checked.
struct Shard {
    std::string folder;
    ClassResult result;
};

// Reads one shard's results and checks them: against those read before, and every file they name.
std::optional<Shard> readShard(const std::string& folder, const std::optional<Shard>& first,
                               std::ostream& err) {
    const fs::path path = fs::path(folder) / resultsFileName;
    const auto text = readWhole(path);
    if (!text) {
        err << "pasteurizer-sim: grade --merge: " << path.string() << ": cannot read (is " << folder
            << " a graded shard's report folder?)\n";
        return std::nullopt;
    }
    auto shard = readResults(*text, path.string());
    if (!shard) {
        err << "pasteurizer-sim: grade --merge: " << shard.error().message() << "\n";
        return std::nullopt;
    }
    if (first && (shard->shards != first->result.shards || shard->rules != first->result.rules ||
                  shard->checkFile != first->result.checkFile)) {
        err << "pasteurizer-sim: grade --merge: " << folder
            << " is a shard of another class (its check file, "
            << "rules or number of shards differ)\n";
        return std::nullopt;
    }
    if (first && shard->runOptions != first->result.runOptions) {
        err << "pasteurizer-sim: grade --merge: " << folder
            << " is a shard graded with other options for each run (" << shard->runOptions << ", not "
            << first->result.runOptions << ")\n";
        return std::nullopt;
    }
    for (const StudentResult& row : shard->students) {
        for (const auto& [file, what] : {std::pair{&row.trace, "trace"}, std::pair{&row.picture, "picture"},
                                         std::pair{&row.serial, "serial lines"}}) {
            if (file->empty()) {
                continue;
            }
            if (const std::string wrong = notAFileOfTheShard(*file, folder); !wrong.empty()) {
                err << "pasteurizer-sim: grade --merge: " << path.string() << ": student \""
                    << printable(row.student) << "\": the " << what << " \"" << printable(*file) << "\" "
                    << wrong << ": the shard is refused\n";
                return std::nullopt;
            }
        }
    }
    return Shard{folder, *std::move(shard)};
}

// Copies a shard's run files into the merged report's folder; `claimed` holds the files copied so far,
// so that no shard's file overwrites another's.
bool copyRunFiles(const Shard& shard, const std::string& outDir, std::set<std::string>& claimed,
                  std::ostream& err) {
    for (const StudentResult& row : shard.result.students) {
        for (const std::string* file : {&row.trace, &row.picture, &row.serial}) {
            if (file->empty()) {
                continue;
            }
            const fs::path source = fs::path(shard.folder) / *file;
            const fs::path target = fs::path(outDir) / *file;
            if (!claimed.insert(*file).second) {
                err << "pasteurizer-sim: grade --merge: " << source.string()
                    << ": another shard has a file of that name: are two shards of one class given?\n";
                return false;
            }
            std::error_code error;
            if (fs::exists(target, error) && fs::equivalent(source, target, error)) {
                continue;
            }
            // A file there (or a link, which is not followed) gives way to the shard's.
            fs::create_directories(target.parent_path(), error);
            fs::remove(target, error);
            fs::copy_file(source, target, error);
            if (error) {
                err << "pasteurizer-sim: grade --merge: " << source.string()
                    << ": cannot copy: " << error.message() << "\n";
                return false;
            }
        }
    }
    return true;
}

int mergeTheShards(const GradeCommandLine& line, std::ostream& out, std::ostream& err) {
    // Every shard is read and checked before the merged folder is touched.
    std::vector<Shard> shards;
    std::map<int, std::string> shardFolders;
    for (const std::string& folder : line.paths) {
        auto shard = readShard(folder, shards.empty() ? std::nullopt : std::optional(shards.front()), err);
        if (!shard) {
            return classNotGraded;
        }
        const int k = shard->result.shard;
        if (!shardFolders.emplace(k, folder).second) {
            err << "pasteurizer-sim: grade --merge: " << folder << " and " << shardFolders[k]
                << " are both shard " << k << " of " << shard->result.shards << "\n";
            return classNotGraded;
        }
        shards.push_back(*std::move(shard));
    }
    ClassResult merged = shards.front().result;
    merged.students.clear();
    if (static_cast<int>(shardFolders.size()) != merged.shards) {
        std::string missing;
        for (int k = 1; k <= merged.shards; ++k) {
            if (!shardFolders.contains(k)) {
                missing += (missing.empty() ? "" : ", ") + std::to_string(k);
            }
        }
        err << "pasteurizer-sim: grade --merge: shards missing of " << merged.shards << ": " << missing
            << "\n";
        return classNotGraded;
    }
    if (!prepareFolder(line.outDir, err)) {
        return classNotGraded;
    }
    std::set<std::string> claimed;
    for (const Shard& shard : shards) {
        if (!copyRunFiles(shard, line.outDir, claimed, err)) {
            return classNotGraded;
        }
        merged.students.insert(merged.students.end(), shard.result.students.begin(),
                               shard.result.students.end());
    }
    merged.shard = 1;
    merged.shards = 1;
    sortStudents(merged.students);
    if (!writeClassReports(merged, line.outDir, err)) {
        return classNotGraded;
    }
    out << merged.students.size() << " students from " << shardFolders.size() << " shards; the report is "
        << (fs::path(line.outDir) / "report.html").string() << "\n";
    return classStatus(merged);
}

} // namespace

int classStatus(const ClassResult& result) {
    const bool allPassed =
        std::all_of(result.students.begin(), result.students.end(),
                    [](const StudentResult& row) { return row.outcome == Outcome::Passed; });
    return allPassed ? 0 : someDidNotPass;
}

bool writeClassReports(const ClassResult& result, const std::string& outDir, std::ostream& err) {
    const fs::path folder(outDir);
    const auto read = [&folder](const std::string& relative) {
        return readWhole(folder / relative).value_or("");
    };
    // Each student's own page first: the class's page links to them.
    for (const StudentResult& row : result.students) {
        if (!writeWhole(folder / studentPage(row), studentHtml(result, row, read))) {
            err << "pasteurizer-sim: grade: " << (folder / studentPage(row)).string() << ": cannot write\n";
            return false;
        }
    }
    const std::array<std::pair<const char*, std::string>, 5> reports{{
        {"report.html", classHtml(result, read)},
        {"grades.csv", gradesCsv(result)},
        {"gradebook.csv", gradebookCsv(result)},
        {"junit.xml", classJunit(result)},
        {resultsFileName.data(), resultsText(result)},
    }};
    for (const auto& [name, text] : reports) {
        if (!writeWhole(folder / name, text)) {
            err << "pasteurizer-sim: grade: " << (folder / name).string() << ": cannot write\n";
            return false;
        }
    }
    return true;
}

int runGradeCommand(const std::vector<std::string>& arguments, ProcessPool& pool, const std::string& program,
                    std::ostream& out, std::ostream& err) {
    auto parsed = parseGradeCommandLine(arguments);
    if (!parsed) {
        err << "pasteurizer-sim: grade: " << parsed.error().message()
            << "\nTry 'pasteurizer-sim grade --help'.\n";
        return classNotGraded;
    }
    const GradeCommandLine& line = *parsed;
    if (line.help) {
        out << gradeHelp();
        return 0;
    }
    return line.merge ? mergeTheShards(line, out, err) : gradeTheClass(line, pool, program, out, err);
}

} // namespace pasteurizer::grade
