// Grading a class without running anything: the students found in the paths given, each run's command,
// what a run left turned into its row, and the reports a gradebook, CI and a browser read.

#include "grade/class_grading.h"
#include "grade/class_report.h"
#include "grade/grade_command_line.h"
#include "grade/results_file.h"
#include "grade/run_command.h"
#include "grade/run_outcome.h"
#include "grade/submissions.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace pasteurizer::grade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of submissions that goes away with the test.
struct Folder {
    // The process id and the test's name keep tests that run at the same time, in one process or
    // several, out of each other's folders.
    fs::path root =
        fs::temp_directory_path() / ("grade-test-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Folder() { fs::create_directories(root); }
    ~Folder() { fs::remove_all(root); }
    // A copy would share the path, and the first of the two to go would delete the folder under
    // the other.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // Makes the parent folders too, writes one line of script text whatever the extension, and
    // returns the full path. Calling it with the same name again writes the file anew.
    std::string file(const std::string& relative) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "initial = \"waiting\"\n";
        return (root / relative).string();
    }
};

// Returns a pointer into the vector it is given, so that vector must stay alive and unchanged
// while the pointer is used. An unknown student gives nullptr, which the tests check first where a
// bad lookup would otherwise crash them.
const Submission* named(const std::vector<Submission>& class_, const std::string& student) {
    const auto it =
        std::find_if(class_.begin(), class_.end(), [&](const Submission& s) { return s.student == student; });
    return it == class_.end() ? nullptr : &*it;
}

// Each path given yields one entry, usable or not. A path that can't be graded keeps its place in
// the class with the reason in `problem`, so no student drops out silently.
TEST(Submissions, AFileOrAFolderOfOneScriptIsAStudentAnythingElseSaysWhy) {
    const Folder f;
    const std::vector<std::string> paths{
        f.file("alice.toml"),
        f.file("bob/main.toml"),
        f.file("notes.txt"),
        (f.root / "carol").string(),
        f.file("dave/a.toml"),
        f.file("dave/b.toml"),
        (f.root / "erin.toml").string(),
    };
    // carol is an empty folder, while erin.toml is never made. The two must get different
    // messages.
    fs::create_directories(f.root / "carol");
    // "/main.toml" has ten characters; cutting them off leaves bob's folder, and the slash added
    // back is the trailing slash under test.
    const auto class_ = findSubmissions({paths[0], paths[1].substr(0, paths[1].size() - 10) + "/", paths[2],
                                         paths[3], (f.root / "dave").string(), paths[6]});
    ASSERT_EQ(class_.size(), 6U);
    EXPECT_EQ(class_[0].student, "alice") << "sorted by name";
    EXPECT_EQ(class_[0].port, "virtual:script:" + paths[0]);
    ASSERT_NE(named(class_, "bob"), nullptr) << "a folder given with a trailing slash is named all the same";
    EXPECT_EQ(named(class_, "bob")->controller, (f.root / "bob" / "main.toml").string());
    EXPECT_EQ(named(class_, "notes")->problem,
              "not a controller: a submission is a controller script (.toml), a "
              "firmware image (.hex, .elf), or a folder holding one");
    EXPECT_EQ(named(class_, "carol")->problem,
              "the folder holds no controller: a controller script (.toml), a firmware image (.hex, .elf)");
    // The message lists the file names in sorted order, so it doesn't depend on the order in which
    // the file system returns them.
    EXPECT_EQ(named(class_, "dave")->problem,
              "the folder holds 2 controllers (a.toml, b.toml): it should hold one");
    EXPECT_EQ(named(class_, "erin")->problem, "no such file or folder");
}

// The Arduino IDE's exports, arduino-cli's and avr-gcc's: the student is the sketch's name, and a sketch
// folder holding the images of one build is that one program.
TEST(Submissions, AnArduinoExportIsNamedAfterItsSketchAndRunsOnTheBoard) {
    struct Case {
        const char* file;
        const char* student;
    };
    // For an image the name is cut at ".ino", so board and bootloader parts vanish. A script loses
    // only its last extension, hence "Alan.standard". In ".ino.hex" a cut at ".ino" would leave an
    // empty name, so only ".hex" goes.
    for (const Case& c :
         {Case{"Alan.ino.standard.hex", "Alan"}, Case{"Alan.ino.with_bootloader.standard.hex", "Alan"},
          Case{"Alan.ino.mega.hex", "Alan"}, Case{"Alan.ino.with_bootloader.mega.hex", "Alan"},
          Case{"Alan.ino.hex", "Alan"}, Case{"Alan.ino.elf", "Alan"}, Case{"Alan.hex", "Alan"},
          Case{"Alan.standard.toml", "Alan.standard"}, Case{".ino.hex", ".ino"}}) {
        EXPECT_EQ(studentOf(c.file), c.student) << c.file;
    }
    const Folder f;
    // Every one of these files gets the same script text from f.file, so the choice between them
    // has to come from their names. Bea holds two exports of one build, Cy three images of one
    // build and Dora builds for two boards.
    for (const char* file :
         {"Bea/Bea.ino", "Bea/Bea.ino.standard.hex", "Bea/Bea.ino.with_bootloader.standard.hex",
          "Cy/Cy.ino.hex", "Cy/Cy.ino.elf", "Cy/Cy.ino.with_bootloader.hex", "Dora/Dora.ino.standard.hex",
          "Dora/Dora.ino.mega.hex"}) {
        f.file(file);
    }
    const auto class_ = findSubmissions({f.file("Alan.ino.standard.hex"), (f.root / "Bea").string(),
                                         (f.root / "Cy").string(), (f.root / "Dora").string()});
    ASSERT_NE(named(class_, "Alan"), nullptr);
    // The port's prefix decides what runs the controller: "avr:" for a firmware image,
    // "virtual:script:" for a script.
    EXPECT_EQ(named(class_, "Alan")->port, "avr:" + (f.root / "Alan.ino.standard.hex").string());
    ASSERT_NE(named(class_, "Bea"), nullptr);
    EXPECT_EQ(named(class_, "Bea")->problem, "");
    EXPECT_EQ(named(class_, "Bea")->controller, (f.root / "Bea" / "Bea.ino.standard.hex").string())
        << "the program alone, not the export with the bootloader";
    ASSERT_NE(named(class_, "Cy"), nullptr);
    EXPECT_EQ(named(class_, "Cy")->controller, (f.root / "Cy" / "Cy.ino.elf").string())
        << "arduino-cli's ELF file, whose header names the MCU";
    ASSERT_NE(named(class_, "Dora"), nullptr);
    EXPECT_EQ(named(class_, "Dora")->problem, "the folder holds 2 controllers (Dora.ino.mega.hex, "
                                              "Dora.ino.standard.hex): it should hold one")
        << "two builds, for two boards";

    // The board and the run's options reach a firmware's run; a script's run gets no board.
    ClassSettings settings{"sim", "checks.toml", "", true, "out", {}, {}};
    // Options left empty here fall back to the grader's own: no end of the run is given, and the
    // arguments still hold --until=batch.
    settings.run = {"class.toml", "", "", "68s", "", "uno.toml", "50"};
    Submission alan = *named(class_, "Alan");
    // Set by hand, since the file made above is no real image. runJob passes on the MCU named in
    // the submission.
    alan.mcu = "atmega2560";
    const std::vector<std::string> arguments = runJob(settings, alan).arguments;
    for (const char* argument : {"--speed=50", "--until=batch", "--plant=class.toml", "--max-run=68s",
                                 "--avr-mcu=atmega2560", "--avr-map=uno.toml", "--variant=Alan"}) {
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), argument), arguments.end()) << argument;
    }
    // The copy keeps the MCU and the settings keep their limit and map, so only the change of kind
    // can account for the options being absent. The --max-run given here is passed to a firmware's
    // run and not to a script's.
    Submission script = alan;
    script.kind = &controllerKinds().front();
    const std::vector<std::string> scriptArguments = runJob(settings, script).arguments;
    for (const char* argument : {"--max-run=68s", "--avr-mcu=atmega2560", "--avr-map=uno.toml"}) {
        EXPECT_EQ(std::find(scriptArguments.begin(), scriptArguments.end(), argument), scriptArguments.end())
            << argument;
    }
}

