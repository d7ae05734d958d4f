// The run's commands on the main window: START by F5 from any element, pause and step by their keys,
// and the title that says what the plant is connected to.

#include "tests/window/qt/window_bench.h"
#include "window/qt/run_actions.h"
#include "window/qt/start_up_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// A port that says what it is.
class NamedPort : public FakePort {
public:
    using FakePort::FakePort;
    // The window title takes this string after the caption and a dash, so the title checks below
    // can expect "… — /dev/parport0".
    std::string connection() const override { return "/dev/parport0"; }
};

// The base class is built first, so run and form exist by the time actions refers to them, and
// actions is destroyed before either. The title sink captures this bench by pointer, so a bench
// has to stay where it was constructed.
struct ActionsBench : WindowBench {
    qt::RunActions actions{run, nullptr, nullptr};
    ActionsBench() {
        actions.addTo(form);
        actions.setTitleSink([this](const QString& status) { form.setTitleStatus(status); });
    }
};

TEST(RunActions, F5PressesStartAsTheMouseDoesWhicheverElementHasTheFocus) {
    // The mouse's click, for comparison: the pulse on D0 and the greeting.
    WindowBench clicked;
    // Each bench has its own port and sound, so the two recordings can be compared whole once both
    // windows have gone through the same steps.
    clicked.load();
    clicked.form.show();
    QTest::mouseClick(clicked.widget("D0"), Qt::LeftButton);
    clicked.scanTick();

    ActionsBench keyed;
    keyed.load();
    keyed.form.show();
    // Qt matches a window's shortcuts against the active window, so a key sent before activation
    // could miss its action and fail the test for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&keyed.form));
    auto* box = qobject_cast<QLineEdit*>(keyed.widget("Text_TEMPERATURE"));
    ASSERT_NE(box, nullptr);
    // The key goes to a text box rather than to the form or the START button, which shows that F5
    // does not depend on where the focus is.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F5);
    keyed.scanTick();
    // The whole list of writes is compared, so an extra or a missing write on D0 fails as surely
    // as a wrong value.
    EXPECT_EQ(keyed.port.dataWrites, clicked.port.dataWrites);
    EXPECT_EQ(keyed.sound.commands, clicked.sound.commands);

    // The pulse ends on the pulse timer's second tick, as a click's does.
    clicked.run.advanceTo(1500ms, false);
    keyed.run.advanceTo(1500ms, false);
    EXPECT_EQ(keyed.port.dataWrites, clicked.port.dataWrites);
}

TEST(RunActions, PauseAndStepKeysHoldAndStepTheRunAndTheTitleSaysSo) {
    Log log;
    NamedPort port(log);
    RecordingSound sound(log);
    ManualClock clock;
    // Put together by hand so that the run gets a NamedPort. Each object refers to ones declared
    // above it, so this order also destroys the actions and the form before the run, and the run
    // before its port, sound and clock.
    pasteurizer::Run run(port, sound, clock);
    qt::Form1 form(run);
    qt::RunActions actions(run, nullptr, nullptr);
    actions.addTo(form);
    actions.setTitleSink([&form](const QString& status) { form.setTitleStatus(status); });
    ASSERT_EQ(run.load(), pasteurizer::Run::LoadResult::Ready);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const QString caption = "Vatrix / Quorvel Project / Tesmar / Spring 2009";
    EXPECT_EQ(form.windowTitle(), caption + " — /dev/parport0");

    QTest::keyClick(&form, Qt::Key_Pause);
    EXPECT_TRUE(run.paused());
    EXPECT_EQ(form.windowTitle(), caption + " — /dev/parport0 — Paused");
    // A scan reads port 889 once, so the number of "in 889" entries in the log counts the scans.
    // Taken after the pause, it makes the two step keys below account for exactly two more.
    const auto reads = std::count(log.begin(), log.end(), "in 889");
    QTest::keyClick(&form, Qt::Key_N);
    QTest::keyClick(&form, Qt::Key_Right);
    EXPECT_EQ(std::count(log.begin(), log.end(), "in 889"), reads + 2);
    // The run was paused by the Pause key and is resumed by P: both keys toggle the same state,
    // and the title drops its last part again.
    QTest::keyClick(&form, Qt::Key_P);
    EXPECT_FALSE(run.paused());
    EXPECT_EQ(form.windowTitle(), caption + " — /dev/parport0");
}

// The context menu as the window's ActionsContextMenu builds it, with the text each entry is drawn with.
class ContextMenu : public QMenu {
public:
    // The menu shares the window's own QAction objects and does not own them, so it must not
    // outlive the window or the RunActions that supplied them.
    explicit ContextMenu(QWidget& window) { addActions(window.actions()); }
    // initStyleOption is protected in QMenu, hence the subclass. The text it fills in is the
    // label, a tab and the action's primary shortcut, so an action with several keys shows just
    // the first: "Pause\tP", although the Pause key works too.
    QString drawnText(QAction* action) const {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        return option.text;
    }
};

