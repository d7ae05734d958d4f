#include "app/program.h"

#include "app/grading.h"
#include "app/sound_device.h"
#include "app/system_clock.h"
#include "app/termination_signals.h"
#include "bench/qt/virtual_controller_window.h"
#include "run/checks/checker.h"
#include "run/error_report.h"
#include "run/faults/fault_layer.h"
#include "run/faults/fault_recording.h"
#include "run/qt/run_drive.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "run/trace_file.h"
#include "window/checks/checks_window.h"
#include "window/faults/pin_setting.h"
#include "window/faults/qt/fault_panel.h"
#include "window/qt/form1.h"
#include "window/qt/run_actions.h"
#include "window/trend/qt/trend_window.h"
#include "window/window_readings.h"

#include <QApplication>
#include <QTimer>
#include <array>
#include <cstdio>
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

void printProblem(const std::string& problem) {
    std::fprintf(stderr, "pasteurizer-sim: %s\n", problem.c_str());
    std::fflush(stderr);
}

// Where the run ticks: on a scan thread of its own, so that no repaint delays a scan, unless the port is
// served on the event loop (Modbus), whose thread must then run the ticks too.
qt::RunDrive::Where scanPlace(const PortConnection& connection) {
    return connection.servedOnTheEventLoop() ? qt::RunDrive::Where::EventLoop
                                             : qt::RunDrive::Where::OwnThread;
}

// Every window's clicks and questions for the run go through `commands`: onto the run's thread when it
// has one of its own.
void sendCommandsTo(RunCommands& commands, qt::Form1& form, qt::RunActions& actions,
                    faults::qt::FaultActions& faultActions, VirtualControllerWindow* bench,
                    qt::ChecksWindow* checks) {
    form.setCommands(commands);
    actions.setCommands(commands);
    faultActions.setCommands(commands);
    if (bench != nullptr) {
        bench->setCommands(commands);
    }
    if (checks != nullptr) {
        checks->setCommands(commands);
    }
}

// Closes the window once the plan of --until has come to its end, as the run's thread tells it.
void closeWhenFinished(qt::RunDrive& drive, const RunPlan& plan, QWidget& form) {
    drive.commands().post([&plan, &form] {
        if (plan.finished()) {
            QMetaObject::invokeMethod(
                &form, [&form] { form.close(); }, Qt::AutoConnection);
        }
    });
}

} // namespace