// A student's name ends up in paths, links and reports. The file name is therefore built from a
// small set of characters and made unique, while the name shown keeps as much of the original as
// can be printed.
TEST(Submissions, NamesFromStudentsMakeSafeUniqueFileNamesAndPrintableText) {
    const Folder f;
    const auto class_ = findSubmissions({f.file("a/..secret.toml"), f.file("b/Alice.toml"),
                                         f.file("c/alice.toml"), f.file("d/<script>x.toml"),
                                         f.file("e/$(rm -rf ~).toml"), f.file("f/\x01\xff.toml")});
    std::vector<std::string> files;
    for (const Submission& s : class_) {
        files.push_back(s.fileName);
        // find_first_not_of gives npos when every character is in the allowed set; otherwise the
        // failure shows the whole name.
        EXPECT_EQ(
            s.fileName.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
            std::string::npos)
            << s.fileName;
        // A leading dot would hide the run's files in a listing, so "..secret" becomes "_.secret".
        EXPECT_NE(s.fileName.front(), '.');
    }
    // The order is that of the students' names and not of these file names, so "$(rm -rf ~)" comes
    // first although its file name starts with an underscore. The name without one usable
    // character is shown as four bytes, "?" and the three of U+FFFD; they turn into four
    // underscores with "submission" in front. "alice-2" gets its number because "Alice" and
    // "alice" are one file where the file system ignores case.
    EXPECT_EQ(files, (std::vector<std::string>{"__rm_-rf___", "_.secret", "_script_x", "submission____",
                                               "Alice", "alice-2"}));
    EXPECT_EQ(class_[3].student, "?\xEF\xBF\xBD") << "a control character, and a byte that is not UTF-8";
    // The two bytes of "ë" are valid UTF-8 and stay as they are; only the delete character at the
    // end turns into a question mark.
    EXPECT_EQ(printable("Zoë\x7f"), "Zoë?");
}

TEST(Submissions, NamesThatAreNotUtf8ShowWithReplacementCharactersStayApartAndRunFromACopy) {
    const Folder f;
    // Names from a zip made on Windows: Latin-1 bytes.
    f.file("ren\xe9/main.toml");
    // Both names differ only in a byte that can't be shown as it is. Each still counts as a
    // controller of its own in the folder.
    f.file("two/a\xff.toml");
    f.file("two/b\xfe.toml");
    const auto class_ = findSubmissions({f.file("caf\xe9.toml"), f.file("caf\xe8.toml"),
                                         (f.root / "ren\xe9").string(), (f.root / "two").string()});
    ASSERT_EQ(class_.size(), 4U);
    // \xe9 and \xe8 both turn into U+FFFD, which makes the two names look alike. The second gets "
    // (2)" in its name and "-2" in its file name, so the rows and the files of the two runs stay
    // apart. Each of the three bytes of U+FFFD becomes one underscore: "caf___".
    EXPECT_EQ(class_[0].student, "caf\xEF\xBF\xBD");
    EXPECT_EQ(class_[1].student, "caf\xEF\xBF\xBD (2)");
    EXPECT_EQ(class_[0].fileName, "caf___");
    EXPECT_EQ(class_[1].fileName, "caf___-2");
    EXPECT_EQ(class_[2].student, "ren\xEF\xBF\xBD");
    EXPECT_EQ(class_[2].problem, "");
    const Submission* two = named(class_, "two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->problem,
              "the folder holds 2 controllers (a\xEF\xBF\xBD.toml, b\xEF\xBF\xBD.toml): it should hold one");

    // The program reads its command line as UTF-8: the run reads a copy under the student's file name.
    const ClassSettings settings{"/proc/self/exe", "checks.toml", "", false, "out", {}, {}};
    EXPECT_TRUE(runsACopy(class_[2]));
    // Index 3 is the port, after the program's name, --headless and --no-defaults. The port names
    // the copy under the output folder "out", while runFiles gives the same file relative to that
    // folder.
    EXPECT_EQ(runJob(settings, class_[2]).arguments[3], "--port=virtual:script:out/runs/ren___.toml");
    EXPECT_EQ(runFiles(class_[2]).controller, "runs/ren___.toml");
    // The same student with a path in valid UTF-8. The controller and the port both hold the path,
    // so both have to be changed together. Nothing is opened here, so the file need not exist.
    Submission plain = class_[2];
    plain.controller = "class/ren\xC3\xA9/main.toml";
    plain.port = "virtual:script:" + plain.controller;
    EXPECT_FALSE(runsACopy(plain));
    EXPECT_EQ(runJob(settings, plain).arguments[3], "--port=virtual:script:class/ren\xC3\xA9/main.toml");
}

