#include "window/qt/run_window.h"

#include "window/qt/fonts.h"
#include "window/qt/form1.h"

#include <QApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace pasteurizer::qt {
namespace {

// The write end of the pipe that the signal handler wakes the event loop through.
int signalPipe = -1;

extern "C" void onTerminationSignal(int /*signal*/) {
    const int savedErrno = errno; // the interrupted code may be about to read it
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe, &byte, 1);
    errno = savedErrno;
}

// Ctrl+C in the terminal, a TERM from the desktop's session or the PC's shutdown, or a HUP from a closed
// terminal closes the window as its close button does, so that the shutdown runs and the controller's
// inputs go low. The handler only writes a byte;
// the window is closed from the event loop.
class CloseOnTerminationSignals {
public:
    explicit CloseOnTerminationSignals(QWidget& window) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds.data()) != 0) {
            return;
        }
        signalPipe = m_fds[0];
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &window, [this, &window] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(m_fds[1], &byte, 1);
            window.close();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
        ::sigaction(SIGHUP, &action, &m_oldHup);
        m_installed = true;
    }
    ~CloseOnTerminationSignals() {
        if (m_installed) {
            ::sigaction(SIGINT, &m_oldInt, nullptr);
            ::sigaction(SIGTERM, &m_oldTerm, nullptr);
            ::sigaction(SIGHUP, &m_oldHup, nullptr);
        }
        m_notifier.reset();
        signalPipe = -1;
        for (int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    CloseOnTerminationSignals(const CloseOnTerminationSignals&) = delete;
    CloseOnTerminationSignals& operator=(const CloseOnTerminationSignals&) = delete;

private:
    std::array<int, 2> m_fds{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldHup {};
    bool m_installed = false;
};

} // namespace

int runOperatorWindow(PortDriver& driver, Sound& sound, const Clock& clock,
                      const std::function<void(Form1&)>& beforeLoad) {
    installFontSubstitutes();
    Form1 form(driver, sound, clock);
    if (beforeLoad) {
        beforeLoad(form);
    }
    if (form.load() != Form1::LoadResult::Ready) {
        return form.exitStatus();
    }
    const CloseOnTerminationSignals closeOnSignals(form);
    form.showMaximized();
    const int status = QApplication::exec();
    return form.exitStatus() != 0 ? form.exitStatus() : status;
}

} // namespace pasteurizer::qt
