#include "run/scan_thread.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace pasteurizer {
namespace {

// The lowest real-time priority: above every normal thread, below whatever the system itself runs
// in real time. True when granted.
bool raisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        return true;
    }
    // Refused (no CAP_SYS_NICE, no RLIMIT_RTPRIO): at least wake to the nanosecond, not 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return false;
}

// A stack of its own for the signal handlers that run on this thread, such as the crash handler's last
// gasp: a crash by stack overflow has none left. Given back when the thread ends.
class SignalStack {
public:
    SignalStack() {
        stack_t stack{};
        stack.ss_sp = m_stack.data();
        stack.ss_size = m_stack.size();
        ::sigaltstack(&stack, nullptr);
    }
    ~SignalStack() {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        ::sigaltstack(&none, nullptr);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    alignas(16) std::array<std::byte, std::size_t{64} * 1024> m_stack{};
};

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
    const auto signalStack = std::make_unique<SignalStack>();
    m_realTime = raisePriority();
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