// The boundary is the folder a submission was handed in from: for a file that is the folder it
// lies in, for a folder it is the folder itself. Links that stay inside it are followed; a link
// that leads out makes the submission a problem, whether it points to a file or to a folder.
TEST(Submissions, NoLinkIsFollowedOutOfTheFolderASubmissionIsHandedInFrom) {
    const Folder f;
    std::ofstream(f.root / "secret.toml") << "root = \"$6$salt$hash\"\n";
    fs::create_directories(f.root / "elsewhere");
    std::ofstream(f.root / "elsewhere" / "main.toml") << "root = \"$6$salt$hash\"\n";
    fs::create_directories(f.root / "class" / "bob");
    // A relative link target counts from the link's own folder, so one ".." here and two in bob's
    // folder both reach the same secret.toml at the root.
    fs::create_symlink("../secret.toml", f.root / "class" / "alice.toml");
    fs::create_symlink("../../secret.toml", f.root / "class" / "bob" / "main.toml");
    // The real script lies one level down and the link beside it points there. carol's folder must
    // still count as holding one controller, so scripts in subfolders don't add to the count.
    f.file("class/carol/versions/v3.toml");
    fs::create_symlink("versions/v3.toml", f.root / "class" / "carol" / "main.toml");
    fs::create_symlink("../elsewhere", f.root / "class" / "dave");
    // This link leads into another student's folder, but erin's submission is a single file and
    // the class folder is its boundary, so the link stays inside.
    fs::create_symlink("carol/versions/v3.toml", f.root / "class" / "erin.toml");
    const fs::path class_folder = f.root / "class";
    const auto class_ =
        findSubmissions({(class_folder / "alice.toml").string(), (class_folder / "bob").string(),
                         (class_folder / "carol").string(), (class_folder / "dave").string(),
                         (class_folder / "erin.toml").string()});
    const std::string noLink = "the grader follows no link out of the folder a submission is handed in from";
    EXPECT_EQ(named(class_, "alice")->problem,
              "a link to a file outside " + class_folder.string() + ": " + noLink);
    EXPECT_EQ(named(class_, "bob")->problem, "main.toml is a link to a file outside the folder: " + noLink);
    EXPECT_EQ(named(class_, "dave")->problem,
              "a link to a folder outside " + class_folder.string() + ": " + noLink);
    EXPECT_EQ(named(class_, "carol")->problem, "") << "a link that stays in the student's folder";
    EXPECT_EQ(named(class_, "erin")->problem, "") << "a link that stays in the class's folder";
    // The outside files start their value with "$6$". No problem text may quote any of it, since
    // the reports show these texts to others.
    for (const Submission& s : class_) {
        EXPECT_EQ(s.problem.find("$6$"), std::string::npos) << s.student;
    }
}

// Shard k of 3 takes every third student from the k-th on: a, d, g, then b, e, then c, f. Each
// letter turns up once in "adgbecf", which shows both that there is no gap and that there is no
// overlap.
TEST(Submissions, ShardsSplitTheSortedClassWithoutOverlapOrGap) {
    std::vector<Submission> sorted(7);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        sorted[i].student = std::string(1, static_cast<char>('a' + i));
    }
    std::string seen;
    for (int k = 1; k <= 3; ++k) {
        for (const Submission& s : shardOf(sorted, k, 3)) {
            seen += s.student;
        }
    }
    EXPECT_EQ(seen, "adgbecf");
}

// The student's name begins with a dash and holds a semicolon and spaces. It stays inside one
// argument behind "--variant=" or the port's prefix, so it can be read neither as an option nor as
// a shell command. Paths that the run writes use the cleaned file name instead.
TEST(RunCommand, EveryValueTravelsWithItsOptionInOneArgumentNeverThroughAShell) {
    Submission s;
    s.student = "-rf; rm x";
    s.fileName = "_rf__rm_x";
    s.port = "virtual:script:class/-rf; rm x.toml";
    const ClassSettings settings{"/proc/self/exe", "checks.toml", "faults.toml", true, "out", {}, {}};
    const ProcessJob job = runJob(settings, s);
    EXPECT_EQ(job.program, "/proc/self/exe");
    // The first argument is the name the program sees itself called by; the file really started is
    // job.program. --faults is there because the settings name a faults file, and --variant
    // because they ask for one variant per submission.
    EXPECT_EQ(job.arguments,
              (std::vector<std::string>{
                  "pasteurizer-sim", "--headless", "--no-defaults",
                  "--port=virtual:script:class/-rf; rm x.toml", "--speed=max", "--until=batch",
                  "--check=checks.toml", "--report=out/runs/_rf__rm_x.xml", "--record=out/runs/_rf__rm_x.vcd",
                  "--trend-picture=out/runs/_rf__rm_x.png", "--faults=faults.toml", "--variant=-rf; rm x"}));
    EXPECT_EQ(job.errors, "out/runs/_rf__rm_x.err.txt");
}

