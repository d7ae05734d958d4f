#pragma once

#include "plant/gpio/line_map.h"
#include "plant/port_driver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pasteurizer::gpio {

/// Where the driver finds its lines: the map and the chip.
struct GpioSettings {
    std::string chip;    // empty: the map's chip
    std::string mapFile; // empty: the Raspberry Pi map
};

/// The plant on a Linux board's GPIO lines, through libgpiod and the kernel's GPIO character device.
///
/// start() claims every line of the map at once, under the consumer name "pasteurizer-sim": the four
/// controller outputs as inputs, D0 to D7 as outputs starting inactive. A status read (889) is one read
/// of the four inputs, turned into the byte a parallel port reads for the same outputs; a data write
/// (888) is one write of all eight outputs. stop() drives every output inactive, then releases the
/// lines. Any other address, and any access while the lines are not claimed or after one failed, fails
/// like a failed access. No root is needed: the chip's device belongs to a group (gpio on Raspberry Pi
/// OS).
class GpioDriver final : public PortDriver {
public:
    /// The consumer name the lines are claimed under, as gpioinfo shows it.
    static constexpr const char* consumer = "pasteurizer-sim";

    explicit GpioDriver(GpioSettings settings = {});
    ~GpioDriver() override;
    GpioDriver(const GpioDriver&) = delete;
    GpioDriver& operator=(const GpioDriver&) = delete;

    /// Reads and checks the map file (nothing to read for the default map); the Failure says what is
    /// wrong with a malformed one. start() loads it too; this lets a bad file be named before anything
    /// else starts.
    [[nodiscard]] Expected<void> loadMap();

    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    /// "GPIO gpiochip0": the chip's kernel name once started, the chip asked for before.
    [[nodiscard]] std::string connection() const override;

private:
    struct Claim; // the chip and the two line requests, while running

    [[nodiscard]] Expected<void> claim();

    GpioSettings m_settings;
    std::optional<LineMap> m_map;
    std::unique_ptr<Claim> m_claim;
    std::string m_chipName;
};

} // namespace pasteurizer::gpio
