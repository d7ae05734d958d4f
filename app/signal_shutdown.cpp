/*
 * Carries a signal out of the handler and into the event loop through a pipe. The handler writes
 * one byte, the notifier wakes readSignals(), and that makes the callback as ordinary code. The
 * pipe's write end and the previous handlers are shared by the whole file, so a second live
 * instance would overwrite them.
 */
#include "app/signal_shutdown.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace pasteurizer {
namespace {

constexpr std::array handledSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe's write end, for the handler: a signal handler can reach nothing else.
volatile std::sig_atomic_t writeEnd = -1;

std::array<struct sigaction, handledSignals.size()> previous{};

extern "C" void noteSignal(int number) {
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Non-blocking: with the pipe full, signals are already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalShutdown::SignalShutdown(std::function<void(int)> shutDown, QObject* parent)
    : QObject(parent)
    , m_shutDown(std::move(shutDown)) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // Set before the handlers go in, so that the first signal finds the pipe.
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalShutdown::readSignals);

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (std::size_t n = 0; n < handledSignals.size(); ++n) {
        // The call stands before &&, so one failure does not keep the later signals from being
        // handled.
        m_installed = ::sigaction(handledSignals[n], &action, &previous[n]) == 0 && m_installed;
    }
}

SignalShutdown::~SignalShutdown() {
    if (m_pipe[0] < 0) {
        return;
    }
    // Handlers first: a signal after the close would write to a closed descriptor.
    for (std::size_t n = 0; n < handledSignals.size(); ++n) {
        ::sigaction(handledSignals[n], &previous[n], nullptr);
    }
    writeEnd = -1;
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void SignalShutdown::readSignals() {
    unsigned char numbers[16];
    ssize_t got = 0;
    int first = 0;
    // Reads until the pipe is empty: SIGINT, then SIGTERM leaves 2 and 15, and `first` stays 2.
    while ((got = ::read(m_pipe[0], numbers, sizeof(numbers))) > 0) {
        if (first == 0) {
            first = numbers[0];
        }
    }
    if (first != 0 && !m_called) {
        m_called = true;
        m_shutDown(first);
    }
}

} // namespace pasteurizer
