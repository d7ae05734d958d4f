// The Checks window of a window run, judged batch by batch: two batches of the built-in controller on
// the virtual bench, the second started long after the program: each passes every rule, timing rules
// counted from its own START, with a summary line per batch and every row in sight.

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"
#include "window/checks/batch_checks.h"
#include "window/checks/qt/checks_window.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

struct BatchBench {
    VirtualPort port;
    VirtualController controller{port};
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    CheckFile file = *loadCheckFile(testPath("BATCH_CHECKS"));
    Checker checker{run, file};
    BatchChecks batches{run, checker};
    RunFeed feed; // what a window run's Checks window reads
    CheckFeed checkFeed{checker, feed};
    BatchFeed batchFeed{batches, feed};

    std::unique_ptr<ScriptController> script; // when a script runs the controller instead

    // The built-in controller, or the script in `scriptText`.
    explicit BatchBench(std::string_view scriptText = {}) {
        if (scriptText.empty()) {
            run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
        } else {
            auto parsed = parseControllerScript(scriptText, "test.toml");
            EXPECT_TRUE(parsed) << parsed.error().message();
            script = std::make_unique<ScriptController>(port, *std::move(parsed));
            run.setController([this] { script->scan(); }, VirtualController::scanInterval);
        }
        run.addDisplay(checker);
        run.addObserver(checker);
        run.addObserver(batches);
        run.addObserver(feed);
        EXPECT_EQ(run.load(), Run::LoadResult::Ready);
    }

    // START at `at`, then the run until the controller waits for START again, and a second more.
    void batchAt(RunTime at) {
        run.advanceTo(at, false);
        run.press(Button::START);
        RunTime t = run.now();
        bool began = false;
        while (t < at + 120s && !(began && controller.step() == BatchStep::WaitingForStart)) {
            began = began || controller.step() != BatchStep::WaitingForStart;
            run.advanceTo(t += 10ms, false);
        }
        run.advanceTo(t + 1s, false);
    }
};

// The Checks window and a headless run (`--until batch`) end a batch on the same tick, the tank's
// settling ticks after it drained, and judge the same: a script that never stops the drain pump fails
// "stops the pump once the tank is empty" in both, the correct script passes every rule in both.
TEST(ChecksWindow, EndsAndJudgesABatchOnTheSameTickAsAHeadlessRun) {
    struct Case {
        const char* script;
        std::size_t failed;
    };
    for (const Case& c : {Case{"batch.toml", 0}, Case{"never-stops-the-pump.toml", 1}}) {
        SCOPED_TRACE(c.script);
        VirtualPort port;
        auto script = loadControllerScript(std::string(testPath("CONTROLLERS")) + "/" + c.script);
        ASSERT_TRUE(script) << script.error().message();
        ScriptController controller(port, *std::move(script));
        Log log;
        RecordingSound sound{log};
        ManualClock clock;
        pasteurizer::Run run{port, sound, clock};
        const CheckFile file = *loadCheckFile(testPath("BATCH_CHECKS"));
        Checker headless{run, file}; // judged as one whole from the start-up, as a headless run is
        Checker window{run, file};   // judged from each START, as the Checks window is
        BatchChecks batches{run, window};
        RunPlan plan{run, {1s}, RunEnd{RunEnd::Kind::Batch, 0s}};
        run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
        for (Checker* checker : {&headless, &window}) {
            run.addDisplay(*checker);
            run.addObserver(*checker);
        }
        run.addObserver(batches);
        run.addObserver(plan);
        ASSERT_EQ(run.load(), Run::LoadResult::Ready);
        while (!plan.finished() && run.now() < 120s) {
            EXPECT_TRUE(batches.batches().empty()) << "the window ended the batch at " << run.now().count();
            plan.advanceTo(run.now() + 60ms);
        }
        ASSERT_TRUE(plan.finished());
        ASSERT_EQ(batches.batches().size(), 1U)
            << "the headless run ended the batch at " << run.now().count();
        EXPECT_TRUE(batches.batches()[0].finished);
        EXPECT_EQ(batches.batches()[0].failed, c.failed);
        headless.finish(run.now());
        for (std::size_t i = 0; i < file.rules.size(); ++i) {
            EXPECT_EQ(headless.outcomes()[i].state, window.outcomes()[i].state) << file.rules[i].name;
        }
        const auto pump =
            std::find_if(headless.outcomes().begin(), headless.outcomes().end(), [](const CheckOutcome& o) {
                return o.name == "stops the pump once the tank is empty";
            });
        ASSERT_NE(pump, headless.outcomes().end());
        EXPECT_EQ(pump->state, c.failed == 0 ? CheckState::Passed : CheckState::Failed);
    }
}

