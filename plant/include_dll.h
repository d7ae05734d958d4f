#pragma once

#include "plant/port_driver.h"

#include <cstdint>

namespace pasteurizer {

/// The port operations. They are the only code that reads or writes the port through the driver;
/// every other part of the program goes through them and the output image.
///
/// A failed access stops the driver, then raises RunError 999 with a message that names the operation,
/// the port and, for a write, the value. Nothing of the caller's handler runs after it.
class Include_dll {
public:
    explicit Include_dll(PortDriver& driver)
        : m_driver(driver) {}

    /// Reads one byte from `port`: 0 to 255.
    std::int16_t vbIn(std::int16_t port);

    /// Writes the low byte of `value` to `port`.
    void vbOut(std::int16_t port, std::int32_t value);

    [[nodiscard]] PortDriver& driver() const { return m_driver; }

private:
    PortDriver& m_driver;
};

} // namespace pasteurizer
