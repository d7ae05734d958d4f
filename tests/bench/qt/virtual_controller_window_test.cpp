// The "Virtual controller" window: what it shows of the controller and what its switches drive, also
// with the run on a thread of its own.

#include "bench/qt/lamp.h"
#include "bench/qt/virtual_controller_window.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/run.h"
#include "tests/support/held_commands.h"
#include "tests/support/recording_bench.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace pasteurizer {
namespace {

using signal::statusByteFor;

// Wires a port, a controller and a window together without a run, so nothing advances by itself: a
// test writes the inputs, calls scan() to let the controller act on them and refresh() to bring
// the result into the widgets. GoogleTest builds a fresh set for each test.
class VirtualControllerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port.start());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Both the type and the Qt object name must match. A miss is reported with the name looked
    // for, which tells apart the many lookups of one test.
    template <typename T> T* child(const char* name) {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The colour in the middle of a lamp as drawn on the screen.
    QColor drawn(const char* lampName) {
        Lamp* lamp = child<Lamp>(lampName);
        // Rendering the widget checks the colour it really paints, not a state it stores. The
        // middle is taken from the picture's own size, which differs from the widget's on a scaled
        // screen.
        const QImage picture = lamp->grab().toImage();
        return picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }

    void click(const char* buttonName) {
        QTest::mouseClick(child<QAbstractButton>(buttonName), Qt::LeftButton);
    }

    // The order of these members matters: the controller keeps to the port and the window to the
    // controller, so each is built after the one it needs and destroyed before it.
    VirtualPort port;
    VirtualController controller{port};
    VirtualControllerWindow window{controller};
};

TEST_F(VirtualControllerWindowTest, AutomaticModeShowsTheInputsTheProgramAndTheOutputsAsLamps) {
    EXPECT_EQ(window.windowTitle(), "Virtual controller");
    EXPECT_TRUE(child<QRadioButton>("modeAutomatic")->isChecked());
    EXPECT_TRUE(child<Lamp>("outputInletValve")->isVisible());
    EXPECT_FALSE(child<QPushButton>("switchInletValve")->isVisible());

    // 112 | 1 is 113, binary 0111 0001: bits 0, 4, 5 and 6 are set, which gives the lit and dark
    // input lamps expected below.
    ASSERT_TRUE(port.write(888, 112 | 1)); // the START pulse with the reset image
    controller.scan();
    window.refresh();

    for (const char* lit : {"inputD0", "inputD4", "inputD5", "inputD6"}) {
        EXPECT_EQ(drawn(lit), QColor(0, 255, 0)) << lit;
    }
    for (const char* dark : {"inputD1", "inputD2", "inputD3", "inputD7"}) {
        EXPECT_EQ(drawn(dark), Lamp::darkColour()) << dark;
    }
    // A lit output is yellow where a lit input is green, so the two groups need different expected
    // colours.
    EXPECT_EQ(drawn("outputInletValve"), QColor(255, 255, 0));
    EXPECT_EQ(drawn("outputHeater"), Lamp::darkColour());
    EXPECT_EQ(child<QLabel>("batchStep")->text(), "Filling");
    // Read from the port as well, so that a lamp lit without the output being driven would not
    // pass.
    EXPECT_EQ(port.status(), statusByteFor({.inletValve = true}));
}

TEST_F(VirtualControllerWindowTest, ManualModeSwitchesEachOutputByHand) {
    click("modeManual");
    // Without setCommands() the click reaches the controller at once; no scan is needed for the
    // mode to change.
    EXPECT_EQ(controller.mode(), ControllerMode::Manual);
    EXPECT_TRUE(child<QPushButton>("switchHeater")->isVisible());
    EXPECT_FALSE(child<Lamp>("outputHeater")->isVisible());
    EXPECT_FALSE(child<QLabel>("batchStep")->isVisible());

    click("switchHeater");
    click("switchDrainPump");
    // The switches only take effect on the port with the next scan, and the button's text is
    // looked at after the refresh.
    controller.scan();
    window.refresh();
    EXPECT_EQ(port.status(), statusByteFor({.drainPump = true, .heater = true}));
    EXPECT_EQ(child<QPushButton>("switchHeater")->text(), "On");

    // A second click switches the heater back off, while the drain pump, not clicked again, has to
    // stay on.
    click("switchHeater");
    controller.scan();
    window.refresh();
    EXPECT_EQ(port.status(), statusByteFor({.drainPump = true}));
    EXPECT_EQ(child<QPushButton>("switchHeater")->text(), "Off");

    // The drain pump is still switched on at this point, so this shows that leaving manual mode
    // releases it, both on the port and on its button.
    click("modeAutomatic");
    controller.scan();
    window.refresh();
    EXPECT_EQ(port.status(), statusByteFor({})) << "back in automatic mode the program waits for START";
    EXPECT_FALSE(child<QPushButton>("switchDrainPump")->isChecked());
}

