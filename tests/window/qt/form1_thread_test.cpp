// The window of a run that ticks on another thread: the logic's writes reach the widgets through the
// run's feed, which the window's thread reads, and the clicks, keys and the close reach the run through
// its commands. The run is ticked by hand, on a thread of the test's.

#include "run/qt/feed_pump.h"
#include "run/run_feed.h"
#include "tests/support/held_commands.h"
#include "tests/window/qt/window_bench.h"
#include "window/qt/run_actions.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace pasteurizer::testing {
namespace {

using namespace colour;

// The window on a run that another thread ticks: it follows the run's feed.
struct FedWindowBench : WindowBench {
    RunFeed feed;
    qt::FeedPump pump{feed};

    FedWindowBench() { follow(feed, pump); }
};

TEST(WindowOnAThread, TheLogicsWritesFromAnotherThreadShowOnceTheWindowReadsTheFeed) {
    WindowBench bench;
    RecordingWindow direct(bench.log); // what the logic wrote, as it wrote it
    bench.run.addDisplay(direct);
    RunFeed feed;
    qt::FeedPump pump(feed);
    bench.follow(feed, pump);
    bench.port.status = outputs::valve; // the controller opens the inlet valve
    bench.load();
    bench.form.show();
    const std::string valveBefore = bench.text("Text_VALVE");

    std::thread run([&bench] {
        bench.run.press(Button::START);
        for (int tick = 0; tick < 30; ++tick) {
            bench.scanTick();
        }
    });
    run.join();
    EXPECT_EQ(bench.text("Text_VALVE"), valveBefore) << "no widget is touched from the run's thread";

    pump.pull(); // as its timer does
    for (const Indicator id : {Indicator::Text_VALVE, Indicator::Text_D0, Indicator::Text_S5,
                               Indicator::Text_TEMPERATURE, Indicator::Text_elapse}) {
        EXPECT_EQ(bench.text(indicatorName(id)), direct.text(id).value_or("")) << indicatorName(id);
    }
    EXPECT_EQ(bench.text("Text_VALVE"), "Open");
    const QRect bar = bench.box("L(0)");
    EXPECT_EQ(bench.grab().pixelColor(bar.left() + 4, bar.top() + 4), shown(yellow));
}

TEST(WindowOnAThread, AnErrorOnTheRunsThreadIsReportedOnceTheWindowReadsTheFeed) {
    FedWindowBench bench;
    bench.load();
    bench.form.show();
    bench.port.failReads = true;
    ReportCatcher report;
    capturingStderr([&bench] {
        std::thread run([&bench] { bench.scanTick(); });
        run.join();
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(report.text.isEmpty()) << "not from the run's thread";

    bench.pump.pull(); // as its timer does
    EXPECT_EQ(report.text, "Run-time error '999':\n\nError calling vbIn\nPort is  889");
    EXPECT_FALSE(bench.form.isVisible());
    report.text.clear();
    bench.pump.pull();
    QCoreApplication::processEvents();
    EXPECT_TRUE(report.text.isEmpty()) << "reported once";
}

TEST(WindowOnAThread, ClicksAndTheCloseWaitForTheRunsThread) {
    FedWindowBench bench;
    HeldCommands commands;
    bench.form.setCommands(commands);
    bench.load();
    bench.form.show();

    QTest::mouseClick(bench.widget("D0"), Qt::LeftButton);
    EXPECT_EQ(bench.port.dataRegister(), 112) << "the click waits for the run's thread";
    commands.runOnAnotherThread();
    EXPECT_EQ(bench.port.dataRegister(), 112 | 1);
    bench.pump.pull(); // as its timer does
    EXPECT_EQ(bench.text("Text_D0"), "1");

    bench.form.close();
    EXPECT_TRUE(bench.run.running()) << "the shutdown waits for the run's thread";
    commands.runOnAnotherThread();
    EXPECT_FALSE(bench.run.running());
    const std::vector<std::string> tail(bench.log.end() - 3, bench.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"out 888 0", "stop", "stop MMCWave"}));
}

TEST(WindowOnAThread, PauseAndStepGoToTheRunsThreadAndTheTitleFollowsWhatTheRunSays) {
    FedWindowBench bench;
    HeldCommands commands;
    qt::RunActions actions(bench.run, nullptr, nullptr);
    actions.setCommands(commands);
    actions.follow(bench.pump);
    actions.addTo(bench.form);
    actions.setTitleSink([&bench](const QString& status) { bench.form.setTitleStatus(status); });
    bench.load();
    bench.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bench.form));

    QTest::keyClick(&bench.form, Qt::Key_Pause);
    EXPECT_FALSE(bench.run.paused());
    EXPECT_FALSE(actions.pause.isChecked()) << "checked once the run has paused";
    commands.runOnAnotherThread();
    EXPECT_TRUE(bench.run.paused());
    bench.pump.pull(); // as its timer does
    EXPECT_TRUE(actions.pause.isChecked());
    EXPECT_TRUE(bench.form.windowTitle().endsWith(" — Paused")) << bench.form.windowTitle().toStdString();

    const auto reads = std::count(bench.log.begin(), bench.log.end(), "in 889");
    QTest::keyClick(&bench.form, Qt::Key_N);
    EXPECT_EQ(std::count(bench.log.begin(), bench.log.end(), "in 889"), reads);
    commands.runOnAnotherThread();
    EXPECT_EQ(std::count(bench.log.begin(), bench.log.end(), "in 889"), reads + 1);

    QTest::keyClick(&bench.form, Qt::Key_P);
    commands.runOnAnotherThread();
    bench.pump.pull(); // as its timer does
    EXPECT_FALSE(bench.run.paused());
    EXPECT_FALSE(actions.pause.isChecked());
    EXPECT_FALSE(bench.form.windowTitle().endsWith(" — Paused"));
}

} // namespace
} // namespace pasteurizer::testing