// A run's JUnit report as the program writes it: `failing` names the rule that failed.
// A run's report; `capped`, when given, the --max-run that ended the run before its batch finished.
std::string runReport(const std::string& failing, const std::string& capped = "") {
    // The suite's failures count stays at 0 even when a rule fails, so a row that reports a failed
    // rule must have got it from the test case's failure element and not from this number.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"2\">\n"
                      "  <testsuite name=\"c.toml\" tests=\"2\" failures=\"0\" time=\"16.020\">\n";
    if (!capped.empty()) {
        xml += "    <properties>\n      <property name=\"max_run_reached\" value=\"" + capped +
               "\"/>\n    </properties>\n";
    }
    // The names are compared with `failing` in their escaped form: to fail the first rule a caller
    // would have to pass "fills &amp; stops".
    for (const std::string name : {"fills &amp; stops", "never boils"}) {
        xml += "    <testcase name=\"" + name + "\" classname=\"c.toml\" time=\"1.000\"";
        xml += name == failing
                   ? ">\n      <failure message=\"failed at t = 9.72 s (tick 162): boiling holds\" "
                     "type=\"never boiling\">pump=0</failure>\n    </testcase>\n"
                   : "/>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

// What a run left behind, followed by the row it has to give. The end, the report and the error
// text are judged together, since one exit code can mean different things depending on the other
// two.
struct RunCase {
    const char* name;
    ProcessEnd end;
    std::string report; // empty: none written
    std::string errors;
    Outcome outcome;
    std::string reason;
    bool hasBatchTime;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class JudgeRunTest : public ::testing::TestWithParam<RunCase> {};

// Builds the leftovers by hand, so every way a run can end is tested without starting a process.
// The checks cover the outcome, the reason's exact words and whether a batch time is given, but
// not the time's value.
TEST_P(JudgeRunTest, GivesTheRowItsOutcomeAndReason) {
    const RunCase& c = GetParam();
    Submission s;
    s.student = "alice";
    s.fileName = "alice";
    // Plain text, while the report holds "fills &amp; stops": a rule is found only after the XML
    // has been unescaped.
    const std::vector<RuleHead> rules{{"fills & stops", 1.0}, {"never boils", 3.0}};
    RunLeftovers left;
    left.end = c.end;
    // An empty string in the case stands for no report at all, which is not the same as a report
    // with no text. The field is therefore left unset.
    if (!c.report.empty()) {
        left.report = c.report;
    }
    left.errors = c.errors;
    left.traceWritten = true;
    ClassSettings settings;
    // The messages about processor time, file size and memory quote these limits, so the cases
    // expect the numbers that follow from 2.5 s here, such as 10 s of processor time.
    settings.limits = runLimits(2500ms);
    settings.limits.addressSpaceBytes = runAddressSpace; // in a sanitized build too
    const StudentResult row = judgeRun(s, settings, rules, 2500ms, left);
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_EQ(row.reason, c.reason);
    EXPECT_EQ(row.batchSeconds.has_value(), c.hasBatchTime);
    EXPECT_EQ(row.trace, "runs/alice.vcd");
    EXPECT_EQ(row.picture, "") << "no picture was written";
}

// A normal end after 0.3 s. The exit code then separates the cases: 0 for a pass, 3 for a failed
// rule, 4 for a run that reached --max-run and 2 for a run that stopped with an error.
ProcessEnd exited(int code) {
    return {ProcessEnd::How::Exited, code, "", 0.3};
}

// Exit code 2 with a report is a firmware that stopped, which is a fail; without one it is an
// error. A timeout is an error even if a whole passing report was left, and a report that could
// not be written turns exit code 3 into an error although its batch time is kept. Reasons taken
// from the error text lose the program's name and the help line, and a cap of "600.000" reads as
// "600 s".
INSTANTIATE_TEST_SUITE_P(
    Grade, JudgeRunTest,
    ::testing::Values(
        RunCase{"Passed", exited(0), runReport(""), "", Outcome::Passed, "", true},
        RunCase{"Failed", exited(3), runReport("never boils"), "", Outcome::Failed,
                "1 rule failed: never boils", true},
        RunCase{"ScriptError", exited(2), "",
                "pasteurizer-sim: class/broken.toml:9: transition to an unknown state \"filing\"\n"
                "Try 'pasteurizer-sim --help'.\n",
                Outcome::Error, "class/broken.toml:9: transition to an unknown state \"filing\"", false},
        RunCase{"ScriptErrorWithItsGuide", exited(2), "",
                "pasteurizer-sim: class/broken.toml:9: transition to an unknown state \"filing\"\n"
                "How to write a controller script: /usr/share/doc/pasteurizer-sim/docs/grading.md\n",
                Outcome::Error, "class/broken.toml:9: transition to an unknown state \"filing\"", false},
        // A controller that never finishes its batch fails, each rule judged on what happened.
        RunCase{"PastMaxRun", exited(4), runReport("", "600.000"),
                "pasteurizer-sim: the run reached --max-run (600.00 s of run time) before its end came, and "
                "was ended there\n",
                Outcome::Failed, "did not finish its batch within 600 s of run time (--max-run)", false},
        RunCase{"PastMaxRunWithARuleFailed", exited(3), runReport("never boils", "68.000"),
                "pasteurizer-sim: the run reached --max-run (68.00 s of run time) before its end came, and "
                "was ended there\n",
                Outcome::Failed,
                "did not finish its batch within 68 s of run time (--max-run); 1 rule failed: never boils",
                false},
        RunCase{"PastMaxRunWithoutAReport", exited(4), "",
                "pasteurizer-sim: the run reached --max-run (600.00 s of run time) before its end came, and "
                "was ended there\n",
                Outcome::Error,
                "did not finish the batch, and left no report: the run reached --max-run (600.00 s of run "
                "time) before its end came, and was ended there",
                false},
        // A firmware that stopped failed: the controller's fault, with its rules as judged until then.
        RunCase{
            "FirmwareStopped", exited(2), runReport("never boils"),
            "Run-time error '998':\n\nthe firmware stopped: the MCU crashed at PC 0x8000 (a bad instruction, "
            "or a jump or return outside the program)\n",
            Outcome::Failed,
            "the firmware stopped: the MCU crashed at PC 0x8000 (a bad instruction, or a jump or return "
            "outside the program); 1 rule failed: never boils",
            false},
        RunCase{"NoVariantYet", exited(2), "",
                "pasteurizer-sim: Unknown option 'variant'.\nTry 'pasteurizer-sim --help'.\n", Outcome::Error,
                "this program does not take --variant: plant variants are not built in (Unknown option "
                "'variant'.)",
                false},
        RunCase{"PastItsLimit",
                {ProcessEnd::How::TimedOut, 0, "", 4.5},
                runReport(""),
                "",
                Outcome::Error,
                "did not finish the batch within the time limit of 2.5 s",
                false},
        RunCase{"Crashed",
                {ProcessEnd::How::Signalled, SIGSEGV, "", 0.1},
                "",
                "",
                Outcome::Error,
                "the run crashed (signal 11, Segmentation fault)",
                false},
        RunCase{"PastItsProcessorTime",
                {ProcessEnd::How::Signalled, SIGXCPU, "", 4.0},
                "",
                "",
                Outcome::Error,
                "the run was stopped at the limit of a run's processor time, 10 s",
                false},
        RunCase{"PastItsFileSize",
                {ProcessEnd::How::Signalled, SIGXFSZ, "", 0.2},
                "",
                "",
                Outcome::Error,
                "the run was stopped when it wrote past the limit of a run's file size, 64 MB",
                false},
        RunCase{
            "PastItsMemory",
            {ProcessEnd::How::Signalled, SIGABRT, "", 0.2},
            "",
            "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  std::bad_alloc\n",
            Outcome::Error,
            "the run was stopped at the limit of a run's memory, 1000 MB of address space",
            false},
        RunCase{"NoReport", exited(0), "", "", Outcome::Error, "the run left no report", false},
        RunCase{"ReportUnwritable", exited(3), runReport(""),
                "pasteurizer-sim: r.xml: cannot write the report\n", Outcome::Error,
                "the run could not write its report: r.xml: cannot write the report", true},
        RunCase{"NotStarted",
                {ProcessEnd::How::NotStarted, 0, "/proc/self/exe: No such file", 0},
                "",
                "",
                Outcome::Error,
                "the run could not be started: /proc/self/exe: No such file",
                false}),
    [](const auto& row) { return std::string(row.param.name); });

// One class shared by the report tests, with a pass, a fail and an error. The texts carry what
// each format must escape: markup, quotes, a comma, a leading "=" and a line break. Tests that
// need another state change their own copy.
ClassResult aClass() {
    ClassResult result;
    result.checkFile = "checks/<batch>.toml";
    // The weights differ on purpose: with 1 and 3, a score that only counted passed rules would
    // give 50 where 25 is right.
    result.rules = {{"fills & stops", 1.0}, {"never \"boils\"", 3.0}};
    StudentResult good{"<script>alert(1)</script>",
                       "_script_",
                       Outcome::Passed,
                       "",
                       {{true, ""}, {true, ""}},
                       16.02,
                       "",
                       "runs/_script_.vcd",
                       "runs/_script_.png",
                       "",
                       std::nullopt,
                       ""};
    StudentResult faulty{"=HYPERLINK(\"x\"), Bob",
                         "bob",
                         Outcome::Failed,
                         "1 rule failed: never \"boils\"",
                         {{true, ""}, {false, "failed at t = 9.72 s (tick 162): boiling holds"}},
                         17.5,
                         "",
                         "runs/bob.vcd",
                         "",
                         "",
                         std::nullopt,
                         ""};
    // A run that could not be graded has neither rule results nor a batch time, so every report
    // has to cope with a row whose results are fewer than the rules.
    StudentResult broken{"carol",
                         "carol",
                         Outcome::Error,
                         "class/carol.toml:3: bad\nline",
                         {},
                         std::nullopt,
                         "",
                         "",
                         "",
                         "",
                         std::nullopt,
                         ""};
    result.students = {good, faulty, broken};
    return result;
}

// Passed weight over total weight: 4 of 4 gives 100 and 1 of 4 gives 25. The last line shows the
// rounding: 66.666... becomes 66.7, while whole scores carry no decimals.
TEST(ClassReports, TheScoreWeighsEachRuleAndAnErrorScoresNothing) {
    const ClassResult c = aClass();
    EXPECT_EQ(formatScore(score(c.students[0], c.rules)), "100");
    EXPECT_EQ(formatScore(score(c.students[1], c.rules)), "25");
    EXPECT_EQ(formatScore(score(c.students[2], c.rules)), "0");
    EXPECT_EQ(formatScore(200.0 / 3.0), "66.7");
}

// A field with a comma, a quote or a line break is put in quotes and its own quotes are doubled.
// The apostrophe goes in front of "=" before that, so a spreadsheet takes the name as text. Rows
// end in CR LF, while the line break inside carol's reason stays a plain LF.
TEST(ClassReports, TheCsvQuotesAsRfc4180AndDefusesFormulas) {
    EXPECT_EQ(gradesCsv(aClass()),
              "student,outcome,passed,failed,score,reason\r\n"
              "<script>alert(1)</script>,passed,2,0,100,\r\n"
              "\"'=HYPERLINK(\"\"x\"\"), Bob\",failed,1,1,25,\"1 rule failed: never \"\"boils\"\"\"\r\n"
              "carol,error,0,0,0,\"class/carol.toml:3: bad\nline\"\r\n");
}

TEST(ClassReports, TheJunitHasASuitePerStudentAndAnErrorForARunThatCouldNotBeGraded) {
    const std::string xml = classJunit(aClass());
    EXPECT_NE(xml.find("<testsuite name=\"&lt;script&gt;alert(1)&lt;/script&gt;\" tests=\"2\" failures=\"0\" "
                       "errors=\"0\" skipped=\"0\" time=\"16.020\">"),
              std::string::npos)
        << xml;
    // The student's name serves as the class name of each test case, so a CI page that lists only
    // the failed cases still shows whose they are.
    EXPECT_NE(
        xml.find("<testcase name=\"never &quot;boils&quot;\" classname=\"=HYPERLINK(&quot;x&quot;), Bob\">\n"
                 "      <failure message=\"failed at t = 9.72 s (tick 162): boiling holds\"/>"),
        std::string::npos)
        << xml;
    // There are no rule results to list for carol, so her suite has a single test case that
    // carries the error. Without it the suite would be empty and would look like a student with
    // nothing wrong.
    EXPECT_NE(xml.find("<testsuite name=\"carol\" tests=\"1\" failures=\"0\" errors=\"1\""),
              std::string::npos);
    EXPECT_NE(xml.find("<error message=\"class/carol.toml:3: bad\nline\"/>"), std::string::npos);
}

// A controller that never finished its batch failed: its rules as judged at the cap, and the batch's own
// result, in JUnit, in its page and in the gradebook; a run that could not be graded has no grade there.
TEST(ClassReports, AnUnfinishedBatchFailsAndEachStudentHasAPageAndAGrade) {
    ClassResult c = aClass();
    // The cap, the lost batch time and the new reason go together, as judgeRun leaves them for a
    // run that reached --max-run.
    c.students[1].cappedSeconds = 68.0;
    c.students[1].batchSeconds.reset();
    c.students[1].reason =
        "did not finish its batch within 68 s of run time (--max-run); 1 rule failed: never";
    c.students[1].serial = "runs/bob.serial.txt";
    const std::string xml = classJunit(c);
    // Two rules and the added "finishes its batch" case make three tests; the failed rule and the
    // unfinished batch make two failures.
    EXPECT_NE(xml.find("tests=\"3\" failures=\"2\" errors=\"0\""), std::string::npos) << xml;
    EXPECT_NE(
        xml.find("<testcase name=\"finishes its batch within 68 s\" classname=\"=HYPERLINK(&quot;x&quot;), "
                 "Bob\">\n      <failure message=\"did not finish its batch within 68 s"),
        std::string::npos)
        << xml;
    // carol's grade is left blank here, while grades.csv gives her a 0: a gradebook must not take
    // a run that could not be graded for a mark. The capped student keeps the 25 earned by the
    // rules, as the unfinished batch takes nothing off the score.
    EXPECT_EQ(gradebookCsv(c),
              "student,grade,feedback\r\n"
              "<script>alert(1)</script>,100,passed\r\n"
              "\"'=HYPERLINK(\"\"x\"\"), Bob\",25,failed: did not finish its batch within 68 s of "
              "run time (--max-run); 1 rule failed: never\r\n"
              "carol,,\"error: class/carol.toml:3: bad\nline\"\r\n");
    // The page gets its files through this callback, by paths relative to the report's folder. An
    // empty string means there is nothing to show, so the test needs no files on disk.
    const std::string page = studentHtml(c, c.students[1], [](const std::string& relative) {
        return relative == "runs/bob.serial.txt" ? std::string("filling\n<draining>\n") : std::string();
    });
    // The page lies in runs/ beside the run's files. Its links are therefore bare names such as
    // "bob.vcd", where the class report one folder up uses "runs/bob.vcd".
    EXPECT_EQ(studentPage(c.students[1]), "runs/bob.html");
    EXPECT_NE(page.find("<pre>filling\n&lt;draining&gt;\n</pre>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"bob.vcd\">"), std::string::npos) << "the trace beside the page";
    EXPECT_NE(page.find("✗ failed at t = 9.72 s (tick 162): boiling holds"), std::string::npos);
    EXPECT_NE(page.find("finishes its batch within 68 s"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos) << "no picture, no image";
}

TEST(ClassReports, TheHtmlEscapesEveryStudentTextAndInlinesThePictures) {
    // Only the first student has a picture, and its content is just four bytes, 89 50 4E 47, which
    // Base64 turns into the "iVBORw==" looked for below.
    const std::string html = classHtml(aClass(), [](const std::string& relative) {
        return relative == "runs/_script_.png" ? std::string("\x89PNG") : std::string();
    });
    // Looks through the whole page, so it also fails if the report ever gets a plain script
    // element of its own.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("<td><a href=\"runs/_script_.html\">&lt;script&gt;alert(1)&lt;/script&gt;</a></td>"),
              std::string::npos);
    EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos);
    EXPECT_NE(html.find("<a href=\"runs/bob.vcd\">trace</a>"), std::string::npos);
    EXPECT_NE(html.find("title=\"failed at t = 9.72 s (tick 162): boiling holds\">✗</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<th class=\"rule\">never &quot;boils&quot;</th>"), std::string::npos);
    // The two students without a picture must get no image element at all, since one with empty
    // data would show as a broken picture.
    EXPECT_EQ(html.find("src=\"data:image/png;base64,\""), std::string::npos) << "no picture, no image";
}

// One, two and six bytes cover the three paddings: "==", "=" and none. The last case has bytes
// above 127, which go wrong if they are shifted as signed characters: FF FE splits into 63, 63 and
// 56, which are "/", "/" and "4".
TEST(ClassReports, Base64AsRfc4648) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

TEST(ClassReports, NoByteOfAStudentsTextBreaksTheXmlOrTheUtf8OfAReport) {
    ClassResult c = aClass();
    // A lone Latin-1 byte, which is not valid UTF-8 by itself.
    c.students[2].student = "ren\xe9";
    // Two different troubles in one text: \xff is never valid in UTF-8, while EF BF BF is
    // well-formed UTF-8 for U+FFFF, a character that XML 1.0 does not allow. A check for UTF-8
    // alone would let the second one through.
    c.students[2].reason = "the folder holds 2 controllers (a\xff.toml, b\xEF\xBF\xBF.toml)";
    // All three writers get the same class, as each of them puts the student's name and reason
    // into its own format.
    for (const std::string& text :
         {classJunit(c), gradesCsv(c), classHtml(c, [](const std::string&) { return std::string(); })}) {
        EXPECT_TRUE(isUtf8(text));
        EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos) << "U+FFFF, which XML refuses";
        EXPECT_NE(text.find("ren\xEF\xBF\xBD"), std::string::npos);
    }
}

// Compares the whole class and not single fields, so a field left out by the writer or the reader
// shows up once it has a value here. The lines above therefore fill in fields that aClass leaves
// at their defaults. The names with quotes and the reason with a line break have to survive the
// trip as well.
TEST(ResultsFile, ReadsBackWhatItWrote) {
    ClassResult c = aClass();
    c.shard = 2;
    c.shards = 3;
    c.runOptions = "--until=batch --speed=max --max-run=68s (firmware)";
    c.students[1].cappedSeconds = 68.0;
    c.students[1].note = "graded on the Arduino Mega 2560";
    c.students[1].serial = "runs/bob.serial.txt";
    const auto read = readResults(resultsText(c), "results.toml");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, c);
    // Shard 4 of 3 can't exist. The reader has to refuse such a file, as a merge relies on these
    // two numbers.
    const auto wrong = readResults("check = \"x\"\nshard = 4\nshards = 3\n", "r.toml");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "r.toml: shard and shards are missing or wrong");
}

