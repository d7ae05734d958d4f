#include "app/program.h"

#include "app/sound_device.h"
#include "app/termination_signals.h"
#include "app/wired_run.h"
#include "bench/qt/virtual_controller_window.h"
#include "run/qt/run_timer.h"
#include "window/checks/checks_window.h"
#include "window/faults/pin_setting.h"
#include "window/faults/qt/fault_panel.h"
#include "window/qt/form1.h"
#include "window/qt/run_actions.h"
#include "window/trend/qt/trend_window.h"

#include <QApplication>
#include <QTimer>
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

// The instructor's PIN, from the environment or the configuration file; a setting that matches no PIN
// when the file is wrong (said on standard error).
faults::PinSetting instructorPin() {
    std::string pinError;
    const auto pin =
        faults::readPinSetting(std::getenv(faults::pinVariable), faults::faultConfigPath(), pinError);
    if (pin) {
        return *pin;
    }
    printProblem(pinError + "; the fault panel stays locked");
    return {faults::PinSetting::From::File, {}, "locked"};
}

// The operator window and what hangs on it: the run's actions (Pause, Step, Save recording, Trend), the
// trend window (Ctrl+T, the context menu or --trend) and the instructor's faults (Ctrl+Shift+F).
struct OperatorWindow {
    explicit OperatorWindow(WiredRun& wired)
        : form(wired.run)
        , actions(wired.run, &wired.recorder, wired.trace.get())
        , trend(wired.recorder, actions)
        , faultActions(wired.faultLayer, form, instructorPin(),
                       [this](faults::Line line) { return lineRect(form, line); }) {
        actions.addTo(form);
        actions.setTitleSink([this](const QString& status) { form.setTitleStatus(status); });
        actions.setTrendOpener([this] { trend.open(); });
    }

    qt::Form1 form;
    qt::RunActions actions;
    qt::TrendWindow trend;
    faults::qt::FaultActions faultActions;
};

// The virtual bench's window beside the simulator's, when the bench runs the controller.
std::unique_ptr<VirtualControllerWindow> showBench(PortConnection& connection, OperatorWindow& window) {
    VirtualController* controller = connection.virtualController();
    if (controller == nullptr) {
        return nullptr;
    }
    auto bench = std::make_unique<VirtualControllerWindow>(*controller);
    bench->addStartButton(window.actions.start);
    bench->showAction().setShortcutContext(Qt::WindowShortcut);
    window.form.addAction(&bench->showAction()); // closing the bench's window can be undone from here
    bench->placeBesideTheSimulator(&window.form);
    bench->show();
    return bench;
}

// The Checks window beside the simulator's, when the run is judged. A window of the main window's: it
// does not keep the program open once the main window closes.
std::unique_ptr<qt::ChecksWindow> showChecks(const WiredRun& wired, qt::Form1& form) {
    if (!wired.checker) {
        return nullptr;
    }
    auto checks = std::make_unique<qt::ChecksWindow>(*wired.checker, &form);
    form.addAction(&checks->open);
    checks->placeBeside(form);
    checks->show();
    return checks;
}

// --until: the window closes when the plan's end has come.
void watchTheEnd(QTimer& watch, const WiredRun& wired, qt::Form1& form, const CommandLine& commandLine) {
    QObject::connect(&watch, &QTimer::timeout, &form, [&wired, &form] {
        if (wired.plan.finished()) {
            form.close();
        }
    });
    if (commandLine.until.kind != RunEnd::Kind::Never) {
        watch.start(50);
    }
}

// The window's event loop, with the run's timer at the command line's speed; its exit status.
int runTheWindow(WiredRun& wired, OperatorWindow& window, const CommandLine& commandLine) {
    QTimer untilWatch;
    watchTheEnd(untilWatch, wired, window.form, commandLine);
    qt::RunTimer timer(wired.run, commandLine.speed);
    timer.start();
    // A signal ends the run as the window's close button does, and closes an open report or dialog too.
    const TerminationSignalWatch onSignal([](int /*signal*/) { QApplication::closeAllWindows(); });
    window.form.showMaximized();
    if (commandLine.trend) {
        window.trend.open();
    }
    return QApplication::exec();
}

} // namespace

int runWithWindow(const CommandLine& commandLine, PortConnection& connection, std::string& driverFailure) {
    int failure = 0;
    const auto wired = wireRun(commandLine, connection, makeSoundDevice(), {}, failure);
    if (!wired) {
        return failure;
    }
    // The Modbus START coil presses the operator's START button: the same handler, the same pulse.
    connection.setStartButton([&run = wired->run] { run.press(Button::START); });
    OperatorWindow window(*wired);
    if (const auto status = wired->load(connection, driverFailure)) {
        return *status;
    }
    const auto bench = showBench(connection, window);
    const auto checks = showChecks(*wired, window.form);
    const int status = runTheWindow(*wired, window, commandLine);
    return wired->end(commandLine, status);
}

} // namespace pasteurizer
