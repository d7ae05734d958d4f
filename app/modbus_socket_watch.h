#pragma once

#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/socket_watch.h"

#include <QObject>
#include <QSocketNotifier>
#include <map>

namespace pasteurizer {

/// The Modbus server's sockets on Qt's event loop: a read notifier per socket, whose activation hands
/// the socket to the server on the window's thread, between the window's other events.
class ModbusSocketWatch final : public modbus::SocketWatch {
public:
    /// The server that services the sockets; set before it starts.
    void setServer(modbus::ModbusPortDriver* server) { m_server = server; }

    void watch(int fd) override;
    void unwatch(int fd) override;

private:
    QObject m_owner; // parent of every notifier: what is left goes with this object
    std::map<int, QSocketNotifier*> m_notifiers;
    modbus::ModbusPortDriver* m_server = nullptr;
};

} // namespace pasteurizer