TEST(ResultsFile, AFileCutShortIsRefused) {
    const std::string whole = resultsText(aClass());
    // The uncut text must read well first. Otherwise the refusals below could have some other
    // cause than the cut.
    ASSERT_TRUE(readResults(whole, "r.toml"));
    // Cuts at the last place where the text occurs and keeps what stands before it. For
    // "[[student]]" that drops the last student together with the end.
    const auto before = [&whole](std::string_view text) { return whole.substr(0, whole.rfind(text)); };
    const std::string cutShort =
        "r.toml: the results are cut short: they have no [end] with the count of students (was the grading "
        "interrupted, or the file copied in part?)";
    // A file cut right before "[end]" holds all three students and is still refused, since nothing
    // in it tells that they are all. The last case replaces the final "3", the digit of the count,
    // with a 4, so the file has its end but the count and the students disagree.
    const std::vector<std::pair<std::string, std::string>> cases{
        {before("[[student]]"), cutShort},
        {before("[end]"), cutShort},
        {before("students = 3"), cutShort},
        {whole.substr(0, whole.rfind("3")) + "4\n",
         "r.toml: the results hold 3 students where their [end] counts 4: some are missing"},
    };
    for (const auto& [text, message] : cases) {
        const auto read = readResults(text, "r.toml");
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message(), message);
    }
}

