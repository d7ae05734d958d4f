/*
 * Maps the plant's two port registers onto the Modbus slave: a read of the status register returns
 * its status, a write to the data register sets its data, and both fail while the transport is not
 * serving.
 */
#include "plant/modbus/slave_driver.h"

#include "plant/signal_map.h"

namespace pasteurizer::modbus {

SlaveDriver::SlaveDriver(SafetyRules rules, SocketWatch& watch, const MonotonicClock& clock)
    : m_watch(watch)
    , m_clock(clock)
    , m_log(clock)
    , m_slave(rules, clock, m_log) {}

bool SlaveDriver::read(std::uint16_t port, std::uint32_t& value) {
    if (!serving() || port != static_cast<std::uint16_t>(signal::statusRegister)) {
        return false;
    }
    value = m_slave.status();
    return true;
}

bool SlaveDriver::write(std::uint16_t port, std::uint32_t value) {
    if (!serving() || port != static_cast<std::uint16_t>(signal::dataRegister)) {
        return false;
    }
    // Only the low byte is kept: 0x1FF is stored as 0xFF.
    m_slave.setData(static_cast<std::uint8_t>(value & 0xFFU));
    return true;
}

} // namespace pasteurizer::modbus