TEST(ChecksWindow, JudgesEachBatchFromItsStartWithASummaryAndEveryRowInSight) {
    BatchBench b;
    qt::ChecksWindow window(b.checker);
    window.setBatches(b.batches);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* summary = window.findChild<QLabel*>("ChecksSummary");
    auto* table = window.findChild<QTableWidget*>("ChecksTable");
    ASSERT_NE(summary, nullptr);
    ASSERT_NE(table, nullptr);
    window.refresh();
    EXPECT_EQ(summary->text(), "Waiting for START: each batch is judged from its START");

    b.batchAt(1s);
    window.refresh();
    EXPECT_EQ(summary->text(), "Batch 1: 13/13 passed");
    for (int row = 0; row < table->rowCount(); ++row) {
        EXPECT_TRUE(table->item(row, 1)->text().startsWith("passed"))
            << table->item(row, 0)->text().toStdString() << ": " << table->item(row, 1)->text().toStdString();
    }

    // The second batch starts 90 s into the run: "the batch finished within 60 s" counts from its START.
    b.batchAt(90s);
    window.refresh();
    EXPECT_EQ(summary->text(), "Batch 1: 13/13 passed\nBatch 2: 13/13 passed");
    ASSERT_EQ(b.batches.batches().size(), 2U);
    EXPECT_EQ(b.batches.batches()[1].start, 90s);

    // A third, ended by the run before it is done: pending rules are decided at the end.
    b.run.advanceTo(200s, false);
    b.run.press(Button::START);
    b.run.advanceTo(203s, false);
    window.refresh();
    const QString judging = summary->text().split('\n').last();
    EXPECT_TRUE(judging.startsWith("Batch 3 (from t = 200.00 s): ") && judging.endsWith(" pending"))
        << judging.toStdString();
    b.run.shutdown();
    window.refresh();
    EXPECT_TRUE(summary->text().split('\n').last().startsWith("Batch 3 (the run ended before it did): "))
        << summary->text().toStdString();

    // Every row whole in the table's view: none cut off at the bottom.
    QApplication::processEvents();
    const int last = table->rowCount() - 1;
    const QRect lastRow = table->visualRect(table->model()->index(last, 0));
    EXPECT_LE(lastRow.bottom(), table->viewport()->height()) << "the last row is cut off";
}

// A controller that starts its batch itself, as firmware told "start" on its serial line does, with no
// START pressed: the batch is judged from the tick the controller opens the inlet valve, and the next one
// from where the controller starts it again.
TEST(ChecksWindow, ABatchTheControllerStartsItselfIsJudgedFromWhereItStarts) {
    constexpr std::string_view startsItself = R"(initial = "waiting"
[[state]]
name = "waiting"
outputs = []
[[state.transition]]
when = "timer >= 5"
to = "filling"
[[state]]
name = "filling"
outputs = ["valve"]
[[state.transition]]
when = "d3"
to = "heating"
[[state]]
name = "heating"
outputs = ["heater"]
[[state.transition]]
when = "d2"
to = "chilling"
[[state]]
name = "chilling"
outputs = ["chiller"]
[[state.transition]]
when = "!d2"
to = "draining"
[[state]]
name = "draining"
outputs = ["pump"]
[[state.transition]]
when = "!d3"
to = "waiting"
)";
    BatchBench b(startsItself);
    qt::ChecksWindow window(b.checker);
    window.setBatches(b.batches);
    b.run.advanceTo(4s, false);
    window.refresh();
    auto* summary = window.findChild<QLabel*>("ChecksSummary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), "Waiting for START: each batch is judged from its START");

    b.run.advanceTo(5500ms, false);
    window.refresh();
    EXPECT_TRUE(summary->text().startsWith("Batch 1 (from t = 5.")) << summary->text().toStdString();

    b.run.advanceTo(100s, false);
    window.refresh();
    ASSERT_GE(b.batches.batches().size(), 2U) << summary->text().toStdString();
    EXPECT_TRUE(summary->text().startsWith("Batch 1: 13/13 passed\nBatch 2: 13/13 passed"))
        << summary->text().toStdString();
    const RunTime firstStart = b.batches.batches()[0].start;
    EXPECT_GE(firstStart, 5s);
    EXPECT_LT(firstStart, 5100ms) << "the tick the valve opened";
    EXPECT_GT(b.batches.batches()[1].start, firstStart + 20s) << "the second starts after the first drained";
    b.run.shutdown();
}