// A pool for a class that is never run, or for a grading interrupted before any run ended.
class InterruptedPool final : public ProcessPool {
public:
    bool runAll(const std::vector<ProcessJob>& /*jobs*/, int /*parallel*/,
                std::chrono::milliseconds /*limit*/,
                const std::function<void(std::size_t, const ProcessEnd&)>& /*done*/) override {
        // False tells the caller that not every job ran. `done` is never called, so there is no
        // end to judge for any student.
        return false;
    }
};

// A pool that could start no job: the files of its output could not be made.
class FolderFailedPool final : public ProcessPool {
public:
    bool runAll(const std::vector<ProcessJob>& jobs, int /*parallel*/, std::chrono::milliseconds /*limit*/,
                const std::function<void(std::size_t, const ProcessEnd&)>& done) override {
        // Reports every job as not started, with the last field set to true to blame the output
        // files. That flag sets this apart from the "NotStarted" case above, which becomes an
        // error in the student's own row.
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            done(i, {ProcessEnd::How::NotStarted, 0,
                     "cannot write " + jobs[i].output + ": No space left on device", 0.0, true});
        }
        // True all the same: the pool has answered for every job. The failure must be found in the
        // ends it reported and not in this value.
        return true;
    }
};

// The smallest rules file that these tests can grade by. The pools run nothing, so the rule itself
// is never judged.
constexpr std::string_view oneRule = "[[check]]\nname = \"fills\"\neventually = \"level >= 15\"\n";

