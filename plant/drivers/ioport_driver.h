#pragma once

#include "plant/port_driver.h"

#include <cstdint>
#include <string>

namespace pasteurizer {

/// The first parallel port by direct I/O port access, for x86 PCs without the ppdev device.
///
/// The program addresses the registers as 888 (data) and 889 (status); they are reached at the base and
/// at the base + 1, 0x378 and 0x379 unless another base is named (PCI Express cards sit elsewhere). Any
/// other address, and any access while the driver is stopped, fails like a failed access.
///
/// Access is granted by the kernel only to a program with the raw-I/O capability (CAP_SYS_RAWIO). The
/// first start() asks for it and gives the capability up at once, granted or not, so the rest of the run
/// holds no more privilege than it needs. The grant lasts until the program ends; stop() and a later
/// start() only close and reopen the driver. Capabilities belong to each thread: call the first start()
/// before the program creates any other thread.
class IoPortDriver final : public PortDriver {
public:
    /// The usual base address of the first parallel port.
    static constexpr std::uint16_t defaultBase = 0x378;
    /// The registers used at and above the base: data, status, control.
    static constexpr unsigned registerCount = 3;

    explicit IoPortDriver(std::uint16_t base = defaultBase);
    ~IoPortDriver() override;
    IoPortDriver(const IoPortDriver&) = delete;
    IoPortDriver& operator=(const IoPortDriver&) = delete;

    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    [[nodiscard]] std::string connection() const override;

    [[nodiscard]] std::uint16_t base() const { return m_base; }

private:
    std::uint16_t m_base;
    bool m_granted = false;
    bool m_running = false;
};

/// The base written as the user names it: "0x378".
std::string hexAddress(unsigned address);

} // namespace pasteurizer
