// The pool on real processes: the one place where the time limit is a real clock, so these tests wait
// for it (a second at most); and the limits a run is held to, on a stand-in for a run that has found a
// hole in the program (stand_in_run.cpp).
#include "grade/class_grading.h"
#include "grade/posix/spawn_pool.h"
#include "grade/run_command.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pasteurizer::grade::ProcessEnd;
using pasteurizer::grade::ProcessJob;
using pasteurizer::grade::ProcessLimits;
using pasteurizer::testing::testPath;

// The argument list begins with the program's own name, since it becomes argv from argv[0] on.
// Both streams go to /dev/null and the limits stay at their defaults.
ProcessJob shell(const std::string& script) {
    return {"/bin/sh", {"sh", "-c", script}, "/dev/null", "/dev/null", {}};
}

// A folder that goes away with the test.
struct Folder {
    // The process id and test name keep test processes running side by side out of each other's
    // folders. current_test_info() is null outside a running test, so a Folder has to be made
    // inside a test body.
    fs::path root =
        fs::temp_directory_path() / ("spawn-pool-test-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Folder() { fs::create_directories(root); }
    ~Folder() { fs::remove_all(root); }
    // A copy would delete the folder in its destructor while the other object still used it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] std::string at(const std::string& relative) const { return (root / relative).string(); }
    [[nodiscard]] std::string write(const std::string& relative, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, so the text is
        // on disk before a job can open the path.
        std::ofstream(root / relative) << text;
        return at(relative);
    }
    [[nodiscard]] std::string read(const std::string& relative) const {
        std::ostringstream text;
        // A file that is missing reads as empty text, so a comparison with the expected text fails
        // rather than throws.
        text << std::ifstream(root / relative).rdbuf();
        return text.str();
    }
};

TEST(SpawnPool, EachJobEndsAsItsProcessDidAndOnePastItsLimitIsStopped) {
    // With exec, sleep takes over the shell's process, so the signal that stops the job reaches
    // the sleeper itself and no child is left behind. $$ is the shell's own process id.
    const std::vector<ProcessJob> jobs = {
        shell("exit 3"),
        shell("exec sleep 30"),
        shell("kill -SEGV $$"),
        {"/nonexistent/program", {"program"}, "/dev/null", "/dev/null", {}},
    };
    // Keyed by job index, because jobs may end in another order than they were given.
    std::map<std::size_t, ProcessEnd> ends;
    pasteurizer::grade::posix::SpawnPool pool;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        pool.runAll(jobs, 2, 1000ms, [&](std::size_t index, const ProcessEnd& end) { ends[index] = end; }));
    const auto took = std::chrono::steady_clock::now() - started;

    // Checked before the lookups below, since operator[] would quietly add a default entry for a
    // job that was never reported.
    ASSERT_EQ(ends.size(), jobs.size());
    EXPECT_EQ(ends[0].how, ProcessEnd::How::Exited);
    EXPECT_EQ(ends[0].code, 3);
    EXPECT_EQ(ends[1].how, ProcessEnd::How::TimedOut);
    EXPECT_EQ(ends[2].how, ProcessEnd::How::Signalled);
    EXPECT_EQ(ends[2].code, SIGSEGV);
    EXPECT_EQ(ends[3].how, ProcessEnd::How::NotStarted) << "a program that is not there cannot end well";
    EXPECT_EQ(ends[3].problem, "/nonexistent/program: No such file or directory");
    // The sleeper was stopped near its limit (asked to end, which sleep does at once), not after 30 s.
    EXPECT_LT(took, 20s);
}

// The code is an exit status when how is Exited and a signal number when it is Signalled. The name
// also becomes the name of the job's output file.
struct LimitCase {
    const char* name;
    ProcessLimits limits;
    std::vector<std::string> task; // stand_in_run's arguments
    ProcessEnd::How how;
    int code;
};

