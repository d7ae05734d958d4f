#include "grade/class_grading.h"

#include "grade/class_report.h"
#include "grade/grade_command_line.h"
#include "grade/results_file.h"
#include "grade/run_command.h"
#include "grade/run_outcome.h"
#include "grade/submissions.h"
#include "run/checks/check_file.h"
#include "run/faults/fault_scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace pasteurizer::grade {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

// Makes DIR and DIR/runs; false, said on `err`, when it cannot.
bool prepareFolder(const std::string& outDir, std::ostream& err) {
    std::error_code error;
    fs::create_directories(fs::path(outDir) / "runs", error);
    const fs::path probe = fs::path(outDir) / ".pasteurizer-sim-grade";
    if (!error && writeWhole(probe, "")) {
        fs::remove(probe, error);
        return true;
    }
    err << "pasteurizer-sim: grade: " << outDir << ": cannot write the report's folder"
        << (error ? ": " + error.message() : std::string()) << "\n";
    return false;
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
    for (const std::string* file :
         {&files.report, &files.trace, &files.picture, &files.output, &files.errors}) {
        fs::remove(fs::path(outDir) / *file, error);
    }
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
    if (line.paths.empty()) {
        err << "pasteurizer-sim: grade: no submissions: name the students' files or folders\n";
        return classNotGraded;
    }
    if (!prepareFolder(line.outDir, err)) {
        return classNotGraded;
    }
    const std::vector<Submission> submissions = shardOf(findSubmissions(line.paths), line.shard, line.shards);
    const ClassSettings settings{program, line.checkFile, line.faultsFile, line.variantPerSubmission,
                                 line.outDir};

    ClassResult result;
    result.checkFile = printable(line.checkFile);
    result.rules = *rules;
    result.shard = line.shard;
    result.shards = line.shards;
    result.students.resize(submissions.size());
    std::vector<ProcessJob> jobs;
    std::vector<std::size_t> jobStudent;
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        clearRunFiles(line.outDir, submissions[i]);
        if (!submissions[i].problem.empty()) {
            result.students[i] = unrunnable(submissions[i], settings);
            continue;
        }
        jobs.push_back(runJob(settings, submissions[i]));
        jobStudent.push_back(i);
    }
    const int parallel =
        line.jobs > 0 ? line.jobs : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    const bool whole =
        pool.runAll(jobs, parallel, line.timeLimit, [&](std::size_t job, const ProcessEnd& end) {
            const Submission& submission = submissions[jobStudent[job]];
            result.students[jobStudent[job]] = judgeRun(submission, settings, result.rules, line.timeLimit,
                                                        leftoversOf(jobs[job], end, line.outDir, submission));
        });
    if (!whole) {
        err << "pasteurizer-sim: grade: interrupted: the class was not graded\n";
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

// Copies a shard's run files into the merged report's folder.
bool copyRunFiles(const fs::path& from, const std::string& outDir, const StudentResult& row,
                  std::ostream& err) {
    for (const std::string* file : {&row.trace, &row.picture}) {
        if (file->empty()) {
            continue;
        }
        const fs::path source = from / *file;
        const fs::path target = fs::path(outDir) / *file;
        std::error_code error;
        if (fs::exists(target, error) && fs::equivalent(source, target, error)) {
            continue;
        }
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            err << "pasteurizer-sim: grade --merge: " << source.string()
                << ": cannot copy: " << error.message() << "\n";
            return false;
        }
    }
    return true;
}

// Reads one shard's results and checks it against those read before.
std::optional<ClassResult> readShard(const std::string& folder, const std::optional<ClassResult>& first,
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
    if (first && (shard->shards != first->shards || shard->rules != first->rules ||
                  shard->checkFile != first->checkFile)) {
        err << "pasteurizer-sim: grade --merge: " << folder
            << " is a shard of another class (its check file, "
            << "rules or number of shards differ)\n";
        return std::nullopt;
    }
    return *std::move(shard);
}

int mergeTheShards(const GradeCommandLine& line, std::ostream& out, std::ostream& err) {
    std::optional<ClassResult> merged;
    std::map<int, std::string> shardFolders;
    for (const std::string& folder : line.paths) {
        auto shard = readShard(folder, merged, err);
        if (!shard) {
            return classNotGraded;
        }
        if (!shardFolders.emplace(shard->shard, folder).second) {
            err << "pasteurizer-sim: grade --merge: " << folder << " and " << shardFolders[shard->shard]
                << " are both shard " << shard->shard << " of " << shard->shards << "\n";
            return classNotGraded;
        }
        if (!merged) {
            merged = *shard;
            merged->students.clear();
        }
        if (!prepareFolder(line.outDir, err)) {
            return classNotGraded;
        }
        for (const StudentResult& row : shard->students) {
            if (!copyRunFiles(folder, line.outDir, row, err)) {
                return classNotGraded;
            }
            merged->students.push_back(row);
        }
    }
    if (static_cast<int>(shardFolders.size()) != merged->shards) {
        std::string missing;
        for (int k = 1; k <= merged->shards; ++k) {
            if (!shardFolders.contains(k)) {
                missing += (missing.empty() ? "" : ", ") + std::to_string(k);
            }
        }
        err << "pasteurizer-sim: grade --merge: shards missing of " << merged->shards << ": " << missing
            << "\n";
        return classNotGraded;
    }
    merged->shard = 1;
    merged->shards = 1;
    sortStudents(merged->students);
    if (!writeClassReports(*merged, line.outDir, err)) {
        return classNotGraded;
    }
    out << merged->students.size() << " students from " << shardFolders.size() << " shards; the report is "
        << (fs::path(line.outDir) / "report.html").string() << "\n";
    return classStatus(*merged);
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
    const std::array<std::pair<const char*, std::string>, 4> reports{{
        {"report.html", classHtml(result, read)},
        {"grades.csv", gradesCsv(result)},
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
