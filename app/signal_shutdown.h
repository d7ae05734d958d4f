#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace pasteurizer {

/// Turns SIGINT, SIGTERM and SIGHUP into a call on the window's thread, so that a stopped program runs
/// the same shutdown as a closed window and leaves every controller input low.
///
/// The signal handler only writes the signal's number into a pipe; the event loop reads it and calls
/// `shutDown` once, with the number of the first signal. Later signals are taken and ignored while the
/// shutdown runs. One instance at a time; the previous handlers come back when it goes.
class SignalShutdown : public QObject {
    Q_OBJECT

public:
    explicit SignalShutdown(std::function<void(int signal)> shutDown, QObject* parent = nullptr);
    ~SignalShutdown() override;
    SignalShutdown(const SignalShutdown&) = delete;
    SignalShutdown& operator=(const SignalShutdown&) = delete;

    /// True once the handlers are in place.
    [[nodiscard]] bool installed() const { return m_installed; }

private:
    void readSignals();

    std::function<void(int)> m_shutDown;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    bool m_called = false;
};

} // namespace pasteurizer
