#include "app/program.h"

#include "app/event_loop_commands.h"
#include "app/silent_sound.h"
#include "app/sound_device.h"
#include "app/termination_signals.h"
#include "app/wired_run.h"
#include "bench/qt/virtual_controller_window.h"
#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "run/expected.h"
#include "run/qt/feed_pump.h"
#include "run/qt/run_drive.h"
#include "run/serial_feed.h"
#include "window/checks/batch_checks.h"
#include "window/checks/qt/checks_window.h"
#include "window/faults/pin_setting.h"
#include "window/faults/qt/fault_panel.h"
#include "window/qt/form1.h"
#include "window/qt/run_actions.h"
#include "window/qt/serial_monitor.h"
#include "window/qt/side_windows.h"
#include "window/trend/qt/trend_window.h"

#include <QApplication>
#include <array>
#include <cstdlib>
#include <memory>

namespace pasteurizer {
namespace {

// Where "show faults" marks a controller line on the operator window: its indicator (D6 and D7 have
// none, so no mark).
QRect lineRect(const qt::Form1& form, faults::Line line) {
    constexpr std::array<Indicator, faults::lineCount> indicators{
        Indicator::Text_D0, Indicator::Text_D1, Indicator::Text_D2, Indicator::Text_D3,
        Indicator::Text_D4, Indicator::Text_D5, Indicator::Text_D5, Indicator::Text_D5,
        Indicator::Text_S4, Indicator::Text_S5, Indicator::Text_S6, Indicator::Text_S7};
    if (line == faults::Line::D6 || line == faults::Line::D7) {
        return {};
    }
    return form.indicatorRect(indicators[static_cast<std::size_t>(line)]);
}

// The instructor's PIN, from the environment, the configuration file or else the lab's defaults
// (`labHash`); why not when the file is wrong.
Expected<faults::PinSetting> instructorPin(const std::string& labHash) {
    auto pin = faults::readPinSetting(std::getenv(faults::pinVariable), faults::faultConfigPath());
    if (pin && !pin->required() && !labHash.empty()) {
        return faults::PinSetting{faults::PinSetting::From::File, {}, labHash};
    }
    return pin;
}

// The PIN the fault panel asks for: a setting that matches no PIN when the file is wrong (said on
// standard error; the panel says it too).
faults::PinSetting panelPin(const Expected<faults::PinSetting>& pin) {
    if (pin) {
        return *pin;
    }
    printProblem(pin.error().message() + "; the fault panel stays locked");
    return {faults::PinSetting::From::File, {}, "locked"};
}

// The operator window and what hangs on it: the run's actions (Pause, Step, Save recording, Trend), the
// trend window (Ctrl+T, the context menu or --trend) and the instructor's faults (Ctrl+Shift+F).
struct OperatorWindow {
    OperatorWindow(WiredRun& wired, const std::string& labPinHash)
        : pin(instructorPin(labPinHash))
        , form(wired.run)
        , sides(form, form.laidOutSize())
        , actions(wired.run, &wired.recorder, wired.trace.get())
        , trend(wired.recorder, actions)
        , faultActions(wired.faultLayer, form, panelPin(pin),
                       [this](faults::Line line) { return lineRect(form, line); }) {
        if (!pin) {
            faultActions.setPinProblem(QString::fromStdString(pin.error().message()));
        }
        actions.addTo(form);
        actions.setTitleSink([this](const QString& status) { form.setTitleStatus(status + labStatus); });
        actions.setTrendOpener([this] {
            sides.place(trend);
            trend.open();
        });
        faultActions.setPanelPlacer([this](QWidget& panel) { sides.place(panel); });
        // What the student can open (the trend, "Save recording…") shows the faults only while the
        // instructor shows them in the panel.
        faultActions.addShowFollower([this](TraceContent shown) {
            trend.setFaultsShown(shown);
            actions.setFaultsShown(shown);
        });
    }

