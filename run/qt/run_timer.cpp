#include "run/qt/run_timer.h"

#include <algorithm>
#include <cmath>

namespace pasteurizer::qt {
namespace {

// How far a run that never waits goes on each turn of the event loop, so that the loop stays responsive.
constexpr RunTime turnOfTheLoop = 100 * scanPeriod;

} // namespace

RunTimer::RunTimer(Run& run, double scale)
    : m_run(run)
    , m_scale(scale) {
    m_timer.setObjectName(QStringLiteral("RunTimer"));
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    m_run.addObserver(*this);
}

void RunTimer::start() {
    anchor();
    arm();
}

void RunTimer::anchor() {
    m_anchorWall = Steady::now();
    m_anchorRun = m_run.now();
}

RunTime RunTimer::runTimeAt(Steady::time_point wall) const {
    const auto wallSince = std::chrono::duration_cast<std::chrono::microseconds>(wall - m_anchorWall);
    return m_anchorRun + RunTime(static_cast<RunTime::rep>(static_cast<double>(wallSince.count()) * m_scale));
}

void RunTimer::arm() {
    if (!m_run.running() || m_run.paused()) {
        m_timer.stop();
        return;
    }
    if (m_scale == asFastAsPossible) {
        m_timer.start(0);
        return;
    }
    // The wall time at which the next tick is due, rounded up to the timer's milliseconds: never early.
    const double runAhead = static_cast<double>((m_run.nextDue() - m_anchorRun).count());
    const auto dueWall =
        m_anchorWall + std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(runAhead / m_scale)));
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(dueWall - Steady::now()).count();
    m_timer.start(static_cast<int>(std::max<std::int64_t>(0, (wait + 999) / 1000)));
}

void RunTimer::onTimeout() {
    if (m_scale == asFastAsPossible) {
        m_run.advanceTo(m_run.now() + turnOfTheLoop, false);
    } else {
        m_run.advanceTo(runTimeAt(Steady::now()), m_scale == 1.0);
    }
    arm();
}

void RunTimer::pausedChanged(bool paused, RunTime /*time*/) {
    if (paused) {
        m_timer.stop();
    } else {
        anchor();
        arm();
    }
}

void RunTimer::ended(RunTime /*time*/) {
    m_timer.stop();
}

} // namespace pasteurizer::qt
