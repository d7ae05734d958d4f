// Checks: each kind of rule on hand-made runs that pass and that fail, the shipped batch checks on the
// built-in and a scripted controller, and the same batch at any pace giving the same records.

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_file.h"
#include "run/checks/check_report.h"
#include "run/checks/checker.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// Parses under the name rules.toml. When parsing fails, the test is marked failed but goes on with
// a default-made CheckFile, because a helper that returns a value can't use the ASSERT macros.
// judge() would then most likely stop at its at(0).
CheckFile rulesFrom(const std::string& text) {
    auto file = parseCheckFile(text, "rules.toml");
    if (!file) {
        ADD_FAILURE() << file.error().message();
        return {};
    }
    // Moves the parsed rules out of the Expected. This is reached only once the error case above
    // has returned, so a value is there to take.
    return *std::move(file);
}

// A stretch of a hand-made run: the controller's outputs for so many scan ticks.
struct Stretch {
    // The byte FakePort hands out as the controller's status for the whole stretch, one of the
    // outputs constants or a mix of them.
    std::uint8_t status;
    int ticks;
};

// Runs the road on the logic with a checker of `rules` (a check file's text), tick by tick; the outcomes.
std::vector<CheckOutcome> judgeAll(const std::string& rules, const std::vector<Stretch>& road) {
    // The port, window and sound all take this log, and the run takes the port, sound and clock.
    // Each is declared before the objects that refer to it and so is destroyed after them.
    Log log;
    FakePort port(log);
    RecordingWindow window(log);
    RecordingSound sound(log);
    ManualClock clock;
    Run run(port, sound, clock);
    // A named local rather than a temporary in the Checker's arguments, so the rules live at least
    // as long as the checker.
    const CheckFile file = rulesFrom(rules);
    Checker checker(run, file);
    run.addDisplay(window);
    // The checker is attached twice, as display and as observer, since it takes part in the run in
    // both roles. Both must be in place before load() so that it sees the run from its start.
    run.addDisplay(checker);
    run.addObserver(checker);
    EXPECT_EQ(run.load(), Run::LoadResult::Ready);
    // Kept across stretches, so ticks number on through the whole road: with {valve, 3} and
    // {pumpAndValve, 2}, the second stretch covers ticks 4 and 5, and 4 is the first with both
    // outputs on.
    RunTime t = 0ms;
    for (const Stretch& stretch : road) {
        // Set before the run advances, so that the stretch's first tick already reads the new
        // outputs.
        port.status = stretch.status;
        for (int i = 0; i < stretch.ticks; ++i) {
            // Advanced before the call, so the first step goes to 60 ms, which is tick 1. One call
            // per tick keeps the status and the tick count in step.
            t += scanPeriod;
            run.advanceTo(t);
        }
    }
    // Ends the run before the outcomes are read. A rule such as never can pass only once no more
    // ticks can come, so its outcome carries the road's last tick.
    run.shutdown();
    return checker.outcomes();
}

// The outcome of the one rule.
CheckOutcome judge(const std::string& rule, const std::vector<Stretch>& road) {
    // Adds the table header and a name, so a case spells out only the keys of its own rule. at(0)
    // throws instead of reading past the end if no outcome came back.
    return judgeAll("[[check]]\nname = \"rule\"\n" + rule, road).at(0);
}

// One rule, the road it is judged on and the verdict expected. The name also becomes the suffix of
// the test's name, so it must be unique in the suite and made of letters and digits.
struct RuleCase {
    const char* name;
    const char* rule;
    // Ticks count from 1 over all stretches. In SequencePassesInOrder the valve has ticks 1 and 2,
    // the heater 3 and 4, and the chiller starts at 5, where the last step is met and the rule
    // passes.
    std::vector<Stretch> road;
    CheckState state;
    // A rule decided early has the tick that settled it, one that waits for the end has the last
    // tick. For the response rule, 180 ms is 3 ticks: valve at tick 1 allows an answer up to tick
    // 4, so silence fails at 5. An answer at tick 3 still passes only at the road's end, tick 4,
    // as the valve might have opened again.
    std::uint32_t tick; // when it was decided
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// Without it a struct like this is shown as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name;
}