// Following the run's feed, the window shows after a tick what the checker and the batches hold there,
// once the feed is read: a window run's, whose run ticks on a thread of its own.
TEST(ChecksWindow, FollowingTheFeedItShowsWhatTheRunHoldsOnceTheFeedIsRead) {
    BatchBench b;
    qt::FeedPump pump(b.feed);
    qt::ChecksWindow window(b.checker);
    window.setBatches(b.batches);
    window.follow(pump, b.checkFeed, &b.batchFeed);
    auto* summary = window.findChild<QLabel*>("ChecksSummary");
    auto* table = window.findChild<QTableWidget*>("ChecksTable");
    ASSERT_NE(summary, nullptr);
    ASSERT_NE(table, nullptr);
    pump.pull();
    EXPECT_EQ(summary->text(), "Waiting for START: each batch is judged from its START");

    b.batchAt(1s);
    EXPECT_EQ(summary->text(), "Waiting for START: each batch is judged from its START") << "not read yet";
    pump.pull();
    EXPECT_EQ(summary->text(), "Batch 1: 13/13 passed");
    ASSERT_EQ(table->rowCount(), static_cast<int>(b.checker.outcomes().size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        EXPECT_TRUE(table->item(row, 1)->text().startsWith("passed"))
            << table->item(row, 0)->text().toStdString() << ": " << table->item(row, 1)->text().toStdString();
    }

    b.run.advanceTo(100s, false);
    b.run.press(Button::START);
    b.run.advanceTo(103s, false);
    b.run.shutdown(); // rules still waiting fail at the end
    pump.pull();
    EXPECT_TRUE(summary->text().split('\n').last().startsWith("Batch 2 (the run ended before it did): "))
        << summary->text().toStdString();
    int failed = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        failed += table->item(row, 1)->text().startsWith("FAILED") ? 1 : 0;
    }
    EXPECT_GT(failed, 0) << "the failures the run's end decided";
}

// A failure's long reason wraps in its cell instead of running out of the window.
TEST(ChecksWindow, ALongReasonWrapsInItsRow) {
    BatchBench b;
    b.run.advanceTo(1s, false);
    b.run.press(Button::START);
    b.run.advanceTo(3s, false);
    b.run.shutdown(); // most rules fail: the run ended before they held
    qt::ChecksWindow window(b.checker);
    window.setBatches(b.batches);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.refresh();
    QApplication::processEvents();
    auto* table = window.findChild<QTableWidget*>("ChecksTable");
    int failed = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->text().startsWith("FAILED")) {
            failed = row;
        }
    }
    ASSERT_GE(failed, 0);
    const QString reason = table->item(failed, 1)->text();
    const int wanted = table->fontMetrics().horizontalAdvance(reason);
    ASSERT_GT(wanted, table->columnWidth(1)) << "the reason is longer than its column";
    EXPECT_GT(table->rowHeight(failed), 2 * table->fontMetrics().height() - 2) << "wrapped onto more lines";
    EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), window.width())
        << "the rule column stays in sight";
}

} // namespace
} // namespace pasteurizer::testing
