// The GPIO kind of --port: a Linux board's GPIO lines through libgpiod.
#include "plant/gpio/gpio_driver.h"
#include "plant/port_registry.h"

namespace pasteurizer {
namespace {

using gpio::GpioSettings;

// The map file is read while the program has one thread, so that a bad one is named before any window.
class GpioPort final : public PortInstance {
public:
    // The driver takes its settings by value, so this object keeps its own copy and does not
    // depend on the caller's.
    explicit GpioPort(const GpioSettings& settings)
        : m_driver(settings) {}
    // The reference is valid only as long as this GpioPort lives, since the driver is its member.
    [[nodiscard]] PortDriver& driver() override { return m_driver; }
    // The map stays in the driver, so the later start() works from what was checked here.
    [[nodiscard]] Expected<void> prepare() override { return m_driver.loadMap(); }

private:
    gpio::GpioDriver m_driver;
};

} // namespace

// The callbacks share one GpioSettings inside a std::any: `defaults` creates it, `readArgument`
// sets the chip, `readOptions` the map file, and `make` builds the port from it. An any holding
// another type would make any_cast throw std::bad_any_cast.
void registerGpioPortKind(PortRegistry& registry) {
    registerPortKind(
        registry,
        PortKind{
            .name = "gpio",
            .grammar = "gpio[:CHIP]",
            .help =
                "gpio[:CHIP] a Linux board's GPIO lines through libgpiod, a Raspberry Pi's 40-pin header "
                "on gpiochip0 unless --gpio-map or CHIP says otherwise (join the group of /dev/gpiochipN; "
                "docs/connecting-a-controller.md)",
            .options = {PortOption{
                "gpio-map", "FILE",
                "With --port gpio: the board's lines from a TOML map file instead of the "
                "Raspberry Pi header (examples/gpio/raspberry-pi.toml shows the format)."}},
            .defaults = [] { return std::any(GpioSettings{}); },
            .readArgument = [](std::optional<std::string_view> argument,
                               std::any& settings) -> Expected<void> {
                // No argument leaves the chip empty, which means the map's chip; an argument that
                // is present but empty is an error.
                if (argument) {
                    if (argument->empty()) {
                        return Failure("--port gpio takes a GPIO chip's name, path, label or number, such as "
                                       "gpio:gpiochip0");
                    }
                    std::any_cast<GpioSettings&>(settings).chip = std::string(*argument);
                }
                return {};
            },
            // The map file's option; the file itself is read before the window.
            .readOptions = [](const GivenOptions& given, std::string_view /*port*/,
                              std::any& settings) -> Expected<void> {
                if (!given.isSet("gpio-map")) {
                    return {};
                }
                // An empty path must be refused here, because an empty mapFile selects the
                // Raspberry Pi map and the option would be ignored silently.
                if (given.value("gpio-map").empty()) {
                    return Failure("--gpio-map takes the path of a map file, such as --gpio-map board.toml");
                }
                std::any_cast<GpioSettings&>(settings).mapFile = given.value("gpio-map");
                return {};
            },
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                return std::make_unique<GpioPort>(std::any_cast<const GpioSettings&>(settings));
            },
            .onTheSimulatorsClock = {},
        });
}

} // namespace pasteurizer
