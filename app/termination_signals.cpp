/*
 * Keeps the ending signals blocked and reads them from a descriptor, so that the callback runs as
 * ordinary code on the event loop. block() comes before any thread is made because new threads
 * inherit the mask. pending() only looks, and leaves the signal for the watch to read.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace pasteurizer {
namespace {

constexpr std::array<int, 7> endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

sigset_t endingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : endingSignals) {
        sigaddset(&set, s);
    }
    return set;
}

} // namespace

namespace termination_signals {

void block() {
    const sigset_t set = endingSet();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool pending() {
    sigset_t waiting;
    sigemptyset(&waiting);
    ::sigpending(&waiting);
    for (const int s : endingSignals) {
        if (sigismember(&waiting, s) == 1) {
            return true;
        }
    }
    return false;
}

} // namespace termination_signals

TerminationSignalWatch::TerminationSignalWatch(std::function<void(int signal)> onSignal)
    : m_onSignal(std::move(onSignal)) {
    const sigset_t set = endingSet();
    // The descriptor yields only signals that stay blocked; an unblocked one would take its usual
    // action instead.
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        signalfd_siginfo info{};
        // The descriptor does not block, so the loop ends once nothing waits.
        while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            m_onSignal(static_cast<int>(info.ssi_signo));
        }
    });
}

TerminationSignalWatch::~TerminationSignalWatch() {
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace pasteurizer