// Once the new grading has taken the old runs away, the old reports would link to files that are
// gone and could pass for the new result. They must therefore be gone too, even though no new ones
// are written.
TEST(GradeClass, AnInterruptedRegradingLeavesNoReportOfTheRunsItTookAway) {
    const Folder f;
    const std::string checks = (f.root / "checks.toml").string();
    std::ofstream(checks) << oneRule;
    const fs::path out = f.root / "out";
    // The folder of an earlier grading: its reports, and alice's run, which the new grading takes away.
    fs::create_directories(out / "runs");
    for (const char* name : {"report.html", "grades.csv", "junit.xml", "results.toml", "runs/alice.vcd"}) {
        std::ofstream(out / name) << "earlier";
    }
    InterruptedPool pool;
    std::ostringstream said;
    // The same stream takes both the normal output and the errors, so the comparison below also
    // proves that nothing else was said.
    const int status = runGradeCommand({"--check", checks, "--out", out.string(), f.file("class/alice.toml")},
                                       pool, "p", said, said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said.str(), "pasteurizer-sim: grade: interrupted: the class was not graded\n");
    for (const char* name : {"report.html", "grades.csv", "junit.xml", "results.toml", "runs/alice.vcd"}) {
        EXPECT_FALSE(fs::exists(out / name)) << name;
    }
}

// A full disk is not the student's doing. The command has to fail as a whole with status 1 and
// name the file, without a report in which alice would stand with an error.
TEST(GradeClass, ARunWhoseFilesCannotBeMadeIsTheGradersFailure) {
    const Folder f;
    const std::string checks = (f.root / "checks.toml").string();
    std::ofstream(checks) << oneRule;
    const fs::path out = f.root / "out";
    FolderFailedPool pool;
    std::ostringstream said;
    const int status = runGradeCommand({"--check", checks, "--out", out.string(), f.file("class/alice.toml")},
                                       pool, "p", said, said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said.str(), "pasteurizer-sim: grade: cannot write " +
                              (out / "runs" / "alice.out.txt").string() +
                              ": No space left on device: the class was not graded\n");
    EXPECT_FALSE(fs::exists(out / "report.html"));
}

// One shard's results that name this trace and this picture. `says` holds only the end of the
// message, since the test puts the student and the file in front of it.
struct ShardCase {
    const char* name;
    std::string trace;
    std::string picture;
    std::string says; // empty: the shard is merged
};