    Expected<faults::PinSetting> pin; // the instructor's PIN, or why the PIN file could not be read
    QString labStatus;                // the lab's broker, in the title while it cannot be reached
    qt::Form1 form;
    qt::SideWindows sides; // the side windows' places beside the form's laid-out size
    qt::RunActions actions;
    qt::TrendWindow trend;
    faults::qt::FaultActions faultActions;
};

// The virtual bench's window beside the simulator's, when the bench runs the controller (the built-in
// program, or a script).
std::unique_ptr<VirtualControllerWindow> showBench(PortConnection& connection, OperatorWindow& window) {
    std::unique_ptr<VirtualControllerWindow> bench;
    if (auto* controller = connection.part<VirtualController>(); controller != nullptr) {
        bench = std::make_unique<VirtualControllerWindow>(*controller);
    } else if (auto* script = connection.part<ScriptController>(); script != nullptr) {
        bench = std::make_unique<VirtualControllerWindow>(*script); // the script's state, as it runs
    } else {
        return nullptr;
    }
    bench->addStartButton(window.actions.start);
    bench->showAction().setShortcutContext(Qt::WindowShortcut);
    window.form.addAction(&bench->showAction()); // closing the bench's window can be undone from here
    bench->placeBesideTheSimulator(&window.form);
    window.sides.taken(*bench);
    bench->show();
    return bench;
}

// The Checks window beside the simulator's, when the run is judged. A window of the main window's: it
// does not keep the program open once the main window closes.
std::unique_ptr<qt::ChecksWindow> showChecks(const WiredRun& wired, OperatorWindow& window,
                                             const BatchChecks* batches) {
    if (!wired.checker) {
        return nullptr;
    }
    auto checks = std::make_unique<qt::ChecksWindow>(*wired.checker, &window.form);
    if (batches != nullptr) {
        checks->setBatches(*batches);
    }
    window.form.addAction(&checks->open);
    window.sides.place(*checks);
    checks->show();
    return checks;
}

// The Serial Monitor, when the port has a serial line (a simulated board's UART): the lines the run's
// thread hands on, and what Return sends to the port. Its feed follows the run before the run loads. A
// window of the main window's: it does not keep the program open once the main window closes.
struct SerialPane {
    SerialPane(PortConnection& connection, QWidget& form)
        : monitor(
              feed, [&connection](std::string_view text) { return connection.sendSerial(text); }, &form) {}
    SerialFeed feed;
    qt::SerialMonitor monitor;
};

std::unique_ptr<SerialPane> followSerialLine(PortConnection& connection, WiredRun& wired, QWidget& form) {
    if (!connection.hasSerialLine()) {
        return nullptr;
    }
    auto pane = std::make_unique<SerialPane>(connection, form);
    wired.run.addObserver(pane->feed);
    return pane;
}

// Shows the Serial Monitor beside the simulator's window, its lines read through `pump` and its text going
// to the run through `commands`; Ctrl+Shift+M and the window's context menu open it again.
void showSerialMonitor(SerialPane* pane, OperatorWindow& window, qt::FeedPump& pump, RunCommands& commands) {
    if (pane == nullptr) {
        return;
    }
    pane->monitor.follow(pump);
    pane->monitor.setCommands(commands);
    window.form.addAction(&pane->monitor.open);
    window.sides.place(pane->monitor);
    pane->monitor.show();
}

// Every window's clicks for the run go through `commands`: onto the run's thread when it has one of its
// own.
void sendCommandsTo(RunCommands& commands, qt::Form1& form, qt::RunActions& actions,
                    faults::qt::FaultActions& faultActions, VirtualControllerWindow* bench) {
    form.setCommands(commands);
    actions.setCommands(commands);
    faultActions.setCommands(commands);
    if (bench != nullptr) {
        bench->setCommands(commands);
    }
}

// The side windows show the run as its feed carries it: the fault layer, the bench's controller, the
// checks' outcomes and the batches.
void followTheFeed(qt::FeedPump& pump, WiredRun& wired, OperatorWindow& window,
                   VirtualControllerWindow* bench, qt::ChecksWindow* checks, BatchFeed* batches) {
    window.faultActions.follow(pump, wired.faultFeed);
    if (bench != nullptr && wired.benchFeed) {
        bench->follow(pump, *wired.benchFeed);
    }
    if (checks != nullptr && wired.checkFeed) {
        checks->follow(pump, *wired.checkFeed, batches);
    }
}

// Publishes the run to the lab's broker (--lab), its commands onto the run's thread, or onto the event
// loop when the run ticks there; while the broker cannot be reached the title says so. False when the
// publisher cannot start.
bool startTheLab(WiredRun& wired, qt::RunDrive& drive, EventLoopCommands& onTheLoop, OperatorWindow& window) {
    if (!wired.lab) {
        return true;
    }
    RunCommands& commands = drive.ownThread() ? drive.commands() : onTheLoop;
    return wired.lab->start(commands, [&window](bool connected) {
        QMetaObject::invokeMethod(
            &window.form,
            [&window, connected] { // the title shows it at its next refresh, within half a second
                window.labStatus = connected ? QString() : QStringLiteral(" — lab: disconnected, retrying");
            },
            Qt::QueuedConnection);
    });
}

// --until: the window closes once the feed says the plan has come to its end.
void closeAtTheEnd(qt::FeedPump& pump, QWidget& form, const CommandLine& commandLine) {
    if (commandLine.until.kind == RunEnd::Kind::Never) {
        return;
    }
    pump.addReader([&form, closed = false](const RunSnapshot& snapshot) mutable {
        if (snapshot.planFinished && !closed) {
            closed = true;
            form.close();
        }
    });
}

// The window's event loop, with the run ticking at the command line's speed; its exit status.
int runTheWindow(OperatorWindow& window, qt::RunDrive& drive, const CommandLine& commandLine) {
    drive.start();
    // A signal ends the run as the window's close button does, and closes an open report or dialog too;
    // a report that would come after it goes to standard error only.
    const TerminationSignalWatch onSignal([&form = window.form](int /*signal*/) {
        form.closeForSignal();
        QApplication::closeAllWindows();
    });
    window.form.showMaximized();
    if (commandLine.trend) {
        window.actions.trend.trigger();
    }
    return QApplication::exec();
}

} // namespace

int runWithWindow(const CommandLine& commandLine, PortConnection& connection, std::string& driverFailure) {
    int failure = 0;
    const auto wired =
        wireRun(commandLine, connection,
                commandLine.sound ? makeSoundDevice() : std::make_unique<SilentSound>(), {}, failure);
    if (!wired) {
        return failure;
    }
    qt::FeedPump pump(wired->feed); // before the window, which reads through it to its end
    OperatorWindow window(*wired, commandLine.faultPinHash);
    window.form.follow(pump);
    window.actions.follow(pump);
    pump.start();
    // The operator runs batch after batch: each is judged on its own, from its START.
    std::unique_ptr<BatchChecks> batches;
    std::unique_ptr<BatchFeed> batchFeed;
    if (wired->checker) {
        batches = std::make_unique<BatchChecks>(wired->run, *wired->checker);
        wired->run.addObserver(*batches);
        batchFeed = std::make_unique<BatchFeed>(*batches, wired->feed);
    }
    const auto serial = followSerialLine(connection, *wired, window.form);
    closeAtTheEnd(pump, window.form, commandLine);
    if (const auto status = wired->load(driverFailure)) {
        return *status;
    }
    const auto bench = showBench(connection, window);
    const auto checks = showChecks(*wired, window, batches.get());
    EventLoopCommands labOnTheLoop;
    // The run ticks on a scan thread of its own, so that no repaint delays a scan, whatever the port.
    qt::RunDrive drive(wired->run, commandLine.speed, qt::RunDrive::Where::OwnThread);
    sendCommandsTo(drive.commands(), window.form, window.actions, window.faultActions, bench.get());
    followTheFeed(pump, *wired, window, bench.get(), checks.get(), batchFeed.get());
    showSerialMonitor(serial.get(), window, pump, drive.commands());
    wired->sendStartCoilTo(drive.commands());
    window.actions.setPaceGauge([&drive] { return drive.achievedScale(); }, drive.scale());
    if (!startTheLab(*wired, drive, labOnTheLoop, window)) {
        wired->run.shutdown();
        return startUpFailed;
    }
    const int status = runTheWindow(window, drive, commandLine);
    drive.stop(); // the window's shutdown, posted as it closed, runs first
    const int exitStatus = wired->end(commandLine, status);
    if (wired->lab) {
        wired->lab->stop(); // before the drive its commands go to
    }
    return exitStatus;
}

} // namespace pasteurizer
