#include "app/wired_run.h"

#include "app/grading.h"
#include "app/termination_signals.h"
#include "model/plant_variant.h"
#include "run/run_duration.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace pasteurizer {

void printProblem(const std::string& problem) {
    std::fprintf(stderr, "pasteurizer-sim: %s\n", problem.c_str());
    std::fflush(stderr);
}

namespace {

// The plant in words for the recording's head: the command line's, or in a headless run the bench's own
// when a fault inside the plant is armed (the head then says what those faults' numbers mean); empty
// otherwise, and the head is as it always was. A window's recording says nothing of a fault the student
// may not see (docs/faults.md).
std::string plantNote(const CommandLine& commandLine) {
    if (!commandLine.plantNote.empty() || !commandLine.headless) {
        return commandLine.plantNote;
    }
    const auto& armed = commandLine.faults.faults;
    const bool physics = std::any_of(armed.begin(), armed.end(), [](const faults::ArmedFault& a) {
        return faults::isPhysics(a.fault.kind);
    });
    return physics ? "the bench's own: " + describePlant(commandLine.plant) : std::string();
}

} // namespace

WiredRun::WiredRun(const CommandLine& commandLine, PortConnection& connection, std::unique_ptr<Sound> sound_,
                   std::vector<RunTime> pressStart)
    : sound(std::move(sound_))
    , faultLayer(connection.driver(), commandLine.faults.seed)
    , run(faultLayer, *sound, timeOfDay)
    , faultFeed(faultLayer, feed)
    , sharedReadings(readings)
    , recorder(run)
    , faultSignals(run)
    , faultRecording(recorder, &faultLayer)
    , plan(run, std::move(pressStart), commandLine.until)
    , m_connection(connection) {
    if (commandLine.maxRun) {
        plan.setCap(*commandLine.maxRun);
    }
    // The plant the command line asks for (the bench's own without --plant and --variant), and the
    // faults inside it, which the fault layer sets.
    run.physics().setParameters(commandLine.plant);
    faultLayer.actOn(run.physics().faults());
    recorder.setPlantNote(plantNote(commandLine));
    recorder.setSerialPort(connection.hasSerialLine());
    run.addObserver(errorReport);
    run.addDisplay(feed); // its observer comes last, at load()
    feed.watchConnection(run.driver());
    feed.watchPlan(plan);
    // Input registers 1-3 of the Modbus server: the level, and the temperature and the pasteurizing
    // seconds exactly as the window shows them, as they stand at the end of each tick.
    readings.setModel(run.state());
    run.addDisplay(readings);
    run.addObserver(sharedReadings);
    connection.setReadings(&sharedReadings);
    // The Modbus START coil presses the operator's START button: the same handler, the same pulse, the
    // same event in the trace, in a window run and headless alike. The server presses it on its own
    // thread; the press goes to the main thread, and from there to the run's.
    connection.setStartButton(
        [this] { m_mainThread.post([this] { m_commands->post([this] { run.press(Button::START); }); }); });
    // The faults before the recorder: a fault whose condition holds at the end of a tick is in the trace
    // with that tick's sample.
    run.addDisplay(faultSignals);
    run.addObserver(faultSignals);
    faultLayer.watch(faultSignals);
    run.addObserver(faultLayer);
    faultLayer.addListener(faultRecording);
    run.addDisplay(recorder);
    run.addObserver(recorder);
}

WiredRun::~WiredRun() {
    m_connection.setSerialOutput({});
    m_connection.setNoteOutput({});
    m_connection.setStartButton({});
    m_connection.setReadings(nullptr);
}

bool WiredRun::armFaults(const faults::Scenario& scenario) {
    for (const faults::ArmedFault& armed : scenario.faults) {
        if (auto done = faultLayer.arm(armed); !done) {
            printProblem("fault " + faults::describe(armed.fault) + ": " + done.error().message());
            return false;
        }
    }
    return true;
}

bool WiredRun::openTrace(const std::string& path, TraceContent content) {
    if (path.empty()) {
        return true;
    }
    auto created = TraceFile::create(path, recorder, printProblem, 0, content);
    if (!created) {
        printProblem(created.error().message());
        return false;
    }
    trace = *std::move(created);
    return true;
}

bool WiredRun::reportCanBeWritten(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    // Opened to append, so that a report already there is kept until the run's end rewrites it; one made
    // here is taken away again.
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        printProblem(path + ": cannot write the report: " + std::strerror(errno));
        return false;
    }
    std::fclose(file);
    if (!existed) {
        std::remove(path.c_str());
    }
    return true;
}

