// The parallel port's two kinds: ppdev (the kernel's device) and ioport (direct I/O port access).
#include "plant/drivers/ioport_driver.h"
#include "plant/drivers/ppdev_driver.h"
#include "plant/port_registry.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace pasteurizer {
namespace {

// A base address in hex (0x378) or decimal (888), with room for the three registers above it.
bool readBase(std::string_view text, std::uint16_t& base) {
    int radix = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        // from_chars does not accept the prefix itself. "0x378" is read as "378" in base 16, which
        // gives 888.
        text.remove_prefix(2);
        radix = 16;
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    // from_chars stops at the first character that is not a digit, so end must be the end of the
    // text: "888x" is refused, and so is a bare "0x", which leaves nothing to read.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value + IoPortDriver::registerCount > 0x10000) {
        return false;
    }
    // Written only once every check has passed, so a refused text leaves the caller's value as it
    // was.
    base = static_cast<std::uint16_t>(value);
    return true;
}

// Direct access is asked for while the program has one thread, so that the raw-I/O capability is given
// up by the whole program.
class IoPort final : public DriverPort {
public:
    explicit IoPort(std::uint16_t base)
        : DriverPort(std::make_unique<IoPortDriver>(base)) {}
    // Starts the driver once to obtain the kernel's grant, then closes it again. The driver
    // remembers the grant, so a later start() needs no capability. A refusal is handed to the
    // caller with its advice.
    [[nodiscard]] Expected<void> prepare() override {
        auto started = driver().start();
        if (!started) {
            return started;
        }
        driver().stop();
        return {};
    }
};

} // namespace

// Each kind carries its settings in a std::any, and the type inside must agree between defaults,
// readArgument and make: std::string for ppdev, std::uint16_t for ioport. A mismatch makes
// any_cast throw.
void registerParallelPortKinds(PortRegistry& registry) {
    registerPortKind(
        registry,
        PortKind{
            .name = "ppdev",
            .grammar = "ppdev[:DEVICE]",
            .help = "ppdev[:DEVICE] the parallel port through the kernel's ppdev device, /dev/parport0 "
                    "unless another is named (the default)",
            .options = {},
            .defaults = [] { return std::any(std::string("/dev/parport0")); },
            .readArgument = [](std::optional<std::string_view> argument,
                               std::any& settings) -> Expected<void> {
                // Without an argument the default path stays in place. Only the leading slash is
                // checked here; whether the path is a parallel port shows when the driver starts.
                if (argument) {
                    if (!argument->starts_with('/')) {
                        return Failure("--port ppdev takes the path of a parallel port device, such as "
                                       "ppdev:/dev/parport1");
                    }
                    // Stored as a std::string because make casts to exactly that type, and because
                    // a string_view would not own its characters.
                    settings = std::string(*argument);
                }
                return {};
            },
            .readOptions = nullptr,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                // A plain DriverPort is enough here, since PpdevDriver::start() uses no raw-I/O
                // capability that would have to be given up early.
                return std::make_unique<DriverPort>(
                    std::make_unique<PpdevDriver>(std::any_cast<const std::string&>(settings)));
            },
            .onTheSimulatorsClock = {},
        });
    registerPortKind(
        registry,
        PortKind{
            .name = "ioport",
            .grammar = "ioport[:BASE]",
            .help = "ioport[:BASE] direct I/O port access at 0x378 or another base, such as 0xD010 for a "
                    "PCI Express card (needs the CAP_SYS_RAWIO capability)",
            .options = {},
            .defaults = [] { return std::any(std::uint16_t{0x378}); },
            .readArgument = [](std::optional<std::string_view> argument,
                               std::any& settings) -> Expected<void> {
                // The cast yields a reference, so readBase writes the new base straight into the
                // settings.
                if (argument && !readBase(*argument, std::any_cast<std::uint16_t&>(settings))) {
                    return Failure("--port ioport takes the base address of the port, from 0x1 to 0xFFFC "
                                   "(three registers above it must fit below 0x10000), such as ioport:0x378 "
                                   "or ioport:0xD010");
                }
                return {};
            },
            .readOptions = nullptr,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                // IoPort rather than DriverPort, for the sake of its prepare().
                return std::make_unique<IoPort>(std::any_cast<std::uint16_t>(settings));
            },
            .onTheSimulatorsClock = {},
        });
}

} // namespace pasteurizer
