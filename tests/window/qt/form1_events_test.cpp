// Clicks, timers, closing, and the two ways a run ends early: a port driver that does not start, and an
// error raised by a handler.

#include "tests/window/qt/window_bench.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace pasteurizer::testing {
namespace {

using namespace colour;

// Looks at every top-level widget of the application, not just one form, so a window still showing
// from elsewhere in the process would count too.
bool anyWindowShown() {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); });
}

TEST(WindowEvents, AClickOnStartReachesThePortAndLightsD0) {
    WindowBench bench;
    bench.load();
    bench.form.show();
    QTest::mouseClick(bench.widget("D0"), Qt::LeftButton);
    // The load leaves 112 in the data register and the click adds bit 0, giving 113. The other
    // bits must survive the click.
    EXPECT_EQ(bench.port.dataRegister(), 112 | 1);
    EXPECT_EQ(bench.text("Text_D0"), "1");
    const QImage image = bench.grab();
    const QRect face = bench.box("D0");
    EXPECT_EQ(image.pixelColor(face.left() + 5, face.top() + 5), shown(green));
    EXPECT_EQ(bench.sound.commands, std::vector<std::string>{"wave open-heineken.wav x1 long"});
}

// The form is never shown here, so the buttons are pressed through click(), which runs their
// handlers without needing a visible widget to aim a mouse event at.
TEST(WindowEvents, TheHiddenPanelsButtonsAreBoundAllTheSame) {
    WindowBench bench;
    bench.load();
    // The rows depend on their order, as each click works on the value the last one left. From 112
    // the first D4 keeps bit 4 set and the second clears it (112 - 16 = 96), D1 adds 2 (98),
    // cmd_ResetModel clears everything, D5 sets 32 alone, and Command1 brings back 112.
    const struct {
        const char* button = nullptr;
        int dataRegister = 0;
    } clicks[] = {{"D4", 112}, {"D4", 96}, {"D1", 98}, {"cmd_ResetModel", 0}, {"D5", 32}, {"Command1", 112}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.button);
        qobject_cast<QPushButton*>(bench.widget(c.button))->click();
        EXPECT_EQ(bench.port.dataRegister(), c.dataRegister);
    }
    qobject_cast<QPushButton*>(bench.widget("MIDI"))->click();
    qobject_cast<QPushButton*>(bench.widget("SILENCE"))->click();
    qobject_cast<QPushButton*>(bench.widget("cmd_WAVE"))->click();
    // Only the last command can be checked with back(). The MIDI one has later clicks behind it,
    // so it is searched for in the whole list.
    EXPECT_EQ(bench.sound.commands.back(), "wave open-heineken.wav x1");
    EXPECT_NE(std::find(bench.sound.commands.begin(), bench.sound.commands.end(), "midi 37MAMBO.MID"),
              bench.sound.commands.end());
}

TEST(WindowEvents, TheRunsTimerStartsOnlyOnceTheLoadIsDone) {
    WindowBench bench;
    EXPECT_FALSE(bench.timer.active());
    bench.load();
    bench.timer.start();
    EXPECT_TRUE(bench.timer.active());
    // Qt's default coarse timers may be off by about five percent of their interval, which a
    // precise timer avoids.
    EXPECT_EQ(bench.timer.timer().timerType(), Qt::PreciseTimer);
}

// Real timers: the scan timer fills the tank, the pulse timer turns the START face white.
TEST(WindowEvents, TheTimersDriveABatchStepOnTheWindow) {
    WindowBench bench;
    bench.port.status = outputs::valve; // the controller opens the inlet valve
    bench.load();
    bench.timer.start();
    bench.form.show();
    const QRect bar = bench.box("L(0)");
    // Text and picture are tested together on a fresh grab at each try, so the wait ends only when
    // one moment shows both the open valve and the lowest bar filled.
    EXPECT_TRUE(waitUntil([&] {
        return bench.text("Text_VALVE") == "Open" &&
               bench.grab().pixelColor(bar.left() + 4, bar.top() + 4) == shown(yellow);
    }));
    EXPECT_EQ(bench.text("Text_S5"), "1");
    const QRect face = bench.box("D0");
    EXPECT_TRUE(
        waitUntil([&] { return bench.grab().pixelColor(face.left() + 5, face.top() + 5) == shown(white); }));
    EXPECT_EQ(bench.port.accessesWhileStopped, 0);
}

TEST(WindowEvents, ClosingTheWindowRunsTheShutdown) {
    WindowBench bench;
    bench.load();
    bench.form.show();
    bench.form.close();
    // The log keeps the order of events across port and sound, so this also proves that 0 is
    // written before the driver stops. It needs at least three entries.
    const std::vector<std::string> tail(bench.log.end() - 3, bench.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"out 888 0", "stop", "stop MMCWave"}));
    EXPECT_FALSE(bench.run.running());
}