// Holds no state of its own: judge() builds a new port, run and checker for each case, so no case
// can affect another.
class RuleKindTest : public ::testing::TestWithParam<RuleCase> {};

// Checks the verdict, the tick and the run time together, so the time must agree with the tick:
// tick 4 has to be stamped 4 * 60 ms = 240 ms. A failed rule must also list the signal values of
// that same tick, which shows they were captured when it failed and not later.
TEST_P(RuleKindTest, IsDecidedAtTheRightTick) {
    const RuleCase& c = GetParam();
    const CheckOutcome outcome = judge(c.rule, c.road);
    EXPECT_EQ(outcome.state, c.state) << describeOutcome(outcome);
    EXPECT_EQ(outcome.tick, c.tick) << describeOutcome(outcome);
    EXPECT_EQ(outcome.time, c.tick * scanPeriod);
    if (c.state == CheckState::Failed) {
        EXPECT_NE(outcome.values.find("tick=" + std::to_string(c.tick)), std::string::npos) << outcome.values;
    }
}

// The level rises one step a tick while the valve is open; the outputs read in tick n are the stretch's.
INSTANTIATE_TEST_SUITE_P(
    Checks, RuleKindTest,
    ::testing::Values(
        RuleCase{"NeverPasses",
                 "never = \"valve && pump\"",
                 {{outputs::valve, 5}, {outputs::pump, 5}},
                 CheckState::Passed,
                 10},
        RuleCase{"NeverFailsAtTheFirstTickItHolds",
                 "never = \"valve && pump\"",
                 {{outputs::valve, 3}, {outputs::pumpAndValve, 2}},
                 CheckState::Failed,
                 4},
        RuleCase{"AlwaysPasses",
                 "always = \"level < 3\"",
                 {{outputs::valve, 2}, {outputs::none, 5}},
                 CheckState::Passed,
                 7},
        RuleCase{"AlwaysFailsAtTheFirstTickItDoesNotHold",
                 "always = \"level < 3\"",
                 {{outputs::valve, 5}},
                 CheckState::Failed,
                 3},
        RuleCase{"EventuallyPassesWhenItHolds",
                 "eventually = \"level >= 4\"\nwithin = \"300ms\"",
                 {{outputs::valve, 6}},
                 CheckState::Passed,
                 4},
        RuleCase{"EventuallyFailsAtTheFirstTickPastItsTime",
                 "eventually = \"level >= 4\"\nwithin = \"5 ticks\"",
                 {{outputs::valve, 3}, {outputs::none, 5}},
                 CheckState::Failed,
                 6},
        RuleCase{"EventuallyFailsAtTheEndWhenItNeverHeld",
                 "eventually = \"heater\"",
                 {{outputs::valve, 4}},
                 CheckState::Failed,
                 4},
        RuleCase{"ResponsePassesWhenAnsweredInTime",
                 "after = \"valve\"\nwithin = \"180ms\"\neventually = \"heater\"",
                 {{outputs::valve, 2}, {outputs::heater, 2}},
                 CheckState::Passed,
                 4},
        RuleCase{"ResponseFailsWhenItsTimeRunsOut",
                 "after = \"valve\"\nwithin = \"180ms\"\neventually = \"heater\"",
                 {{outputs::valve, 2}, {outputs::none, 5}},
                 CheckState::Failed,
                 5},
        RuleCase{"SequencePassesInOrder",
                 "sequence = [\"valve\", \"heater\", \"chiller\"]",
                 {{outputs::valve, 2}, {outputs::heater, 2}, {outputs::chiller, 2}, {outputs::none, 2}},
                 CheckState::Passed,
                 5},
        RuleCase{"SequenceFailsWhenAStepComesEarly",
                 "sequence = [\"valve\", \"heater\", \"chiller\"]",
                 {{outputs::valve, 2}, {outputs::chiller, 2}, {outputs::heater, 2}},
                 CheckState::Failed,
                 3},
        RuleCase{"SequenceFailsAtTheEndWhenAStepNeverCame",
                 "sequence = [\"valve\", \"heater\"]",
                 {{outputs::valve, 3}},
                 CheckState::Failed,
                 3}),
    [](const auto& row) { return std::string(row.param.name); });

