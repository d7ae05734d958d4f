#include "plant/modbus/qt/modbus_socket_watch.h"

#include <algorithm>
#include <chrono>

namespace pasteurizer {

ModbusSocketWatch::ModbusSocketWatch() {
    m_timer.setSingleShot(true);
    // Precise: an idle connection is closed on the second, not up to 5 % later.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_owner, [this] {
        if (m_server != nullptr) {
            m_server->serviceTimers();
            setTimer();
        }
    });
}

void ModbusSocketWatch::setServer(modbus::WatchedDriver* server, const modbus::MonotonicClock& clock) {
    m_server = server;
    m_clock = &clock;
}

void ModbusSocketWatch::watch(int fd) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &m_owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, fd] {
        if (m_server != nullptr) {
            m_server->service(fd);
            setTimer();
        }
    });
    m_notifiers[fd] = notifier;
    setTimer();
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

void ModbusSocketWatch::setTimer() {
    const auto deadline = m_server != nullptr ? m_server->nextDeadline() : std::nullopt;
    if (!deadline) {
        m_timer.stop();
        return;
    }
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(*deadline - m_clock->now());
    m_timer.start(std::max(wait, milliseconds(0)));
}

} // namespace pasteurizer
