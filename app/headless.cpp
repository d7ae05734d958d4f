#include "app/headless.h"

#include "app/event_loop_commands.h"
#include "app/termination_signals.h"
#include "app/wired_run.h"
#include "run/run_pace.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace pasteurizer {
namespace {

// How far a run that never waits, or cannot keep its pace, goes on each turn of the event loop: the
// loop stays responsive to the termination signals, and the trace writer is looked at between turns.
constexpr RunTime turnOfTheLoop = std::chrono::seconds(30);
// How long a turn may take of wall time, whatever its run time: a controller that is slow to simulate (a
// board's firmware takes milliseconds of the PC's time per scan tick) still comes back to the loop, and a
// termination signal ends the run within a second.
constexpr auto turnWallTime = std::chrono::milliseconds(50);
// How often a paused run looks whether it goes on, in milliseconds.
constexpr int pausedLook = 20;

// Moves a run's plan on the event loop: in step with the monotonic clock times the scale (as fast as it
// goes when the machine cannot keep that pace), or, at scale 0, as fast as it goes. At that pace the run can
// outrun the trace file's writer: it then waits for the writer, so that no record is lost. It learns the
// plan's end from the run's feed, as every front end does.
class Pacer {
public:
    Pacer(Run& run, RunPlan& plan, RunFeed& feed, double scale, const Recorder& recorder, TraceFile* trace)
        : m_run(run)
        , m_plan(plan)
        , m_feed(feed)
        , m_pace(scale)
        , m_recorder(recorder)
        , m_trace(trace) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { onTimeout(); });
    }

    void start() {
        m_pace.anchor(m_run.now());
        m_timer.start(0);
    }

private:
    using Steady = std::chrono::steady_clock;

    void onTimeout() {
        const bool asFastAsItGoes = m_pace.scale() == 0.0;
        if (m_run.paused()) {
            // A pause from the lab: the run's clock stands, and goes on from where it stood.
            m_pace.anchor(m_run.now());
            m_timer.start(pausedLook);
            return;
        }
        if (m_pace.scale() == 1.0 && !m_run.runsEveryTick()) {
            m_plan.advanceTo(m_pace.runTimeAt(Steady::now()), true); // missed ticks dropped: one turn's worth
        } else if (m_pace.scale() == 1.0) {
            advanceFor(
                m_pace.runTimeAt(Steady::now())); // a board that falls behind catches up a turn at a time
        } else if (!writerCaughtUp()) {
            m_timer.start(0); // the run goes on once the writer has caught up
            return;
        } else if (asFastAsItGoes) {
            advanceFor(m_run.now() + turnOfTheLoop);
        } else {
            advanceFor(m_pace.turnTarget(m_run.now(), turnOfTheLoop));
            tellWhenLagging();
        }
        if (planFinished()) {
            QCoreApplication::quit();
            return;
        }
        const bool lagging = m_pace.achievedScale() > 0.0;
        m_timer.start(asFastAsItGoes || lagging ? 0 : waitMilliseconds());
    }

    // Moves the plan towards `target` for at most turnWallTime: a scan tick first, then steps that double
    // while the turn has wall time left, so that a fast run looks at the clock a few times a turn and a slow
    // one after each tick. The plan gives the same ticks however its time is cut.
    void advanceFor(RunTime target) {
        const auto until = Steady::now() + turnWallTime;
        RunTime step = std::chrono::milliseconds(60);
        while (m_run.now() < target && !m_plan.finished() && !m_run.paused()) {
            const RunTime before = m_run.now();
            m_plan.advanceTo(std::min(target, before + step), false);
            if (m_run.now() == before || Steady::now() >= until) {
                return;
            }
            step *= 2;
        }
    }

    // The plan's end as the feed tells it at the end of the turn: also an end the plan came to between
    // two ticks (a time, the cap).
    bool planFinished() {
        m_feed.publish();
        m_feed.take();
        return m_feed.snapshot().planFinished;
    }

    // Once: the run cannot keep the speed asked of it.
    void tellWhenLagging() {
        if (!m_toldLagging && m_pace.achievedScale() > 0.0) {
            m_toldLagging = true;
            std::fputs(laggingMessage(m_pace.achievedScale(), m_pace.scale()).c_str(), stderr);
        }
    }

    // Until the next tick or press, rounded up to whole milliseconds: never early.
    [[nodiscard]] int waitMilliseconds() const {
        const auto dueWall = m_pace.wallTimeOf(std::min(m_run.nextDue(), m_plan.nextStop()));
        const auto wait =
            std::chrono::duration_cast<std::chrono::microseconds>(dueWall - Steady::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>((wait + 999) / 1000, 0, 1000));
    }

    // Half the ring ahead of the writer is as far as the run may go: waits for the writer up to a turn's
    // wall time; false when it is still that far behind, so that the loop takes its signals before the
    // next wait.
    bool writerCaughtUp() {
        if (m_trace == nullptr) {
            return true;
        }
        const auto until = Steady::now() + turnWallTime;
        const std::uint64_t written = m_recorder.written();
        const std::uint64_t slack = m_recorder.capacity() / 2;
        while (written > slack && !m_trace->caughtUp(written - slack) && m_trace->problem().empty()) {
            if (Steady::now() >= until) {
                return false;
            }
            m_trace->hurry();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    Run& m_run;
    RunPlan& m_plan;
    RunFeed& m_feed; // written and read on this thread: the run ticks here
    RunPace m_pace;
    const Recorder& m_recorder;
    TraceFile* m_trace;
    QTimer m_timer;
    bool m_toldLagging = false;
};

// The run paced on the core application's event loop until its plan ends or a termination signal comes;
// the loop's exit status.
int paceTheRun(WiredRun& wired, double speed) {
    Pacer pacer(wired.run, wired.plan, wired.feed, speed, wired.recorder, wired.trace.get());
    const TerminationSignalWatch onSignal([&plan = wired.plan](int /*signal*/) {
        plan.finish();
        QCoreApplication::quit();
    });
    pacer.start();
    return QCoreApplication::exec();
}

} // namespace

int runHeadless(const CommandLine& commandLine, PortConnection& connection, std::unique_ptr<Sound> sound,
                const std::function<void(WiredRun&)>& afterTheRun) {
    int failure = 0;
    const auto wired = wireRun(commandLine, connection, std::move(sound), commandLine.pressStart, failure);
    if (!wired) {
        return failure;
    }
    std::string driverFailure;
    if (const auto status = wired->load(driverFailure)) {
        std::fputs(driverFailure.c_str(), stderr);
        return *status;
    }
    EventLoopCommands commands;
    if (wired->lab && !wired->lab->start(commands)) {
        wired->run.shutdown();
        return startUpFailed;
    }
    static_cast<void>(paceTheRun(*wired, commandLine.speed)); // the loop only quits
    const int status = wired->end(commandLine, 0);
    if (wired->lab) {
        wired->lab->stop();
    }
    if (afterTheRun) {
        afterTheRun(*wired);
    }
    return status;
}

} // namespace pasteurizer
