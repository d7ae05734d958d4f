#include "run/scan_thread.h"

#include "run/thread_setup.h"

namespace pasteurizer {
namespace {

// How far the run goes between two looks at its commands when it is paced faster than it can tick,
// and how long it then leaves the other threads.
constexpr RunTime turn = 100 * scanPeriod;
constexpr auto breather = std::chrono::milliseconds(1);

} // namespace

ScanThread::ScanThread(Run& run, double scale)
    : m_run(run)
    , m_pace(scale) {
    m_run.addObserver(*this);
}

ScanThread::~ScanThread() {
    stop();
}

void ScanThread::start() {
    if (m_thread.joinable()) {
        return;
    }
    m_pace.anchor(m_run.now());
    m_thread = std::thread([this] { loop(); });
}

void ScanThread::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_commands.close();
    m_thread.join();
}

void ScanThread::post(std::function<void()> command) {
    if (!m_thread.joinable()) {
        command();
        return;
    }
    m_commands.post(std::move(command));
}

void ScanThread::loop() {
    const ThreadScope scope(true);
    m_realTime = scope.realTime();
    for (;;) {
        const bool stopping = m_commands.closed(); // read first: every command posted before stop() runs
        m_commands.runPending();
        if (stopping) {
            return;
        }
        if (!m_run.running() || m_run.paused()) {
            m_commands.wait(); // for a command: resume, step, shutdown, or the stop
            continue;
        }
        if (m_pace.scale() == 1.0) {
            // In real time missed ticks are dropped: the run cannot fall behind.
            m_run.advanceTo(m_pace.runTimeAt(Steady::now()), true);
        } else {
            m_run.advanceTo(m_pace.turnTarget(m_run.now(), turn), false);
            m_achievedScale = m_pace.achievedScale();
        }
        if (!m_run.running() || m_run.paused()) {
            continue;
        }
        if (m_pace.achievedScale() > 0.0) {
            // Behind its pace, the run leaves the other threads a moment between turns: a real-time
            // thread that never sleeps would starve the windows of a one-core PC.
            m_commands.waitUntil(Steady::now() + breather);
        } else {
            m_commands.waitUntil(m_pace.wallTimeOf(m_run.nextDue()));
        }
    }
}

void ScanThread::pausedChanged(bool paused, RunTime /*time*/) {
    if (!paused) {
        m_pace.anchor(m_run.now()); // the time spent paused does not count
    }
}

} // namespace pasteurizer
