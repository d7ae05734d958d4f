#pragma once

#include "plant/include_dll.h"
#include "plant/signal_map.h"

#include <cstdint>

namespace pasteurizer {

/// The output image `portD`: the byte the data register holds, kept in memory.
///
/// Every change is followed at once by a write of the whole byte to the data register, also when the
/// change left the byte as it was. The image is never read back from the port.
class OutputImage {
public:
    explicit OutputImage(Include_dll& port)
        : m_port(port) {}

    /// Sets the data register's address (start-up does this once).
    void setAddress(std::int16_t outport) { m_outport = outport; }
    [[nodiscard]] std::int16_t address() const { return m_outport; }

    /// Sets a line and writes the image.
    void set(signal::DataLine line);
    /// Clears a line and writes the image.
    void clear(signal::DataLine line);
    /// Stores a whole value (the reset or the cleared image) and writes it.
    void store(std::int16_t value);

    /// The byte as it is in memory.
    [[nodiscard]] std::int16_t portD() const { return m_portD; }

private:
    void write();

    Include_dll& m_port;
    std::int16_t m_outport = 0;
    std::int16_t m_portD = 0;
};

} // namespace pasteurizer
