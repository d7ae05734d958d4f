// Modbus's two kinds of --port: a TCP server on the network (modbus) and an RTU slave on a serial line
// (modbus-rtu), both served on a thread of their own.
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/modbus_rtu_driver.h"
#include "plant/modbus/network.h"
#include "plant/modbus/server_thread.h"
#include "plant/modbus/stderr_log.h"
#include "plant/port_registry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace pasteurizer {
namespace {

using modbus::ModbusSettings;
using modbus::SerialSettings;

// A whole number written with digits only: no sign, no spaces, no other base.
std::optional<long long> digitsOnly(std::string_view text) {
    // Twelve digits at most, up to 999,999,999,999, fit in a long long, so the conversion below
    // cannot overflow and its result goes unchecked. Longer text gives no value even when it is
    // only padded with zeros; the callers then check the range.
    constexpr std::size_t mostDigits = 12;
    long long value = 0;
    if (text.empty() || text.size() > mostDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Tells whether a field can be a baud rate. The limit of seven digits keeps it within int, so the
// std::stoi in readSerial cannot throw. A longer number is not taken as an option and stays part
// of the device.
bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "DEVICE[:BAUD[:PARITY[:STOPBITS]]]". The fields are read from the end, as a device's own path may
// hold colons (/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0).
Expected<void> readSerial(std::string_view text, SerialSettings& serial) {
    static constexpr std::array<int, 9> rates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    // The fields are views into text, not copies; the device's length is worked out from their
    // addresses further down. Empty text still gives one empty field, so there is at least one.
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto colon = text.find(':', from);
        // At the last field colon is npos, and the oversized count that results is cut by substr
        // to the end of the text.
        fields.push_back(text.substr(from, colon - from));
        if (colon == std::string_view::npos) {
            break;
        }
        from = colon + 1;
    }
    const auto isParity = [](std::string_view f) { return f == "N" || f == "E" || f == "O"; };
    const auto isStop = [](std::string_view f) { return f == "1" || f == "2"; };
    std::size_t options = 0;
    const std::size_t n = fields.size();
    // The longest form is tried first, because a stop bit is also all digits: with the last test
    // first, /dev/ttyUSB0:9600:N:2 would be read as a device with baud rate 2. Here its four
    // fields give options = 3. A path ending in 1.0-port0 matches no form and keeps all its
    // colons.
    if (n >= 4 && allDigits(fields[n - 3]) && isParity(fields[n - 2]) && isStop(fields[n - 1])) {
        options = 3;
    } else if (n >= 3 && allDigits(fields[n - 2]) && isParity(fields[n - 1])) {
        options = 2;
    } else if (n >= 2 && allDigits(fields[n - 1])) {
        options = 1;
    }
    // Also the index of the first option: baud at deviceFields, parity one further, stop bits two
    // further.
    const std::size_t deviceFields = n - options;
    // The device ends one character before its first option, which leaves out the colon between
    // them. In /dev/ttyUSB0:9600 the option starts at offset 13, so the device is the first 12
    // characters.
    const std::string_view device = text.substr(
        0, deviceFields == n ? text.size()
                             : static_cast<std::size_t>(fields[deviceFields].data() - text.data()) - 1);
    // Only the system's stable names hold colons of their own; elsewhere one is a mistyped option.
    const bool strayColon = device.find(':') != std::string_view::npos && !device.starts_with("/dev/serial/");
    // A mistyped option ends up here: in /dev/ttyUSB0:9600:X no form matches, so the whole text
    // counts as the device and its colons give it away. Empty text fails too, as it has no leading
    // slash.
    if (!device.starts_with('/') || strayColon) {
        return Failure(
            "--port modbus-rtu takes the path of a serial port, then optionally the baud rate, the "
            "parity (N, E or O) and the stop bits, such as modbus-rtu:/dev/ttyUSB0 or "
            "modbus-rtu:/dev/ttyUSB0:9600:N:2");
    }
    serial.device = std::string(device);
    if (options >= 1) {
        // Only digits, seven at most, get this far, so the conversion needs no error handling; the
        // list of rates then decides.
        const int baud = std::stoi(std::string(fields[deviceFields]));
        if (std::find(rates.begin(), rates.end(), baud) == rates.end()) {
            return Failure("--port modbus-rtu takes a baud rate of 1200, 2400, 4800, 9600, 19200, 38400, "
                           "57600, 115200 or 230400, not " +
                           shownArgument(fields[deviceFields]));
        }
        serial.baud = baud;
    }
    if (options >= 2) {
        // Giving the parity resets the stop bits as well: 9600:N makes 2 and 9600:E makes 1,
        // either way 11 bits with the start bit and 8 data bits.
        serial.parity = fields[deviceFields + 1][0];
        // Without parity the standard asks for two stop bits, so that a character stays 11 bits long.
        serial.stopBits = serial.parity == 'N' ? 2 : 1;
    }
    // Comes after the parity so that a count given by the user wins: 9600:N:1 ends with 1 stop
    // bit, not 2.
    if (options >= 3) {
        serial.stopBits = fields[deviceFields + 2][0] - '0';
    }
    return {};
}

// Without an argument the settings keep the listen address they were created with.
Expected<void> readEndpoint(std::optional<std::string_view> argument, std::any& any) {
    if (!argument) {
        return {};
    }
    const auto endpoint = modbus::parseEndpoint(*argument);
    // The last colon, since an IPv6 address has colons of its own. Without any colon host is the
    // whole text, and the npos test below keeps it out of the host name message.
    const auto portColon = argument->rfind(':');
    const std::string_view host = argument->substr(0, portColon);
    // Only picks the more helpful message: localhost:1502 has a host that is no numeric address,
    // so it gets the hint about names. Bracketed addresses, and numeric ones refused for another
    // reason, get the general message.
    if (!endpoint && portColon != std::string_view::npos && !host.starts_with('[') &&
        !modbus::parseAddress(host)) {
        return Failure("--port modbus takes a numeric address; host names such as \"" + shownArgument(host) +
                       "\" are not looked up: use 127.0.0.1 for this PC, 0.0.0.0 for every network, or "
                       "the address of one of this PC's networks, such as modbus:127.0.0.1:1502");
    }
    if (!endpoint) {
        return Failure(
            "--port modbus takes the address and port to listen on, such as modbus:0.0.0.0:1502 or "
            "modbus:[::]:1502");
    }
    std::any_cast<ModbusSettings&>(any).listen = *endpoint;
    return {};
}

// --modbus-watchdog, which both kinds take.
Expected<void> readWatchdog(const GivenOptions& given, std::optional<std::chrono::milliseconds>& watchdog) {
    // Leaves the watchdog as the settings had it when the option is not given.
    if (!given.isSet("modbus-watchdog")) {
        return {};
    }
    const std::string text = given.value("modbus-watchdog");
    const auto milliseconds = digitsOnly(text);
    constexpr int longest = 3'600'000;
    // Zero is refused, so this option cannot be used to switch the watchdog off. The upper limit
    // is one hour.
    if (!milliseconds || *milliseconds < 1 || *milliseconds > longest) {
        return Failure("--modbus-watchdog takes milliseconds from 1 to " + std::to_string(longest) +
                       ", such as 500, not \"" + shownArgument(text) + "\"");
    }
    watchdog = std::chrono::milliseconds(*milliseconds);
    return {};
}

// Relies on the listen address being final, so readEndpoint has to run first: the check on the
// allow list depends on it.
Expected<void> readServerOptions(const GivenOptions& given, std::string_view port, std::any& any) {
    auto& settings = std::any_cast<ModbusSettings&>(any);
    for (const std::string& list : given.values("modbus-allow")) {
        const auto networks = modbus::parseAllowList(list);
        if (!networks) {
            return Failure("--modbus-allow takes addresses or networks separated by commas, such as "
                           "192.168.10.5,192.168.20.0/24, not \"" +
                           shownArgument(list) + "\"");
        }
        // Appends, so the networks of several --modbus-allow options add up instead of the last
        // one replacing the others.
        settings.allow.insert(settings.allow.end(), networks->begin(), networks->end());
    }
    // Refused here, before any display is needed, as the server would refuse it at start-up.
    if (settings.allow.empty() && !modbus::isLoopback(settings.listen.address)) {
        return Failure("--port " + std::string(port) +
                       " is reachable from other machines: name the controllers allowed to connect with "
                       "--modbus-allow ADDRESS[/PREFIX],...");
    }
    if (auto watchdog = readWatchdog(given, settings.watchdog); !watchdog) {
        return watchdog;
    }
    if (given.isSet("modbus-idle-timeout")) {
        const std::string text = given.value("modbus-idle-timeout");
        const auto seconds = digitsOnly(text);
        constexpr int longest = 86'400;
        // Unlike the watchdog, 0 is accepted here. There is no test for negative numbers because
        // digitsOnly takes no sign. The upper limit is one day.
        if (!seconds || *seconds > longest) {
            return Failure("--modbus-idle-timeout takes seconds from 0 (never) to " +
                           std::to_string(longest) + ", such as 60, not \"" + shownArgument(text) + "\"");
        }
        settings.idleTimeout = std::chrono::seconds(*seconds);
    }
    settings.holdOutputs = given.isSet("modbus-hold");
    return {};
}

Expected<void> readSlaveOptions(const GivenOptions& given, std::string_view /*port*/, std::any& any) {
    auto& serial = std::any_cast<SerialSettings&>(any);
    if (given.isSet("modbus-unit")) {
        const std::string text = given.value("modbus-unit");
        const auto unit = digitsOnly(text);
        constexpr int highestUnit = 247;
        // 0 is refused because it is the broadcast address: ModbusRtuDriver carries out such
        // requests without answering, whatever its own unit.
        if (!unit || *unit < 1 || *unit > highestUnit) {
            return Failure("--modbus-unit takes a unit address from 1 to 247, not \"" + shownArgument(text) +
                           "\"");
        }
        serial.unit = static_cast<int>(*unit);
    }
    // The watchdog sits in the safety rules, which ModbusRtuDriver hands to its SlaveDriver base
    // when it is built.
    return readWatchdog(given, serial.rules.watchdog);
}

// A Modbus driver served on a thread of its own, on the system's steady clock, with its log on standard
// error. The thread runs from the driver's start() to its stop().
template <class Driver> class ServedPort final : public PortInstance {
public:
    template <class Settings>
    explicit ServedPort(const Settings& settings)
        : m_driver(settings, m_watch, m_clock) {
        // The driver keeps a pointer to the log, set here before anyone can reach the driver to
        // start it.
        m_driver.setLog(&m_log);
        offer(m_driver);
    }

    [[nodiscard]] PortDriver& driver() override { return m_driver; }
    void setReadings(const PlantReadings* readings) override { m_driver.setReadings(readings); }
    void setStartButton(const std::function<void()>& press) override { m_driver.setStartButton(press); }

private:
    // The server's clock and thread: they outlive the driver, which halts the thread as it goes.
    modbus::SteadyClock m_clock;
    // Built from m_clock, so it must stay declared after it.
    modbus::ServerThread m_watch{m_clock};
    StderrLog m_log;
    // Must stay the last member: members are destroyed in reverse order, and the driver's
    // destructor still calls stop(), which uses the thread and may reach the log.
    Driver m_driver;
};

// Uses the same parser as readServerOptions, so both agree on what a valid list is.
bool acceptsAllowList(std::string_view text) {
    return modbus::parseAllowList(text).has_value();
}

const PortOption watchdogOption{
    "modbus-watchdog", "MS",
    "With --port modbus or modbus-rtu: outputs not written again within MS milliseconds read as off, as if "
    "the controller's cable were pulled."};

} // namespace

// For each kind the settings travel in a std::any: defaults creates them, readArgument and
// readOptions change them in place, and make builds the driver from them. All four must name the
// same settings type, as a mismatch compiles but throws std::bad_any_cast when it runs.
void registerModbusPortKinds(PortRegistry& registry) {
    registerPortKind(
        registry,
        PortKind{
            .name = "modbus",
            .grammar = "modbus[:ADDRESS:PORT]",
            .help = "modbus[:ADDRESS:PORT] a Modbus TCP server for a PLC or soft PLC on the network, "
                    "127.0.0.1:1502 (this PC only) unless another address is given (docs/modbus.md)",
            .options =
                {
                    PortOption{
                        "modbus-allow", "LIST",
                        "With --port modbus: the addresses or networks allowed to connect, separated by "
                        "commas, such as 192.168.10.5,192.168.20.0/24. Needed to listen on an address "
                        "other PCs can reach; without it only this PC's programs may connect.",
                        true, acceptsAllowList},
                    watchdogOption,
                    PortOption{"modbus-idle-timeout", "S",
                               "With --port modbus: a connection that sends no request within S seconds is "
                               "closed, 60 unless given; 0 keeps idle connections open."},
                    PortOption{
                        "modbus-hold", nullptr,
                        "With --port modbus: outputs stay as last written when the client that wrote "
                        "them disconnects (a quick script, mbpoll), instead of reading as off at once; "
                        "--modbus-watchdog still turns them off."},
                },
            .defaults = [] { return std::any(ModbusSettings{}); },
            .readArgument = readEndpoint,
            .readOptions = readServerOptions,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                return std::make_unique<ServedPort<modbus::ModbusPortDriver>>(
                    std::any_cast<const ModbusSettings&>(settings));
            },
            .onTheSimulatorsClock = {},
        });
    registerPortKind(
        registry,
        PortKind{
            .name = "modbus-rtu",
            .grammar = "modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]]",
            .help =
                "modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]] a Modbus RTU slave on a serial line (RS-485 "
                "or RS-232), such as modbus-rtu:/dev/ttyUSB0, 19200 baud, even parity, 1 stop bit unless "
                "given (N parity: 2 stop bits)",
            .options =
                {
                    watchdogOption,
                    PortOption{
                        "modbus-unit", "N",
                        "With --port modbus-rtu: the simulator's unit (slave) address on the line, 1 to "
                        "247, 1 unless given."},
                },
            .defaults = [] { return std::any(SerialSettings{}); },
            .readArgument = [](std::optional<std::string_view> argument,
                               std::any& settings) -> Expected<void> {
                // A missing argument becomes empty text, which readSerial refuses: unlike modbus,
                // this kind has no default to fall back on.
                return readSerial(argument.value_or(std::string_view{}),
                                  std::any_cast<SerialSettings&>(settings));
            },
            .readOptions = readSlaveOptions,
            .make = [](const std::any& settings) -> std::unique_ptr<PortInstance> {
                // The serial line is not opened here but in the driver's start(), so a missing or
                // busy device is reported there.
                return std::make_unique<ServedPort<modbus::ModbusRtuDriver>>(
                    std::any_cast<const SerialSettings&>(settings));
            },
            .onTheSimulatorsClock = {},
        });
}

} // namespace pasteurizer