// With the run on its own thread the switches wait for it, and the lamps show what the controller's
// scan there saw once the window has read the run's feed.
TEST_F(VirtualControllerWindowTest, OnARunsThreadTheSwitchesAndTheLampsGoThroughItsCommands) {
    // Keeps posted work back until runOnAnotherThread(), which lets the test look at the window
    // between a click and its effect.
    testing::HeldCommands commands;
    RunFeed feed;
    BenchFeed part(controller, feed);
    qt::FeedPump pump(feed);
    window.setCommands(commands);
    window.follow(pump, part);
    ASSERT_TRUE(port.write(888, 112 | 1));
    commands.post([this, &feed] {
        controller.scan();
        feed.publish(); // as the tick's end does
    });
    // The posted scan has not run yet, so this refresh has no START to show; the lamp must still
    // be dark even after the scan has run and published.
    window.refresh();
    commands.runOnAnotherThread();
    EXPECT_EQ(drawn("inputD0"), Lamp::darkColour()) << "shown through the event loop";
    // Reads the published state into the window by hand, in place of the event loop.
    pump.pull();
    EXPECT_EQ(drawn("inputD0"), QColor(0, 255, 0));
    EXPECT_EQ(child<QLabel>("batchStep")->text(), "Filling");

    click("modeManual");
    // The window changes its own layout at once, although the controller is still in automatic
    // mode until the held commands run.
    EXPECT_TRUE(child<QPushButton>("switchHeater")->isVisible());
    click("switchHeater");
    EXPECT_EQ(controller.mode(), ControllerMode::Automatic) << "waits for the run's thread";
    // Posted after both clicks, so this scan finds manual mode and the heater switch already set
    // and drives the heater in the same batch of commands.
    commands.post([this] { controller.scan(); });
    commands.runOnAnotherThread();
    EXPECT_EQ(controller.mode(), ControllerMode::Manual);
    EXPECT_EQ(port.status(), statusByteFor({.heater = true}));
}

// Following the run's feed, the window shows after a tick what the controller's scans on the run left
// there, once the feed is read.
TEST_F(VirtualControllerWindowTest, FollowingTheFeedItShowsWhatTheRunHoldsOnceTheFeedIsRead) {
    testing::Log log;
    testing::RecordingSound sound{log};
    testing::ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    RunFeed feed;
    BenchFeed part(controller, feed);
    qt::FeedPump pump(feed);
    run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    // As an observer of the run the feed is filled by the run itself, so this test calls neither
    // publish() nor refresh().
    run.addObserver(feed);
    window.follow(pump, part);
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    run.advanceTo(std::chrono::seconds(1), false);
    pump.pull();
    EXPECT_EQ(child<QLabel>("batchStep")->text(), "Waiting for START");
    EXPECT_EQ(drawn("outputInletValve"), Lamp::darkColour());

    run.press(Button::START);
    // The time is counted from the run's start, not from the last call: this moves on by 300 ms,
    // enough for the START pulse to go out and be scanned.
    run.advanceTo(std::chrono::milliseconds(1300), false);
    EXPECT_EQ(child<QLabel>("batchStep")->text(), "Waiting for START") << "not read yet";
    pump.pull();
    EXPECT_EQ(child<QLabel>("batchStep")->text(), "Filling");
    EXPECT_EQ(drawn("outputInletValve"), QColor(255, 255, 0));
    // D4 is bit 4, worth 16, and 112 is 64 + 32 + 16, so the line is high without a sensor being
    // involved.
    EXPECT_EQ(drawn("inputD4"), QColor(0, 255, 0)) << "the reset image's line, as the controller read it";
}

