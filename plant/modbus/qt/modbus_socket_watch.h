#pragma once

#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/socket_watch.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>

namespace pasteurizer {

/// The Modbus server's sockets and timers on Qt's event loop: a read notifier per socket, whose
/// activation hands the socket to the server on the window's thread, between the window's other events,
/// and one timer set to the server's next deadline after everything the server does.
class ModbusSocketWatch final : public modbus::SocketWatch {
public:
    ModbusSocketWatch();

    /// The server that services the sockets, and the clock its deadlines are on; set before it starts.
    void setServer(modbus::WatchedDriver* server, const modbus::MonotonicClock& clock);

    void watch(int fd) override;
    void unwatch(int fd) override;

private:
    void setTimer();

    QObject m_owner; // parent of every notifier: what is left goes with this object
    std::map<int, QSocketNotifier*> m_notifiers;
    QTimer m_timer;
    modbus::WatchedDriver* m_server = nullptr;
    const modbus::MonotonicClock* m_clock = nullptr;
};

} // namespace pasteurizer
