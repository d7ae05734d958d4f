/*
 * Acts as a parallel port held in memory: while started, a read returns the stored m_status and a
 * write keeps its low eight bits in m_data.
 */
#include "plant/drivers/virtual_port.h"

namespace pasteurizer {

Expected<void> VirtualPort::start() {
    m_running = true;
    return {};
}

void VirtualPort::stop() {
    m_running = false;
}

bool VirtualPort::read(std::uint16_t port, std::uint32_t& value) {
    if (!servesRead(m_running, port)) {
        return false;
    }
    value = m_status;
    return true;
}

bool VirtualPort::write(std::uint16_t port, std::uint32_t value) {
    if (!servesWrite(m_running, port)) {
        return false;
    }
    m_data = static_cast<std::uint8_t>(value & 0xFFU);
    return true;
}

} // namespace pasteurizer