TEST(RunActions, PauseAndStepKeysWorkWhileATextBoxHasTheFocusAndTheMenuShowsThem) {
    Log log;
    NamedPort port(log);
    RecordingSound sound(log);
    ManualClock clock;
    pasteurizer::Run run(port, sound, clock);
    qt::Form1 form(run);
    qt::RunActions actions(run, nullptr, nullptr);
    actions.addTo(form);
    ASSERT_EQ(run.load(), pasteurizer::Run::LoadResult::Ready);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // A fresh window gives the focus to a text box, which could type P and N and move its cursor by →.
    auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr) << "the fresh window's focus is in a text box";
    // A line edit normally claims printable keys and cursor keys ahead of the window's shortcuts.
    // Comparing its text at the end catches a P or N that was typed as well as acted upon.
    const QString before = box->text();

    QTest::keyClick(box, Qt::Key_P);
    EXPECT_TRUE(run.paused());
    const auto reads = std::count(log.begin(), log.end(), "in 889");
    QTest::keyClick(box, Qt::Key_N);
    QTest::keyClick(box, Qt::Key_Right);
    EXPECT_EQ(std::count(log.begin(), log.end(), "in 889"), reads + 2) << "two single steps";
    QTest::keyClick(box, Qt::Key_P);
    EXPECT_FALSE(run.paused());
    EXPECT_EQ(box->text(), before) << "the keys went to the run, not into the box";

    const ContextMenu menu(form);
    // These entries also pin which key is listed first for each action: P before Pause and N
    // before the right arrow.
    EXPECT_EQ(menu.drawnText(&actions.pause), "Pause\tP");
    EXPECT_EQ(menu.drawnText(&actions.step), "Step one scan\tN");
    EXPECT_EQ(menu.drawnText(&actions.start), "START\tF5");
    EXPECT_EQ(menu.drawnText(&actions.save), "Save recording…\tCtrl+S");
}

TEST(StartUpDialog, OffersTheVirtualBenchTheModbusServerOrQuit) {
    const struct {
        const char* button;
        qt::StartUpChoice choice;
    } cases[] = {{"startVirtualBench", qt::StartUpChoice::VirtualBench},
                 {"startModbusServer", qt::StartUpChoice::ModbusServer},
                 {"quit", qt::StartUpChoice::Quit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QString shown;
        // Starts as true, the value the test rejects, so the check below passes only if the timer
        // really found the box and looked for the button.
        bool offersFirmware = true;
        QTimer press;
        press.setInterval(5);
        // The question blocks in a modal event loop, so the answer has to come from inside that
        // loop. The timer fires every 5 ms and does nothing until a message box is the active
        // modal widget. It is declared after the variables it writes, so it is destroyed before
        // them.
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Text and buttons are read before the click, because the click ends the dialog.
                shown = box->informativeText();
                offersFirmware = box->findChild<QPushButton*>(QStringLiteral("chooseFirmware")) != nullptr;
                box->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
            }
        });
        press.start();
        const auto answer = qt::askAfterStartUpFailure(
            "pasteurizer-sim: the port driver did not start: /dev/parport0: no such device\n");
        EXPECT_EQ(answer.choice, c.choice);
        // The message was passed with a trailing newline and is shown without it.
        EXPECT_EQ(shown, "pasteurizer-sim: the port driver did not start: /dev/parport0: no such device");
        EXPECT_FALSE(offersFirmware) << "a port without firmware has no file to choose";
    }
}

// A board's firmware that would not load: "Choose firmware…" asks for another file, in the folder of the
// one that failed, and answers with the file chosen (or none, when the chooser was closed).
TEST(StartUpDialog, ABadFirmwareFileOffersToChooseAnother) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const QString folder = QDir::tempPath() + QStringLiteral("/pasteurizer-firmware-%1").arg(getpid());
    QDir().mkpath(folder);
    // An empty file is enough, since the test checks just the path that comes back and nothing
    // here reads the contents.
    QFile good(folder + QStringLiteral("/good.hex"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.close();
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick ? "a file chosen" : "the chooser closed");
        QString button;
        QString startedIn;
        QTimer press;
        press.setInterval(5);
        // One timer serves both dialogs by looking at which is modal on each tick: first the
        // message box, whose button leads to the chooser, then the chooser itself.
        QObject::connect(&press, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                auto* choose = box->findChild<QPushButton*>(QStringLiteral("chooseFirmware"));
                ASSERT_NE(choose, nullptr);
                button = choose->text();
                choose->click();
            } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                // Read before a file is selected, so it is the folder the chooser opened in, which
                // should be that of bad.hex.
                startedIn = chooser->directory().absolutePath();
                if (pick) {
                    chooser->selectFile(folder + QStringLiteral("/good.hex"));
                    // QFileDialog::accept is protected, so it is called by name through the
                    // meta-object system.
                    QMetaObject::invokeMethod(chooser, "accept");
                } else {
                    chooser->reject();
                }
            }
        });
        press.start();
        // Unlike the previous test, this call passes a file filter and the failed file's path, and
        // here the box does have the "chooseFirmware" button.
        const auto answer = qt::askAfterStartUpFailure(
            "pasteurizer-sim: the port driver did not start: bad.hex: not Intel HEX\n",
            "Firmware (*.hex *.ihex *.elf)", folder + QStringLiteral("/bad.hex"));
        EXPECT_EQ(button, "Choose firmware…");
        EXPECT_EQ(startedIn, folder);
        EXPECT_EQ(answer.choice, qt::StartUpChoice::Firmware);
        // A closed chooser still answers Firmware, with an empty path, so a caller has to look at
        // the path and not just at the choice.
        EXPECT_EQ(answer.firmware, pick ? folder + QStringLiteral("/good.hex") : QString());
    }
    QDir(folder).removeRecursively();
}

} // namespace
} // namespace pasteurizer::testing