int runWithWindow(const CommandLine& commandLine, PortConnection& connection, std::string& driverFailure) {
    const std::unique_ptr<Sound> sound = makeSoundDevice();
    const SystemClock timeOfDay;
    // The instructor's faults sit on the wiring, between the run and the port: the run and its recorder
    // see the plant's side, the fault layer tells the recorder the wire side.
    faults::FaultLayer faultLayer(connection.driver(), commandLine.faults.seed);
    Run run(faultLayer, *sound, timeOfDay);
    ErrorReport errorReport;
    run.addObserver(errorReport);

    // Input registers 1-3 of the Modbus server: the level, and the temperature and the pasteurizing
    // seconds exactly as the window shows them.
    WindowReadings readings;
    readings.setModel(run.state());
    run.addDisplay(readings);
    connection.setReadings(&readings);
    // The Modbus START coil presses the operator's START button: the same handler, the same pulse.
    connection.setStartButton([&run] { run.press(Button::START); });

    Recorder recorder(run);
    run.addDisplay(recorder);
    run.addObserver(recorder);
    run.addObserver(faultLayer); // after the recorder: a fault set on a tick is recorded on that tick
    faults::FaultRecording faultRecording(recorder);
    faultLayer.addListener(faultRecording);
    for (const faults::ArmedFault& armed : commandLine.faults.faults) {
        faultLayer.arm(armed);
    }
    std::unique_ptr<TraceFile> trace;
    if (!commandLine.record.empty()) {
        std::string error;
        trace = TraceFile::create(commandLine.record, recorder, printProblem, error);
        if (!trace) {
            printProblem(error);
            return startUpFailed;
        }
    }

    std::unique_ptr<Checker> checker;
    if (commandLine.checks) {
        checker = std::make_unique<Checker>(run, *commandLine.checks);
        run.addDisplay(*checker);
        run.addObserver(*checker);
    }
    RunPlan plan(run, {}, commandLine.until); // --until: the window closes at the end
    run.addObserver(plan);

    if (BenchController* scanned = connection.benchController()) {
        run.setController([scanned] { scanned->scan(); }, VirtualController::scanInterval);
    }
    VirtualController* controller = connection.virtualController();

    qt::Form1 form(run);
    qt::RunActions actions(run, &recorder, trace.get());
    actions.addTo(form);
    actions.setTitleSink([&form](const QString& status) { form.setTitleStatus(status); });
    qt::TrendWindow trend(recorder, actions); // opened by Ctrl+T, the context menu or --trend
    actions.setTrendOpener([&trend] { trend.open(); });
    std::string pinError;
    const auto pin =
        faults::readPinSetting(std::getenv(faults::pinVariable), faults::faultConfigPath(), pinError);
    if (!pin) {
        printProblem(pinError + "; the fault panel stays locked");
    }
    faults::PinSetting locked{faults::PinSetting::From::File, {}, "locked"}; // matches no PIN
    faults::qt::FaultActions faultActions(faultLayer, form, pin ? *pin : locked,
                                          [&form](faults::Line line) { return lineRect(form, line); });

    if (termination_signals::pending()) {
        return 0; // asked to end before the port was touched
    }
    switch (run.load()) {
    case Run::LoadResult::Ready:
        break;
    case Run::LoadResult::DriverFailed:
        driverFailure = startUpFailureMessage(connection.driver());
        return startUpFailed;
    case Run::LoadResult::Failed:
        return run.exitStatus();
    }

    std::unique_ptr<VirtualControllerWindow> bench;
    if (controller != nullptr) {
        bench = std::make_unique<VirtualControllerWindow>(*controller);
        bench->addStartButton(actions.start);
        bench->showAction().setShortcutContext(Qt::WindowShortcut);
        form.addAction(&bench->showAction()); // closing the bench's window can be undone from here
        bench->placeBesideTheSimulator(&form);
        bench->show();
    }
    std::unique_ptr<qt::ChecksWindow> checks;
    if (checker) {
        // A window of the main window's: it does not keep the program open once the main window closes.
        checks = std::make_unique<qt::ChecksWindow>(*checker, &form);
        form.addAction(&checks->open);
        checks->placeBeside(form);
        checks->show();
    }
    qt::RunDrive drive(run, commandLine.speed, scanPlace(connection));
    sendCommandsTo(drive.commands(), form, actions, faultActions, bench.get(), checks.get());
    QTimer untilWatch;
    QObject::connect(&untilWatch, &QTimer::timeout, &form,
                     [&drive, &plan, &form] { closeWhenFinished(drive, plan, form); });
    if (commandLine.until.kind != RunEnd::Kind::Never) {
        untilWatch.start(50);
    }
    drive.start();
    // A signal ends the run as the window's close button does, and closes an open report or dialog too.
    const TerminationSignalWatch onSignal([](int /*signal*/) { QApplication::closeAllWindows(); });
    form.showMaximized();
    if (commandLine.trend) {
        trend.open();
    }
    const int status = QApplication::exec();
    drive.stop(); // the window's shutdown, posted as it closed, runs first
    run.shutdown();
    if (trace) {
        trace->finish();
    }
    // The Modbus server's closed sockets leave their notifiers for deletion by the event loop, which has
    // ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (checker) {
        return reportChecks(commandLine, *checker, run.now(),
                            run.exitStatus() != 0 ? run.exitStatus() : status);
    }
    return run.exitStatus() != 0 ? run.exitStatus() : status;
}

} // namespace pasteurizer
