#include "run/qt/run_timer.h"

#include <algorithm>

namespace pasteurizer::qt {
namespace {

// How far a run that never waits goes on each turn of the event loop, so that the loop stays responsive.
constexpr RunTime turnOfTheLoop = 100 * scanPeriod;

} // namespace

RunTimer::RunTimer(Run& run, double scale)
    : m_run(run)
    , m_pace(scale) {
    m_timer.setObjectName(QStringLiteral("RunTimer"));
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    m_run.addObserver(*this);
}

void RunTimer::start() {
    m_pace.anchor(m_run.now());
    arm();
}

void RunTimer::arm() {
    if (!m_run.running() || m_run.paused()) {
        m_timer.stop();
        return;
    }
    if (m_pace.scale() == asFastAsPossible || m_pace.achievedScale() > 0.0) {
        m_timer.start(0);
        return;
    }
    // Until the next tick is due, rounded up to the timer's milliseconds: never early.
    const auto dueWall = m_pace.wallTimeOf(m_run.nextDue());
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(dueWall - Steady::now()).count();
    m_timer.start(static_cast<int>(std::max<std::int64_t>(0, (wait + 999) / 1000)));
}

void RunTimer::onTimeout() {
    m_ticking = true;
    if (m_pace.scale() == asFastAsPossible) {
        m_run.advanceTo(m_run.now() + turnOfTheLoop, false);
    } else if (m_pace.scale() == 1.0) {
        m_run.advanceTo(m_pace.runTimeAt(Steady::now()), true); // missed ticks dropped
    } else {
        m_run.advanceTo(m_pace.turnTarget(m_run.now(), turnOfTheLoop), false);
    }
    m_ticking = false;
    runDeferred();
    arm();
}

void RunTimer::post(std::function<void()> command) {
    if (m_ticking) {
        m_deferred.push_back(std::move(command));
    } else {
        command();
    }
}

void RunTimer::runDeferred() {
    // A command may post another: it runs at once, after those before it.
    std::vector<std::function<void()>> commands;
    commands.swap(m_deferred);
    for (const auto& command : commands) {
        command();
    }
}

void RunTimer::pausedChanged(bool paused, RunTime /*time*/) {
    if (paused) {
        m_timer.stop();
    } else {
        m_pace.anchor(m_run.now()); // the time spent paused does not count
        arm();
    }
}

void RunTimer::ended(RunTime /*time*/) {
    m_timer.stop();
}

} // namespace pasteurizer::qt