// The results of a shard come from elsewhere, and the files they name are used in the merged
// report. A path is therefore checked by its text first and then on disk, and one bad path refuses
// the whole shard.
TEST(MergeShards, EveryFileAShardNamesMustBeAPlainFileInsideItsFolder) {
    const Folder f;
    const fs::path shard = f.root / "shard";
    fs::create_directories(shard / "runs");
    std::ofstream(shard / "runs" / "alice.vcd") << "$enddefinitions $end\n";
    std::ofstream(shard / "runs" / "alice.png") << "\x89PNG";
    std::ofstream(f.root / "secret.txt") << "the key";
    // The file really exists, so the refusal must come from its name. In a report's link such a
    // name would act as an address and run as script.
    std::ofstream(shard / "javascript:alert(1)") << "a file of that name";
    // The path reads well and lies inside the shard; only a look at the file itself shows that it
    // leads out to secret.txt.
    fs::create_symlink(f.root / "secret.txt", shard / "runs" / "link.vcd");
    const std::string outside = "is not a path inside the shard's folder";
    // "runs/../runs/alice.vcd" ends at a file that is allowed, yet any step up is refused without
    // working out where it leads. The hidden file was never made and still gets the message about
    // the path, so the text is checked before the disk is looked at.
    const std::vector<ShardCase> cases{
        {"the grader's own", "runs/alice.vcd", "runs/alice.png", ""},
        {"absolute", "runs/alice.vcd", (f.root / "secret.txt").string(), outside},
        {"up and out", "runs/alice.vcd", "../secret.txt", outside},
        {"up and back in", "runs/../runs/alice.vcd", "", outside},
        {"an address", "javascript:alert(1)", "", outside},
        {"hidden", ".hidden.vcd", "", outside},
        {"a link", "runs/link.vcd", "", "is a link, not a plain file of the shard's folder"},
        {"a folder", "runs", "", "is not a plain file"},
        {"missing", "runs/bob.vcd", "", "is not in the shard's folder"},
    };
    for (const ShardCase& c : cases) {
        ClassResult result;
        result.checkFile = "checks.toml";
        result.rules = {{"fills", 1.0}};
        result.students = {{"alice",
                            "alice",
                            Outcome::Passed,
                            "",
                            {{true, ""}},
                            16.0,
                            "",
                            c.trace,
                            c.picture,
                            "",
                            std::nullopt,
                            ""}};
        std::ofstream(shard / "results.toml") << resultsText(result);
        // Every case merges into a folder of its own. With a shared one, the report of the first
        // case would still be there when the later ones check that none was written.
        const fs::path out = f.root / (std::string("out-") + c.name);
        // This pool refuses to run anything, so the first case can only succeed if a merge takes
        // the shard's results as they are and runs no student again.
        InterruptedPool pool;
        std::ostringstream said;
        const int status =
            runGradeCommand({"--merge", "--out", out.string(), shard.string()}, pool, "p", said, said);
        if (c.says.empty()) {
            EXPECT_EQ(status, 0) << c.name << ": " << said.str();
            EXPECT_TRUE(fs::exists(out / "report.html")) << c.name;
            continue;
        }
        EXPECT_EQ(status, 1) << c.name;
        // Names the file that must be blamed: the picture if the case has one, otherwise the
        // trace. Cases with a bad picture carry a good trace for this reason. The closing quote
        // follows in the line below.
        const std::string file = c.picture.empty() ? "trace \"" + c.trace : "picture \"" + c.picture;
        EXPECT_EQ(said.str(), "pasteurizer-sim: grade --merge: " + (shard / "results.toml").string() +
                                  ": student \"alice\": the " + file + "\" " + c.says +
                                  ": the shard is refused\n")
            << c.name;
        EXPECT_FALSE(fs::exists(out / "report.html")) << c.name;
    }
}

struct BadCommand {
    std::vector<std::string> arguments;
    std::string message;
};

// Each case has one mistake, and the whole message is compared, so the ranges and examples in the
// texts are fixed here too. Several commands give no submission at all and still have to be
// answered with the complaint about their option, which must therefore come before the one about
// the paths.
TEST(GradeCommandLine, SaysWhatIsWrongWithEachBadCommand) {
    const std::vector<BadCommand> cases{
        {{"--out", "d", "a.toml"}, "grade needs --check FILE, the rules every run is judged by"},
        {{"--check", "c.toml", "a.toml"}, "grade needs --out DIR, the report's folder"},
        {{"--check", "c", "--out", "d", "--jobs", "0"},
         "--jobs takes a number of runs at once from 1 to 1024, not \"0\""},
        {{"--check", "c", "--out", "d", "--time-limit", "-2"},
         "--time-limit takes seconds from 0.1 to 86400, such as 30 or 2.5, not \"-2\""},
        {{"--check", "c", "--out", "d", "--shard", "3/2"},
         "--shard takes K/N, the K-th of N parts from 1/N to N/N, such as 2/4, not \"3/2\""},
        {{"--check", "c", "--out", "d", "--check=e"}, "--check is given twice: give it once"},
        {{"--check", "c", "--out", "d", "--jobz", "2"}, "grade has no option --jobz"},
        {{"--merge", "--out", "d", "--check", "c", "s1"},
         "grade --merge joins graded shards: --check is for grading"},
        {{"--merge", "--out", "d"}, "grade --merge needs the shards' report folders"},
        {{"--merge", "--out", "d", "--plant", "p.toml", "s1"},
         "grade --merge joins graded shards: --plant is for grading"},
        {{"--check"}, "--check needs a value"},
        {{"--check", "c", "--out", "d", "--until", "soon"},
         "--until takes batch or a run time such as 90s or 1500 ticks, not \"soon\""},
        {{"--check", "c", "--out", "d", "--max-run", "0.5 days"},
         "--max-run takes a run time such as 30min, 600s or 10000 ticks, or none, not \"0.5 days\""},
        {{"--check", "c", "--out", "d", "--speed", "0"},
         "--speed takes a factor above 0, such as 10, or max, not \"0\""},
        {{"--check", "c", "--out", "d", "--avr-mcu", "atmega32u4"},
         "--avr-mcu takes atmega328p (Arduino Uno) or atmega2560 (Arduino Mega 2560), not \"atmega32u4\""},
    };
    for (const BadCommand& c : cases) {
        const auto parsed = parseGradeCommandLine(c.arguments);
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.error().message(), c.message);
    }
    // A single good command mixes both spellings, "--check=c.toml" and "--out d". After "--"
    // nothing is an option any more, so "--odd.toml" is taken as a path.
    const auto parsed = parseGradeCommandLine(
        {"--check=c.toml", "--out",  "d",         "--jobs",     "4",
         "--time-limit",   "2.5",    "--shard",   "2/3",        "--variant-per-submission",
         "--plant",        "p.toml", "--until",   "90s",        "--max-run=none",
         "--speed",        "2.5",    "--avr-mcu", "atmega2560", "--avr-map",
         "m.toml",         "--",     "--odd.toml"});
    ASSERT_TRUE(parsed) << parsed.error().message();
    const auto& line = *parsed;
    EXPECT_EQ(line.checkFile, "c.toml");
    EXPECT_EQ(line.jobs, 4);
    // "2.5" is given in seconds and kept in milliseconds, so the fraction must survive: 2500 ms
    // and not 2000.
    EXPECT_EQ(line.timeLimit, 2500ms);
    EXPECT_EQ(line.shard, 2);
    EXPECT_EQ(line.shards, 3);
    EXPECT_TRUE(line.variantPerSubmission);
    // Compared as one list, so that a value stored under the wrong option shows up beside its
    // neighbours in a single failure.
    EXPECT_EQ(std::vector<std::string>(
                  {line.plantFile, line.until, line.maxRun, line.speed, line.avrMcu, line.avrMap}),
              std::vector<std::string>({"p.toml", "90s", "none", "2.5", "atmega2560", "m.toml"}));
    EXPECT_EQ(line.paths, std::vector<std::string>{"--odd.toml"});
}

} // namespace
} // namespace pasteurizer::grade