void WiredRun::addChecks(const CheckFile& checks) {
    checker = std::make_unique<Checker>(run, checks);
    run.addDisplay(*checker);
    run.addObserver(*checker);
    checkFeed = std::make_unique<CheckFeed>(*checker, feed);
}

void WiredRun::addController(PortConnection& connection) {
    // The virtual bench's controller scans at its own period; a simulated MCU runs up to each scan tick's
    // instant, then the plant exchanges with its pins.
    if (auto controller = connection.controller()) {
        run.setController([scan = std::move(controller->scan), this] { scan(run.now().count()); },
                          controller->period.value_or(scanPeriod), controller->everyTick);
    }
    // What the bench's window shows of its controller.
    if (const auto* builtIn = connection.part<VirtualController>(); builtIn != nullptr) {
        benchFeed = std::make_unique<BenchFeed>(*builtIn, feed);
    } else if (const auto* script = connection.part<ScriptController>(); script != nullptr) {
        benchFeed = std::make_unique<BenchFeed>(*script, feed);
    }
    // The port's serial line (a simulated board's UART): a line at a time to the run, which tells its
    // observers (standard error, the recording, the checks, the lab) on its own thread. The port's notes
    // on what the controller did that the bench does not wire go the same way, to standard error and the
    // Serial Monitor.
    run.addObserver(serialEcho);
    if (connection.hasSerialLine()) {
        connection.setSerialOutput([this](std::string_view line) { run.serialLine(line); });
    }
    connection.setNoteOutput([this](std::string_view note) { run.portNote(note); });
}

std::optional<int> WiredRun::load(std::string& driverFailure) {
    if (termination_signals::pending()) {
        return 0; // asked to end before the port was touched
    }
    run.addObserver(feed);
    switch (run.load()) {
    case Run::LoadResult::Ready:
        return std::nullopt;
    case Run::LoadResult::DriverFailed:
        driverFailure = startUpFailureMessage(run.startFailure());
        return startUpFailed;
    case Run::LoadResult::Failed:
        break;
    }
    return run.exitStatus();
}

int WiredRun::end(const CommandLine& commandLine, int loopStatus) {
    run.shutdown(); // every controller input low
    bool lost = false;
    if (trace) {
        trace->finish();
        lost = !trace->problem().empty(); // already said on standard error and in the title
    }
    // What was left for deletion by the event loop, which has ended, goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Rules still waiting are decided at the run's end; what the end says comes from the feed.
    if (checker) {
        checker->finish(run.now());
    }
    feed.publish();
    feed.take();
    const bool capped = feed.snapshot().planCapped;
    if (capped) {
        printProblem("the run reached --max-run (" + formatRunTime(*commandLine.maxRun) +
                     " of run time) before its end came, and was ended there");
    }
    // An error report first, then a recording lost, then the cap, then a failed check.
    int status = run.exitStatus() != 0 ? run.exitStatus() : loopStatus;
    status = status != 0 ? status : lost ? recordingLost : capped ? runTooLong : 0;
    if (!checker) {
        return status;
    }
    checkFeed->take();
    return reportChecks(commandLine, checkFeed->view(), run.now(), status);
}

std::unique_ptr<WiredRun> wireRun(const CommandLine& commandLine, PortConnection& connection,
                                  std::unique_ptr<Sound> sound, std::vector<RunTime> pressStart,
                                  int& failure) {
    if (!commandLine.plantNote.empty()) {
        printProblem("plant " + commandLine.plantNote);
    }
    auto wired = std::make_unique<WiredRun>(commandLine, connection, std::move(sound), std::move(pressStart));
    if (!wired->armFaults(commandLine.faults)) {
        failure = usageError;
        return nullptr;
    }
    // A headless run has no student's window: its recording holds everything. A window's is the plant's
    // view, as "Save recording…" saves it until the instructor shows the faults.
    const TraceContent content = commandLine.headless ? TraceContent::Everything : TraceContent::PlantView;
    if (!wired->openTrace(commandLine.record, content) || !WiredRun::reportCanBeWritten(commandLine.report)) {
        failure = startUpFailed;
        return nullptr;
    }
    if (commandLine.checks) {
        wired->addChecks(*commandLine.checks);
    }
    if (commandLine.lab) {
        wired->addLab(*commandLine.lab);
    }
    wired->addController(connection);
    wired->addPlan();
    return wired;
}

} // namespace pasteurizer