TEST(SpawnPool, EachJobIsHeldToItsLimitsByTheSystem) {
    const Folder f;
    const std::vector<LimitCase> cases{
        {"memory past the address space",
         {.addressSpaceBytes = 300'000'000},
         {"allocate", "600"},
         ProcessEnd::How::Exited,
         1},
        {"memory within the address space",
         {.addressSpaceBytes = 300'000'000},
         {"allocate", "100"},
         ProcessEnd::How::Exited,
         0},
        {"past the processor time", {.processorTime = 1s}, {"spin"}, ProcessEnd::How::Signalled, SIGXCPU},
        {"a file past the file size",
         {.fileBytes = 1'000'000},
         {"write", "2", f.at("big")},
         ProcessEnd::How::Signalled,
         SIGXFSZ},
        {"a file within the file size",
         {.fileBytes = 3'000'000},
         {"write", "2", f.at("small")},
         ProcessEnd::How::Exited,
         0},
        {"privileges", {.noNewPrivileges = true}, {"privileges"}, ProcessEnd::How::Exited, 0},
    };
    std::vector<ProcessJob> jobs;
    for (const LimitCase& c : cases) {
        ProcessJob job{testPath("STAND_IN_RUN"),
                       {"stand_in_run"},
                       f.at(std::string(c.name) + ".out"),
                       "/dev/null",
                       c.limits};
        job.arguments.insert(job.arguments.end(), c.task.begin(), c.task.end());
        jobs.push_back(job);
    }
    std::map<std::size_t, ProcessEnd> ends;
    pasteurizer::grade::posix::SpawnPool pool;
    // The 20 s is a backstop: the spinning job should meet its 1 s of processor time long before,
    // and would count as TimedOut otherwise.
    ASSERT_TRUE(
        pool.runAll(jobs, 3, 20s, [&](std::size_t index, const ProcessEnd& end) { ends[index] = end; }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ends[i].how, cases[i].how) << cases[i].name << ": " << ends[i].problem;
        EXPECT_EQ(ends[i].code, cases[i].code) << cases[i].name;
    }
    // The byte is aimed at offset 2,000,000, past the limit of 1,000,000. A file that was never
    // created passes too, and testing exists first keeps file_size from throwing.
    EXPECT_FALSE(fs::exists(f.at("big")) && fs::file_size(f.at("big")) > 1'000'000)
        << "nothing past the limit";
    // The file name comes from the case named "privileges", so the two must change together.
    EXPECT_EQ(f.read("privileges.out"),
              "no new privileges 1, core files 0 bytes, killed with its parent by 9\n")
        << "no core file and an end with the pool, whatever the job's limits";
}

// A class on the stand-in: two submissions pass, one writes a file far past the limit of a run.
TEST(GradeOnRealProcesses, ARunPastALimitIsItsStudentsErrorAndTheOthersAreGraded) {
    const Folder f;
    const std::string checks =
        f.write("checks.toml", "[[check]]\nname = \"fills\"\neventually = \"level >= 15\"\n");
    const std::vector<std::string> class_{f.write("alice.toml", "# stand-in: passes\n"),
                                          f.write("bob.toml", "# stand-in: writes past 100 MB\n"),
                                          f.write("carol.toml", "# stand-in: passes\n")};
    std::vector<std::string> arguments{"--check", checks, "--out", f.at("out"), "--jobs", "2"};
    arguments.insert(arguments.end(), class_.begin(), class_.end());
    pasteurizer::grade::posix::SpawnPool pool;
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        pasteurizer::grade::runGradeCommand(arguments, pool, testPath("STAND_IN_RUN"), out, err);

    EXPECT_EQ(status, 3) << err.str();
    // Bob's reason is quoted because it holds a comma, and his counts stay 0 and 0: a stopped run
    // is an error, not a failed check.
    EXPECT_EQ(f.read("out/grades.csv"),
              "student,outcome,passed,failed,score,reason\r\n"
              "alice,passed,1,0,100,\r\n"
              "bob,error,0,0,0,\"the run was stopped when it wrote past the limit of a run's file size, "
              "64 MB\"\r\n"
              "carol,passed,1,0,100,\r\n");
    EXPECT_LT(fs::file_size(f.at("out/runs/bob.vcd")), pasteurizer::grade::runFileBytes);
}

} // namespace
