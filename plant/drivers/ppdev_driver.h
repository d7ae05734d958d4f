#pragma once

#include "plant/port_driver.h"

#include <cstdint>
#include <string>

namespace pasteurizer {

/// The first parallel port through the kernel's user-space parallel port device (ppdev).
///
/// start() opens the device and claims the port; stop() releases it and closes the device. The program
/// addresses the port's registers as 888 (data) and 889 (status); a status read is the device's status
/// read and a data write its data write, with every bit as the hardware holds it. Any other address, and
/// any access while the port is not claimed, fails like a failed access. No root is needed: the device
/// belongs to the group `lp`.
class PpdevDriver final : public PortDriver {
public:
    /// The device of the first parallel port.
    static constexpr const char* defaultDevice = "/dev/parport0";

    explicit PpdevDriver(std::string device = defaultDevice);
    ~PpdevDriver() override;
    PpdevDriver(const PpdevDriver&) = delete;
    PpdevDriver& operator=(const PpdevDriver&) = delete;

    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    [[nodiscard]] std::string connection() const override { return m_device; }

    /// The device node this driver opens.
    [[nodiscard]] const std::string& device() const { return m_device; }

private:
    [[nodiscard]] bool portStillThere() const;

    std::string m_device;
    int m_fd = -1;
};

} // namespace pasteurizer
