// The simulated board's kind of --port: an AVR microcontroller through libsimavr, running the student's
// firmware cycle by cycle on the simulator's clock.
#include "plant/avr/avr_board.h"
#include "plant/port_registry.h"

#include <charconv>
#include <cstdio>

namespace pasteurizer {
namespace {

using avr::AvrSettings;

// The board, its firmware loaded (and the MCU's name and the files checked) before the window.
class AvrPort final : public PortInstance {
public:
    // The board takes AvrSettings by value, so it keeps its own copy and the caller's settings may
    // go once this returns. No firmware is read here: that waits for prepare(), which can return a
    // Failure where a constructor cannot.
    explicit AvrPort(const AvrSettings& settings)
        : m_board(settings) {
        offer(m_board);
    }

    [[nodiscard]] PortDriver& driver() override { return m_board; }
    [[nodiscard]] Expected<void> prepare() override { return m_board.load(); }
    [[nodiscard]] bool hasSerialLine() const override { return true; }
    // The board calls `line` on the thread that runs the MCU, that is, from within the
    // controller's runTo(), so whatever it touches must be fit for use from that thread.
    void setSerialOutput(const std::function<void(std::string_view)>& line) override {
        m_board.setSerialOutput(line);
    }
    // The count returned can be less than text.size() when the board's queue is full; the caller
    // still holds the rest and has to send it again later.
    std::size_t sendSerial(std::string_view text) override { return m_board.sendSerial(text); }
    void setNoteOutput(const std::function<void(std::string_view)>& note) override {
        m_board.setNoteOutput(note);
    }
    // The simulated MCU runs up to each scan tick's instant, then the plant exchanges with its pins.
    [[nodiscard]] std::optional<Controller> controller() override {
        // The lambda keeps a bare pointer to m_board, so the Controller must not be called after
        // this AvrPort is gone. `now` is in microseconds, as runTo() takes it, and must not be
        // negative: the cast would turn -1 into an instant near 2^64. A RunError from a stopped
        // firmware passes straight through to the caller.
        return Controller{
            [board = &m_board](std::int64_t now) { board->runTo(static_cast<std::uint64_t>(now)); },
            std::nullopt, true};
    }

private:
    // Held by value: driver() and the controller's lambda both refer to this one object, so it
    // must stay at the same address for as long as they are in use.
    avr::AvrBoard m_board;
};

// The board's options; the MCU's name and the files are checked before the window, with the firmware.
Expected<void> readAvrOptions(const GivenOptions& given, std::string_view /*port*/, std::any& any) {
    // A cast to a reference, so the assignments below change the settings inside `any` itself. It
    // throws std::bad_any_cast if `any` holds another type. An option that was not given leaves
    // its field as it was.
    auto& settings = std::any_cast<AvrSettings&>(any);
    if (given.isSet("avr-mcu")) {
        settings.mcu = given.value("avr-mcu");
    }
    if (given.isSet("avr-clock")) {
        // `text` has to be a named string, since `digits` below is a view into it.
        const std::string text = given.value("avr-clock");
        // Blanks around the number are dropped because from_chars accepts none in front and the
        // check below allows nothing behind. For " 16000000\n", first is 1 and last is 8, so the
        // view is the 8 digits from index 1. Text of blanks alone gives npos and an empty view.
        std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
        std::size_t last = text.find_last_not_of(" \t\n\r\f\v");
        const std::string_view digits = first == std::string::npos
                                            ? std::string_view{}
                                            : std::string_view(text).substr(first, last - first + 1);
        unsigned long long hz = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), hz);
        // The whole text must be the number: "16MHz" parses as 16 but `end` stops at the M, so it
        // is refused. A minus sign or a value too big for `hz` sets `error`.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || hz < 1000 ||
            hz > 100'000'000) {
            return Failure(
                "--avr-clock takes the MCU's clock in Hz, from 1000 to 100000000, such as 16000000, "
                "not \"" +
                shownArgument(text) + "\"");
        }
        // The upper limit of 100000000 fits in 32 bits, so this cast loses nothing.
        settings.clockHz = static_cast<std::uint32_t>(hz);
    }
    if (given.isSet("avr-map")) {
        // Only an empty path is refused here; the file itself is not opened until the board loads.
        if (given.value("avr-map").empty()) {
            return Failure("--avr-map takes the path of a map file, such as --avr-map board.toml");
        }
        settings.mapFile = given.value("avr-map");
    }
    return {};
}

} // namespace

// The functions below share one std::any: `defaults` creates it holding an AvrSettings,
// `readArgument` and `readOptions` fill it in place, and `make` builds the port from it. All of
// them must name the same type, or the any_cast throws.
void registerAvrPortKind(PortRegistry& registry) {
    registerPortKind(
        registry,
        PortKind{
            .name = "avr",
            .grammar = "avr:FILE",
            .help =
                "avr:FILE a simulated Arduino board (an AVR microcontroller through libsimavr) running the "
                "firmware in FILE, the ELF or Intel HEX file the Arduino IDE or arduino-cli exports, cycle "
                "by cycle on the simulator's clock (docs/firmware.md)",
            .options =
                {
                    PortOption{
                        "avr-mcu", "NAME",
                        "With --port avr: the microcontroller, atmega328p (Arduino Uno, the default) or "
                        "atmega2560 (Arduino Mega 2560)."},
                    PortOption{"avr-clock", "HZ",
                               "With --port avr: the MCU's clock in Hz, 16000000 unless given."},
                    PortOption{
                        "avr-map", "FILE",
                        "With --port avr: the board's pins from a TOML map file instead of the board's "
                        "default map (examples/firmware/uno.toml shows the format; docs/firmware.md)."},
                },
            .defaults = [] { return std::any(AvrSettings{}); },
            .readArgument = [](std::optional<std::string_view> argument,
                               std::any& settings) -> Expected<void> {
                // A missing argument and an empty one are both refused, as there is no default
                // firmware to run.
                if (!argument || argument->empty()) {
                    return Failure(
                        "--port avr takes the firmware's ELF or Intel HEX file, such as avr:blink.hex");
                }
                // The argument is only a view, so the path is copied into a string the settings
                // own.
                std::any_cast<AvrSettings&>(settings).firmware = std::string(*argument);
                return {};
            },
            .readOptions = readAvrOptions,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                return std::make_unique<AvrPort>(std::any_cast<const AvrSettings&>(settings));
            },
            .onTheSimulatorsClock = "a simulated board",
            .firmwareFiles = "Firmware (*.hex *.ihex *.elf)",
        });
}

} // namespace pasteurizer