TEST_F(VirtualControllerWindowTest, ClosingInManualModeTurnsEveryOutputOffAndTheWindowComesBack) {
    window.show();
    click("modeManual");
    click("switchHeater");
    click("switchInletValve");
    controller.scan();
    ASSERT_EQ(port.status(), statusByteFor({.inletValve = true, .heater = true}));

    // Closing releases the switches, but the port keeps the old outputs until the scan that
    // follows.
    window.close();
    controller.scan();
    EXPECT_EQ(port.status(), statusByteFor({})) << "no output is left on out of reach";
    EXPECT_FALSE(window.isVisible());

    // The action brings the same window back, and the mode chosen before closing is kept.
    window.showAction().trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(controller.mode(), ControllerMode::Manual);
}

// Manual mode hides the output lamps and shows switches instead, a swap that could shift the
// layout or make the window grow past the screen's edge.
TEST_F(VirtualControllerWindowTest, AModeChangeMovesNoButtonAndKeepsTheWindowOnTheScreen) {
    window.placeBesideTheSimulator();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Positions are taken relative to the window, so they compare the layout alone and would not
    // change if the window itself moved.
    const QPoint automatic = child<QAbstractButton>("modeAutomatic")->mapTo(&window, QPoint());
    const QPoint lamp = child<QWidget>("outputHeater")->mapTo(&window, QPoint());
    const QPoint inputs = child<QWidget>("inputD3")->mapTo(&window, QPoint());
    click("modeManual");
    EXPECT_EQ(child<QAbstractButton>("modeAutomatic")->mapTo(&window, QPoint()), automatic);
    EXPECT_EQ(child<QWidget>("inputD3")->mapTo(&window, QPoint()), inputs)
        << "the inputs stay where they were";
    // The heater lamp is hidden in manual mode, so its place is compared only after the return to
    // automatic.
    click("modeAutomatic");
    EXPECT_EQ(child<QWidget>("outputHeater")->mapTo(&window, QPoint()), lamp);
    // The available area leaves out task bars and the frame includes the title bar, which makes
    // this stricter than comparing the bare window with the full screen.
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << "wholly on the screen";
}

// A scripted controller in the same window: its lamps and its script's present state, no mode switch.
TEST(ScriptedControllerWindow, ShowsTheScriptsStateAndLampsWithoutAModeSwitch) {
    // Builds its own objects because the fixture's window is tied to a VirtualController.
    VirtualPort port;
    ASSERT_TRUE(port.start());
    // Two states are enough: "waiting" drives nothing and leaves on START, "filling" opens the
    // valve and has no way out, so the state reached stays put for the checks.
    auto script = parseControllerScript("initial = \"waiting\"\n"
                                        "[[state]]\nname = \"waiting\"\noutputs = []\n"
                                        "[[state.transition]]\nwhen = \"start\"\nto = \"filling\"\n"
                                        "[[state]]\nname = \"filling\"\noutputs = [\"valve\"]\n",
                                        "fill.toml");
    ASSERT_TRUE(script) << script.error().message();
    ScriptController controller(port, *script);
    VirtualControllerWindow window(controller);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    controller.scan();
    window.refresh();
    EXPECT_EQ(window.findChild<QLabel*>("batchStep")->text(), "State: waiting");
    // The button still exists in the window and is found by name; it is hidden, not left out.
    EXPECT_FALSE(window.findChild<QRadioButton*>("modeManual")->isVisible()) << "a script has no mode";

    ASSERT_TRUE(port.write(888, 112 | 1)); // START
    controller.scan();
    controller.scan();
    window.refresh();
    EXPECT_EQ(window.findChild<QLabel*>("batchStep")->text(), "State: filling");
    const QImage valve = window.findChild<Lamp*>("outputInletValve")->grab().toImage();
    EXPECT_EQ(valve.pixelColor(valve.width() / 2, valve.height() / 2), QColor(255, 255, 0))
        << "the valve lit";
}

} // namespace
} // namespace pasteurizer