TEST(WindowEvents, ADriverThatCannotStartEndsTheRunBeforeAnyWindow) {
    Log log;
    FakePort port(log);
    port.failStart = true;
    port.startFailure = "no access to I/O ports (run as root?)";
    RecordingSound sound(log);
    ManualClock clock;
    pasteurizer::Run run(port, sound, clock);
    qt::Form1 form(run);
    EXPECT_EQ(run.load(), pasteurizer::Run::LoadResult::DriverFailed);
    // A driver that does not start gives 1, while an error raised later, as in the tests below,
    // gives 2.
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_EQ(run.startFailure().message(), "no access to I/O ports (run as root?)");
    EXPECT_TRUE(port.dataWrites.empty());
    EXPECT_TRUE(sound.commands.empty());
    EXPECT_FALSE(anyWindowShown());
}

// An error raised by a handler: reported in a modal box and on standard error, and nothing further
// reaches the port, the shutdown's write of 0 included.
TEST(WindowEvents, AFailedReadOnAScanTickIsReportedAndEndsTheRun) {
    WindowBench bench;
    bench.load();
    bench.timer.start();
    bench.form.show();
    // Set only after the load, so that start-up succeeds and a scan tick is the first to meet the
    // failure.
    bench.port.failReads = true;
    ReportCatcher report;
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks below still run.
    const std::string err =
        capturingStderr([&] { ASSERT_TRUE(waitUntil([&] { return !report.text.isEmpty(); })); });

    const QString expected = "Run-time error '999':\n\nError calling vbIn\nPort is  889";
    EXPECT_EQ(report.text, expected);
    EXPECT_NE(err.find(expected.toStdString()), std::string::npos) << err;
    EXPECT_NE(bench.run.exitStatus(), 0);
    EXPECT_FALSE(bench.timer.active());
    EXPECT_FALSE(bench.form.isVisible());

    // Counted after the failure. Pending events, a START click and a close then each get a chance
    // to write, and the count must not move.
    const auto writesBefore = bench.port.dataWrites.size();
    QCoreApplication::processEvents();
    qobject_cast<QPushButton*>(bench.widget("D0"))->click();
    bench.form.close();
    EXPECT_EQ(bench.port.dataWrites.size(), writesBefore);
    EXPECT_EQ(bench.log.back(), "stop") << "the failed read stopped the driver, and nothing came after it";
}

TEST(WindowEvents, AFailedWriteOnAClickIsReportedWithItsValue) {
    WindowBench bench;
    bench.load();
    // 113 is 112 with bit 0 added by START, so the load's own write of 112 goes through and only
    // the click fails.
    bench.port.failWriteOf = 113;
    // The report is modal and opens inside click(), so the catcher has to exist before the button
    // is pressed.
    ReportCatcher report;
    const std::string err = capturingStderr([&] { qobject_cast<QPushButton*>(bench.widget("D0"))->click(); });
    const QString expected = "Run-time error '999':\n\nError calling vbOut\nPort is  888\nValue is  113";
    EXPECT_EQ(report.text, expected);
    EXPECT_NE(err.find(expected.toStdString()), std::string::npos) << err;
    EXPECT_EQ(bench.run.exitStatus(), 2);
}

TEST(WindowEvents, AFailedWriteAtStartUpIsReportedWithoutAWindow) {
    Log log;
    FakePort port(log);
    port.failWriteOf = 112; // the reset image
    RecordingSound sound(log);
    ManualClock clock;
    ReportCatcher report;
    pasteurizer::Run run(port, sound, clock);
    qt::Form1 form(run);
    // Without the bench the error reporter is attached by hand, and before load(), because the
    // failure happens during that call.
    ErrorReport errors;
    run.addObserver(errors);
    capturingStderr([&] { EXPECT_EQ(run.load(), pasteurizer::Run::LoadResult::Failed); });
    EXPECT_EQ(run.exitStatus(), 2);
    EXPECT_TRUE(report.text.contains("Error calling vbOut"));
    EXPECT_FALSE(anyWindowShown());
    EXPECT_TRUE(sound.commands.empty());
}

TEST(WindowEvents, AFailedShutdownWriteIsReportedAndTheWaveStaysOpen) {
    WindowBench bench;
    bench.load();
    bench.form.show();
    bench.port.failWriteOf = 0; // the shutdown's write
    ReportCatcher report;
    capturingStderr([&] {
        bench.form.close();
        ASSERT_TRUE(waitUntil([&] { return !report.text.isEmpty(); }));
    });
    EXPECT_EQ(report.text,
              QString("Run-time error '999':\n\nError calling vbOut\nPort is  888\nValue is  0"));
    EXPECT_EQ(bench.run.exitStatus(), 2);
    EXPECT_FALSE(bench.form.isVisible());
    // On a normal close "stop MMCWave" follows the write of 0, so an error in that write ends the
    // shutdown before the sound is reached.
    EXPECT_TRUE(bench.sound.commands.empty())
        << "the wave player is not closed after a failed shutdown write";
}

} // namespace
} // namespace pasteurizer::testing
