#include "run/scan_thread.h"

#include <array>
#include <cmath>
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

} // namespace

ScanThread::ScanThread(Run& run, double scale)
    : m_run(run)
    , m_scale(scale) {
    m_run.addObserver(*this);
}

ScanThread::~ScanThread() {
    stop();
}

void ScanThread::start() {
    if (m_thread.joinable()) {
        return;
    }
    anchor();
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
        m_run.advanceTo(runTimeAt(Steady::now()), m_scale == 1.0);
        if (m_run.running() && !m_run.paused()) {
            m_commands.waitUntil(wallTimeOf(m_run.nextDue()));
        }
    }
}

void ScanThread::anchor() {
    m_anchorWall = Steady::now();
    m_anchorRun = m_run.now();
}

RunTime ScanThread::runTimeAt(Steady::time_point wall) const {
    const std::chrono::duration<double, RunTime::period> since = wall - m_anchorWall;
    return m_anchorRun + RunTime(static_cast<RunTime::rep>(since.count() * m_scale));
}

ScanThread::Steady::time_point ScanThread::wallTimeOf(RunTime time) const {
    // Rounded up to the clock's nanoseconds: a wake-up never comes before the tick is due.
    const std::chrono::duration<double, std::nano> ahead(
        std::chrono::duration<double, std::nano>(time - m_anchorRun).count() / m_scale);
    return m_anchorWall + Steady::duration(static_cast<Steady::rep>(std::ceil(ahead.count())));
}

void ScanThread::pausedChanged(bool paused, RunTime /*time*/) {
    if (!paused) {
        anchor(); // the time spent paused does not count
    }
}

} // namespace pasteurizer
