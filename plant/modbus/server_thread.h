#pragma once

#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/socket_watch.h"

#include <thread>
#include <vector>

namespace pasteurizer::modbus {

/// A Modbus driver served on a thread of its own: a poll() loop over the descriptors the driver watches
/// (the listening socket and the clients' connections, or the serial line's reader) and its deadlines.
/// Nothing the windows or the scan thread do delays an answer, and no answer delays a scan tick.
///
/// watch() and unwatch() come from the driver on the thread that serves it: before serve() and after
/// halt() the caller's, in between the server's own (from inside service()). The thread starts with the
/// program's ThreadSetup (a signal stack of its own) at normal priority.
class ServerThread final : public SocketWatch {
public:
    /// The driver's deadlines are on `clock`, which must outlive the thread.
    explicit ServerThread(const MonotonicClock& clock);
    /// Halts the thread, as halt() does.
    ~ServerThread() override;
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    void watch(int fd) override;
    void unwatch(int fd) override;

    /// Starts the thread that serves `driver`; the Failure says why when it cannot.
    [[nodiscard]] Expected<void> serve(WatchedDriver& driver) override;
    /// Wakes the thread and waits for it to end: the request in hand is answered first, none after.
    void halt() override;

private:
    void loop(WatchedDriver& driver);

    const MonotonicClock& m_clock;
    std::vector<int> m_fds; // the driver's descriptors
    int m_wake = -1;        // eventfd: the thread is to end
    std::thread m_thread;
};

} // namespace pasteurizer::modbus
