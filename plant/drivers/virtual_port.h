#pragma once

#include "plant/port_driver.h"
#include "plant/signal_map.h"

#include <cstdint>

namespace pasteurizer {

/// The virtual bench's parallel port, inside the program: the simulator reads the status register (889)
/// and writes the data register (888) as on a real port, and the virtual controller on the other side
/// drives the status register and reads the data register. Any other address, and any access by the
/// simulator while the driver is stopped, fails like a failed access.
class VirtualPort final : public PortDriver {
public:
    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    [[nodiscard]] std::string connection() const override { return "virtual bench"; }

    // The controller's side of the connector.

    /// The byte on the data lines D0 to D7: the controller's inputs.
    [[nodiscard]] std::uint8_t dataLines() const { return m_data; }
    /// Puts the controller's outputs on the status lines.
    void driveStatus(std::uint8_t status) { m_status = status; }
    [[nodiscard]] std::uint8_t status() const { return m_status; }

private:
    bool m_running = false;
    std::uint8_t m_data = 0;
    std::uint8_t m_status = signal::disconnectedStatus;
};

} // namespace pasteurizer