// The serial line's rule: a run whose controller says lines at given scan ticks (before the plant's tick).
struct SerialCase {
    const char* name;
    const char* rule;
    // Each line goes out when the run's time equals its tick times the scan period, so {5, "..."}
    // is said at 300 ms. Entries past tick 8 would never be said, as the test stops there.
    std::vector<std::pair<int, const char*>> lines; // the tick, the line
    CheckState state;
    // Compared as a time, tick * scanPeriod, and not with the outcome's own tick count.
    int tick; // when it was decided
    // Compared in full, unlike BadFile's message. It is empty for a rule that passes.
    const char* reason;
};

void PrintTo(const SerialCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialRuleTest : public ::testing::TestWithParam<SerialCase> {};

// Drives the run from a controller callback instead of a road of status bytes, because this rule
// looks only at serial lines. The port stays at its default status throughout.
TEST_P(SerialRuleTest, IsDecidedByTheLines) {
    const SerialCase& c = GetParam();
    Log log;
    FakePort port(log);
    RecordingSound sound(log);
    ManualClock clock;
    pasteurizer::Run run(port, sound, clock);
    const CheckFile file = rulesFrom("[[check]]\nname = \"rule\"\n" + std::string(c.rule));
    Checker checker(run, file);
    run.addDisplay(checker);
    run.addObserver(checker);
    // The callback runs once per scan period, so run.now() lands on exact multiples of it and the
    // equality test below can hold. With another interval a line could be skipped without notice.
    run.setController(
        [&] {
            for (const auto& [tick, line] : c.lines) {
                if (run.now() == tick * scanPeriod) {
                    run.serialLine(line);
                }
            }
        },
        scanPeriod, true);
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    // Takes all eight ticks in one call. Tick 8 is therefore the last, and a rule without a time
    // limit whose line never came fails there, at 480 ms.
    run.advanceTo(8 * scanPeriod);
    run.shutdown();
    const CheckOutcome& outcome = checker.outcomes().at(0);
    EXPECT_EQ(outcome.state, c.state) << describeOutcome(outcome);
    EXPECT_EQ(outcome.time, c.tick * scanPeriod) << describeOutcome(outcome);
    EXPECT_EQ(outcome.reason, c.reason);
}

// The first case shows that the text may sit inside a longer line, the second that letter case
// counts: "Batch Done" does not match. With a limit of 4 ticks, a line at tick 4 is still in time,
// while one at tick 6 is too late, since the rule has already failed at tick 5. The 0.24 s in that
// reason is 4 * 60 ms.
INSTANTIATE_TEST_SUITE_P(
    Checks, SerialRuleTest,
    ::testing::Values(SerialCase{"PassesAtTheFirstLineThatHoldsTheText",
                                 "eventually_serial = \"batch done\"",
                                 {{2, "batch"}, {5, "the batch done in 42 s"}, {6, "batch done"}},
                                 CheckState::Passed,
                                 5,
                                 ""},
                      SerialCase{"FailsAtTheEndWithoutSuchALine",
                                 "eventually_serial = \"batch done\"",
                                 {{2, "batch"}, {3, "Batch Done"}},
                                 CheckState::Failed,
                                 8,
                                 "the run ended before a serial line said \"batch done\""},
                      SerialCase{"FailsAtTheFirstTickPastItsTime",
                                 "eventually_serial = \"done\"\nwithin = \"4 ticks\"",
                                 {{6, "done"}},
                                 CheckState::Failed,
                                 5,
                                 "no serial line said \"done\" within 0.24 s"},
                      SerialCase{"PassesWithinItsTime",
                                 "eventually_serial = \"done\"\nwithin = \"4 ticks\"",
                                 {{4, "done"}},
                                 CheckState::Passed,
                                 4,
                                 ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadFile {
    const char* name;
    const char* text;
    // Only the start is compared, so a case can leave out the parser's own wording, as
    // BadExpression and NotToml do, and still fix the file, line and check.
    const char* message; // the start of what the loader says
};

void PrintTo(const BadFile& c, std::ostream* out) {
    *out << c.name;
}

class BadCheckFileTest : public ::testing::TestWithParam<BadFile> {};

// The ASSERT must come first, because error() may be read only when parsing failed. rfind(message,
// 0) looks at position 0 alone, which makes it a starts-with test.
TEST_P(BadCheckFileTest, SaysWhereAndWhat) {
    const auto file = parseCheckFile(GetParam().text, "bad.toml");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message().rfind(GetParam().message, 0), 0U) << file.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BadCheckFileTest,
    ::testing::Values(
        BadFile{"UnknownSignal",
                "[[check]]\nname = \"a\"\nnever = \"pump\"\n\n[[check]]\nname = \"b\"\nnever = "
                "\"valve && fill\"\n",
                "bad.toml:7: check \"b\": unknown signal \"fill\""},
        BadFile{"BadExpression", "[[check]]\nname = \"a\"\nnever = \"valve &&\"\n",
                "bad.toml:3: check \"a\": "},
        BadFile{"Assignment", "[[check]]\nname = \"a\"\nnever = \"level = 3\"\n",
                "bad.toml:3: check \"a\": bad expression \"level = 3\": use =="},
        BadFile{"UnknownKey", "[[check]]\nname = \"a\"\nnever = \"pump\"\nwithn = \"3s\"\n",
                "bad.toml:4: unknown key \"withn\""},
        BadFile{"TwoKinds", "[[check]]\nname = \"a\"\nnever = \"pump\"\nalways = \"pump\"\n",
                "bad.toml:1: check \"a\" needs exactly one of"},
        BadFile{"WithinBesideNever", "[[check]]\nname = \"a\"\nnever = \"pump\"\nwithin = \"3s\"\n",
                "bad.toml:4: check \"a\": within goes with eventually or eventually_serial"},
        BadFile{"UnknownKeyListsTheKeys", "[[check]]\nname = \"a\"\nnver = \"pump\"\n",
                "bad.toml:3: unknown key \"nver\" (a check takes name, never, always, eventually, after, "
                "sequence, eventually_serial, within, weight)"},
        BadFile{"BadTime", "[[check]]\nname = \"a\"\neventually = \"pump\"\nwithin = \"soon\"\n",
                "bad.toml:4: check \"a\": within takes a time"},
        BadFile{"NegativeWeight", "[[check]]\nname = \"a\"\nnever = \"pump\"\nweight = -2\n",
                "bad.toml:4: check \"a\": weight takes a number above 0"},
        BadFile{"WeightAsText", "[[check]]\nname = \"a\"\nnever = \"pump\"\nweight = \"2\"\n",
                "bad.toml:4: check \"a\": weight takes a number above 0"},
        BadFile{"NotToml", "[[check]\n", "bad.toml:1: "},
        BadFile{"SerialTextEmpty", "[[check]]\nname = \"a\"\neventually_serial = \"\"\n",
                "bad.toml:3: check \"a\": eventually_serial takes the text a line must hold"},
        BadFile{"SerialBesideACondition",
                "[[check]]\nname = \"a\"\neventually_serial = \"done\"\neventually = \"pump\"\n",
                "bad.toml:1: check \"a\" needs exactly one of never, always, eventually, after "
                "with eventually, sequence, or eventually_serial"},
        BadFile{"EmptyName", "[[check]]\nname = \"\"\nnever = \"pump\"\n",
                "bad.toml:2: a check needs a name that is not empty"},
        BadFile{"NoNumberAtAll", "[[check]]\nname = \"a\"\n\neventually = \"0/0\"\n",
                "bad.toml:4: check \"a\": \"0/0\" divides by zero or gives no number"},
        BadFile{"DividesByZero", "[[check]]\nname = \"a\"\nnever = \"1/0 > 2\"\n",
                "bad.toml:3: check \"a\": \"1/0 > 2\" divides by zero"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CheckFileLimits, ADirectoryAFileOver1MbAndOver1000RulesAreRefusedWithTheReason) {
    EXPECT_EQ(loadCheckFile("/tmp").error().message(), "/tmp: cannot read the check file: Is a directory");
    EXPECT_EQ(loadCheckFile("/nonexistent/rules.toml").error().message(),
              "/nonexistent/rules.toml: cannot read the check file: No such file or directory");

    std::string many;
    for (int n = 0; n < 1001; ++n) {
        many += "[[check]]\nname = \"r" + std::to_string(n) + "\"\nnever = \"pump\"\n";
    }
    EXPECT_EQ(parseCheckFile(many, "many.toml").error().message(),
              "many.toml:3001: more than 1000 [[check]] tables (1001), the most one file may hold");

    const std::string path = ::testing::TempDir() + "large-rules.toml";
    {
        // The inner block closes the stream, and so flushes it, before the file is loaded. The
        // rule is valid and the padding is a TOML comment, so size is the only ground for refusing
        // it: a million spaces plus the rule's text is just over the limit.
        std::ofstream large(path);
        large << "[[check]]\nname = \"a\"\nnever = \"pump\"\n#" << std::string(1'000'000, ' ') << "\n";
    }
    const auto loaded = loadCheckFile(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(
        loaded.error().message().rfind(path + ": cannot read the check file: it is larger than 1 MB", 0), 0U)
        << loaded.error().message();
    std::remove(path.c_str());
}

// A step that divides by zero mid-run is the rule's error, not a pass and not an ordinary failure: without
// it, "10 / (3 - level) < 0" would read 0 at level 3 (infinity is not below 0) and pass that tick.
TEST(RuleError, AConditionWithoutANumberMidRunIsARuleErrorInTheReports) {
    // The level stops at 2, so the divisor goes 3, 2, 1 and the quotient stays positive: the
    // condition has a number at every tick and never holds.
    const CheckOutcome outcome =
        judge("never = \"10 / (3 - level) < 0\"", {{outputs::valve, 2}, {outputs::none, 4}});
    EXPECT_EQ(outcome.state, CheckState::Passed) << describeOutcome(outcome) << ": the level stops at 2";

    // With the valve open all five ticks, the level reaches 3 at tick 3 and the divisor is 0. At
    // tick 4 the quotient would be -10 and the rule would fail in the ordinary way, so the
    // expected tick 3 also shows that the first verdict stands.
    const CheckOutcome error = judge("never = \"10 / (3 - level) < 0\"", {{outputs::valve, 5}});
    EXPECT_EQ(error.state, CheckState::Failed);
    EXPECT_TRUE(error.ruleError);
    EXPECT_EQ(error.tick, 3U);
    EXPECT_EQ(describeOutcome(error),
              "RULE ERROR at t = 0.18 s (tick 3): 10 / (3 - level) < 0 divides by zero or gives no number");
    // Both reports keep an error apart from a failure: the text counts it as "in error", and the
    // XML has it under errors with failures at 0.
    const std::string text = textReport({error}, "rules.toml");
    EXPECT_NE(text.find("0 of 1 checks passed, 1 in error\n"), std::string::npos) << text;
    const std::string xml = junitReport({error}, "rules.toml", 1s);
    EXPECT_NE(xml.find("failures=\"0\" errors=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<error message=\"rule error at t = 0.18 s (tick 3): "), std::string::npos) << xml;
}

// The step without a number is found among the rules judged at the same tick: only its rule is in error,
// named by the condition that had it, and the others go on as before.
TEST(RuleError, OnlyTheRuleWhoseConditionHadNoNumberIsInError) {
    // All three rules meet the same road. "fills" is settled at tick 1, "apart" is still open at
    // tick 3 and must go on to the end, and "steps" has its valve step at tick 1 and then waits on
    // the division, which gives 5 and 10 before it has no number at level 3.
    const auto outcomes = judgeAll("[[check]]\nname = \"apart\"\nnever = \"valve && pump\"\n\n"
                                   "[[check]]\nname = \"fills\"\neventually = \"level >= 1\"\n\n"
                                   "[[check]]\nname = \"steps\"\n"
                                   "sequence = [\"valve\", \"10 / (3 - level) < 0\", \"pump\"]\n",
                                   {{outputs::valve, 5}});
    ASSERT_EQ(outcomes.size(), 3U);
    EXPECT_EQ(outcomes[0].state, CheckState::Passed) << describeOutcome(outcomes[0]);
    EXPECT_FALSE(outcomes[0].ruleError);
    EXPECT_EQ(outcomes[1].state, CheckState::Passed) << describeOutcome(outcomes[1]);
    EXPECT_FALSE(outcomes[1].ruleError);
    EXPECT_TRUE(outcomes[2].ruleError);
    // The message quotes the one step that had no number, not the whole sequence.
    EXPECT_EQ(describeOutcome(outcomes[2]),
              "RULE ERROR at t = 0.18 s (tick 3): 10 / (3 - level) < 0 divides by zero or gives no number");
}

// Covers a missing weight, a fraction and a whole number, which TOML treats as a different type
// from a float but which must be taken as well.
TEST(CheckFile, ARuleWeighsOneUnlessItsWeightSaysOtherwise) {
    const auto file = parseCheckFile("[[check]]\nname = \"a\"\nnever = \"pump\"\n\n[[check]]\nname = \"b\"\n"
                                     "never = \"valve\"\nweight = 2.5\n\n[[check]]\nname = \"c\"\n"
                                     "never = \"heater\"\nweight = 3\n",
                                     "weights.toml");
    ASSERT_TRUE(file) << file.error().message();
    const auto& rules = file->rules;
    ASSERT_EQ(rules.size(), 3U);
    EXPECT_EQ(rules[0].weight, 1.0);
    EXPECT_EQ(rules[1].weight, 2.5);
    EXPECT_EQ(rules[2].weight, 3.0);
}

// A batch on the virtual bench, START pressed 1 s in, until the tank is drained: the built-in
// controller or a script.
struct BenchRun {
    // Members are built in the order declared, and that order matters: sound takes log, run takes
    // port, sound and clock, and recorder and plan take run. Moving one above what it refers to
    // would hand it an object not yet constructed.
    VirtualPort port;
    std::unique_ptr<BenchController> controller;
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    Recorder recorder{run};
    CheckFile file;
    // Held by pointer because it can be made only after the constructor body has loaded the file.
    // The file is a member so that it outlives the checker.
    std::unique_ptr<Checker> checker;
    RunPlan plan{run, {1s}, RunEnd{RunEnd::Kind::Batch, 0s}};

    // The script path is relative to the source directory, and an empty one selects the built-in
    // controller. Everything is attached before load(), so recorder, checker and plan all see the
    // run from its start.
    explicit BenchRun(const std::string& script = {}) {
        if (script.empty()) {
            controller = std::make_unique<VirtualController>(port);
        } else {
            auto loaded = loadControllerScript(std::string(testPath("SOURCE_DIR")) + "/" + script);
            EXPECT_TRUE(loaded);
            controller = std::make_unique<ScriptController>(port, *std::move(loaded));
        }
        auto loaded = loadCheckFile(std::string(testPath("SOURCE_DIR")) + "/examples/checks/batch.toml");
        EXPECT_TRUE(loaded) << loaded.error().message();
        file = *std::move(loaded);
        checker = std::make_unique<Checker>(run, file);
        run.addDisplay(recorder);
        run.addObserver(recorder);
        run.addDisplay(*checker);
        run.addObserver(*checker);
        run.addObserver(plan);
        // The callback keeps this, and members refer to one another, so a BenchRun must stay where
        // it was constructed.
        run.setController([this] { controller->scan(); }, VirtualController::scanInterval);
        EXPECT_EQ(run.load(), Run::LoadResult::Ready);
    }
    // Call once the plan has been advanced and before reading outcomes or records. The run is shut
    // down first, so that the checker closes its open rules at the final time.
    void finish() {
        run.shutdown();
        checker->finish(run.now());
    }
    // Copies the whole trace from its first record. The check that none was lost matters to the
    // pace test, which would otherwise compare only what was left of two traces.
    [[nodiscard]] std::vector<TraceRecord> records() const {
        std::vector<TraceRecord> out;
        std::uint64_t lost = 0;
        recorder.copy(0, out, recorder.capacity(), lost);
        EXPECT_EQ(lost, 0U);
        return out;
    }
};

TEST(ShippedBatchChecks, PassOnTheBuiltInControllersBatch) {
    BenchRun bench;
    // 120 s is only a ceiling. The plan has to finish by itself when the batch ends, which the
    // next lines check.
    bench.plan.advanceTo(120s);
    ASSERT_TRUE(bench.plan.finished());
    EXPECT_LT(bench.run.now(), 60s) << "the batch ends with the drained tank";
    bench.finish();
    EXPECT_FALSE(bench.checker->anyFailed()) << textReport(bench.checker->outcomes(), "batch.toml");
}

TEST(ShippedBatchChecks, FailNeverBoilsOnTheScriptThatForgetsToStopHeating) {
    BenchRun bench("examples/controllers/forgets-to-stop-heating.toml");
    bench.plan.advanceTo(120s);
    bench.finish();
    const auto& outcomes = bench.checker->outcomes();
    // Looks the rule up by its name in batch.toml, so renaming it there breaks this test at the
    // ASSERT, before the iterator is used.
    const auto boil = std::find_if(outcomes.begin(), outcomes.end(),
                                   [](const CheckOutcome& o) { return o.name == "never boils"; });
    ASSERT_NE(boil, outcomes.end());
    EXPECT_EQ(boil->state, CheckState::Failed) << textReport(outcomes, "batch.toml");
    // The recorded values must show the cause as well: the tank boiling while the heater is still
    // on.
    EXPECT_NE(boil->values.find("boiling=1"), std::string::npos);
    EXPECT_NE(boil->values.find("heater=1"), std::string::npos);
}

TEST(ShippedBatchChecks, TheScriptedCorrectBatchPassesLikeTheBuiltInOne) {
    BenchRun scripted("examples/controllers/batch.toml");
    scripted.plan.advanceTo(120s);
    scripted.finish();
    EXPECT_FALSE(scripted.checker->anyFailed()) << textReport(scripted.checker->outcomes(), "batch.toml");
}

// Compares raw bytes, so every field of a record counts, as would any padding. The sizes are
// compared first, because memcmp reads as many bytes from b as a holds.
bool sameRecords(const std::vector<TraceRecord>& a, const std::vector<TraceRecord>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TraceRecord)) == 0;
}

TEST(RunPace, ABatchTickedByHandInRealTimeStepsAndRunAtMaxGivesTheSameRecords) {
    BenchRun byHand;
    // Real time as the window's timer moves it: a step of about a tick, late ticks skipped if any.
    for (RunTime t = 0ms; !byHand.plan.finished() && t < 120s; t += 7ms) {
        // Steps of 7 ms do not divide the 60 ms scan period, so calls fall between ticks: the
        // first one past tick 1 comes at 63 ms. The records must still carry the tick's own time
        // to match the other run.
        byHand.plan.advanceTo(t, true);
    }
    byHand.finish();
    BenchRun atMax;
    atMax.plan.advanceTo(120s); // as the headless driver at --speed max: one step, every tick
    atMax.finish();
    const auto a = byHand.records();
    const auto b = atMax.records();
    // Guards against a hollow pass, since two empty or very short traces would also be equal.
    EXPECT_GT(a.size(), 200U);
    EXPECT_TRUE(sameRecords(a, b)) << a.size() << " records against " << b.size();
}

} // namespace
} // namespace pasteurizer::testing
