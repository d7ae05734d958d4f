/*
 * Keeps the output byte in memory, changes it by a line's masks or as a whole, and sends all of it
 * after each change.
 */
#include "plant/output_image.h"

namespace pasteurizer {

void OutputImage::set(signal::DataLine line) {
    m_portD = static_cast<std::int16_t>(m_portD | line.mask);
    write();
}

void OutputImage::clear(signal::DataLine line) {
    m_portD = static_cast<std::int16_t>(m_portD & line.clearMask);
    write();
}

void OutputImage::store(std::int16_t value) {
    m_portD = value;
    write();
}

void OutputImage::write() {
    m_port.vbOut(m_outport, m_portD);
}

} // namespace pasteurizer
