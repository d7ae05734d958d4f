#include "app/modbus_socket_watch.h"

namespace pasteurizer {

void ModbusSocketWatch::watch(int fd) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &m_owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, fd] {
        if (m_server != nullptr) {
            m_server->service(fd);
        }
    });
    m_notifiers[fd] = notifier;
}

void ModbusSocketWatch::unwatch(int fd) {
    const auto found = m_notifiers.find(fd);
    if (found == m_notifiers.end()) {
        return;
    }
    // The server may close a socket from inside that socket's own activation: the notifier is disabled
    // at once, so that a new socket with the same number is not mistaken for it, and deleted later.
    found->second->setEnabled(false);
    found->second->deleteLater();
    m_notifiers.erase(found);
}

} // namespace pasteurizer
