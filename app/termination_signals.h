#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pasteurizer {

/// The signals that end the program cleanly: Ctrl+C in the terminal, a TERM from the desktop's session or
/// the PC's shutdown, a HUP from a closed terminal, and QUIT, USR1, USR2 and ALRM, which would otherwise
/// end it with the controller's inputs left as they were.
///
/// They are blocked from the first line of main(), before any device is opened or any thread is made,
/// so that none can end the program between the port's claim and the shutdown: one that comes is held
/// until the event loop reads it from a descriptor, and the run then ends as when the window closes.
/// SIGPIPE is ignored: a closed standard error or a peer gone mid-send is an error of that write, not
/// the end of the program.
namespace termination_signals {

/// Blocks the signals and ignores SIGPIPE. Call first in main(), while the program has one thread.
void block();

/// True when one of the signals came and waits to be read: the start-up then stops before the port
/// is touched.
[[nodiscard]] bool pending();

} // namespace termination_signals

/// Reads the blocked termination signals on the event loop and calls `onSignal` for each.
class TerminationSignalWatch {
public:
    explicit TerminationSignalWatch(std::function<void(int signal)> onSignal);
    ~TerminationSignalWatch();
    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
};

} // namespace pasteurizer
