#include "app/port_choice.h"

#include "plant/drivers/ioport_driver.h"
#include "plant/drivers/ppdev_driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace pasteurizer {
namespace {

const std::string choices =
    "use ppdev[:DEVICE], ioport[:BASE], virtual[:auto|manual|script:FILE], "
    "modbus[:ADDRESS:PORT], modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]], gpio[:CHIP] or avr:FILE";

#ifdef PASTEURIZER_HAVE_MODBUS
bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "DEVICE[:BAUD[:PARITY[:STOPBITS]]]". The fields are read from the end, as a device's own path may
// hold colons (/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0).
std::optional<std::string> readSerial(std::string_view text, modbus::SerialSettings& serial) {
    static constexpr std::array<int, 9> rates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto colon = text.find(':', from);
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
    if (n >= 4 && allDigits(fields[n - 3]) && isParity(fields[n - 2]) && isStop(fields[n - 1])) {
        options = 3;
    } else if (n >= 3 && allDigits(fields[n - 2]) && isParity(fields[n - 1])) {
        options = 2;
    } else if (n >= 2 && allDigits(fields[n - 1])) {
        options = 1;
    }
    const std::size_t deviceFields = n - options;
    const std::string_view device = text.substr(
        0, deviceFields == n ? text.size()
                             : static_cast<std::size_t>(fields[deviceFields].data() - text.data()) - 1);
    // Only the system's stable names hold colons of their own; elsewhere one is a mistyped option.
    const bool strayColon = device.find(':') != std::string_view::npos && !device.starts_with("/dev/serial/");
    if (!device.starts_with('/') || strayColon) {
        return "--port modbus-rtu takes the path of a serial port, then optionally the baud rate, the parity "
               "(N, E or O) and the stop bits, such as modbus-rtu:/dev/ttyUSB0 or "
               "modbus-rtu:/dev/ttyUSB0:9600:N:2";
    }
    serial.device = std::string(device);
    if (options >= 1) {
        const int baud = std::stoi(std::string(fields[deviceFields]));
        if (std::find(rates.begin(), rates.end(), baud) == rates.end()) {
            return "--port modbus-rtu takes a baud rate of 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                   "115200 or 230400, not " +
                   shownArgument(fields[deviceFields]);
        }
        serial.baud = baud;
    }
    if (options >= 2) {
        serial.parity = fields[deviceFields + 1][0];
        // Without parity the standard asks for two stop bits, so that a character stays 11 bits long.
        serial.stopBits = serial.parity == 'N' ? 2 : 1;
    }
    if (options >= 3) {
        serial.stopBits = fields[deviceFields + 2][0] - '0';
    }
    return std::nullopt;
}
#endif

// A base address in hex (0x378) or decimal (888), with room for the three registers above it.
bool readBase(std::string_view text, std::uint16_t& base) {
    int radix = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        radix = 16;
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value + IoPortDriver::registerCount > 0x10000) {
        return false;
    }
    base = static_cast<std::uint16_t>(value);
    return true;
}

// Each reads the part of a --port value after "KIND:" (none when the value has no colon) into the
// choice; a bad one gives the text that tells the user what is wrong.
using ArgumentReader = std::optional<std::string> (*)(std::optional<std::string_view>, PortChoice&);

std::optional<std::string> readPpdev(std::optional<std::string_view> argument, PortChoice& choice) {
    if (argument) {
        if (!argument->starts_with('/')) {
            return "--port ppdev takes the path of a parallel port device, such as ppdev:/dev/parport1";
        }
        choice.device = std::string(*argument);
    }
    return std::nullopt;
}

std::optional<std::string> readIoPort(std::optional<std::string_view> argument, PortChoice& choice) {
    if (argument && !readBase(*argument, choice.base)) {
        return "--port ioport takes the base address of the port, from 0x1 to 0xFFFC (three registers "
               "above it must fit below 0x10000), such as ioport:0x378 or ioport:0xD010";
    }
    return std::nullopt;
}

std::optional<std::string> readVirtual(std::optional<std::string_view> argument, PortChoice& choice) {
    if (!argument) {
        return std::nullopt;
    }
    if (*argument == "auto") {
        choice.mode = ControllerMode::Automatic;
    } else if (*argument == "manual") {
        choice.mode = ControllerMode::Manual;
    } else if (argument->starts_with("script:") && argument->size() > 7) {
        auto script = loadControllerScript(std::string(argument->substr(7)));
        if (auto* problem = std::get_if<std::string>(&script)) {
            return std::move(*problem);
        }
        choice.script = std::get<std::shared_ptr<const ControllerScript>>(std::move(script));
    } else {
        return "--port virtual takes auto, manual or script:FILE, such as virtual:manual";
    }
    return std::nullopt;
}

#ifdef PASTEURIZER_HAVE_MODBUS
std::optional<std::string> readModbus(std::optional<std::string_view> argument, PortChoice& choice) {
    if (!argument) {
        return std::nullopt;
    }
    const auto endpoint = modbus::parseEndpoint(*argument);
    const auto portColon = argument->rfind(':');
    const std::string_view host = argument->substr(0, portColon);
    if (!endpoint && portColon != std::string_view::npos && !host.starts_with('[') &&
        !modbus::parseAddress(host)) {
        return "--port modbus takes a numeric address; host names such as \"" + shownArgument(host) +
               "\" are not looked up: use 127.0.0.1 for this PC, 0.0.0.0 for every network, or "
               "the address of one of this PC's networks, such as modbus:127.0.0.1:1502";
    }
    if (!endpoint) {
        return "--port modbus takes the address and port to listen on, such as modbus:0.0.0.0:1502 or "
               "modbus:[::]:1502";
    }
    choice.modbus.listen = *endpoint;
    return std::nullopt;
}

std::optional<std::string> readModbusRtu(std::optional<std::string_view> argument, PortChoice& choice) {
    return readSerial(argument.value_or(std::string_view{}), choice.serial);
}
#endif

#ifdef PASTEURIZER_HAVE_GPIO
std::optional<std::string> readGpio(std::optional<std::string_view> argument, PortChoice& choice) {
    if (argument) {
        if (argument->empty()) {
            return "--port gpio takes a GPIO chip's name, path, label or number, such as gpio:gpiochip0";
        }
        choice.gpio.chip = std::string(*argument);
    }
    return std::nullopt;
}
#endif

#ifdef PASTEURIZER_HAVE_AVR
std::optional<std::string> readAvr(std::optional<std::string_view> argument, PortChoice& choice) {
    if (!argument || argument->empty()) {
        return "--port avr takes the firmware's ELF or Intel HEX file, such as avr:blink.hex";
    }
    choice.avr.firmware = std::string(*argument);
    return std::nullopt;
}
#endif

struct PortKind {
    std::string_view name;
    PortChoice::Kind kind;
    ArgumentReader read;
};

// The kinds of port this build can reach, by the name --port gives them.
const PortKind portKinds[] = {
    {"ppdev", PortChoice::Kind::Ppdev, readPpdev},
    {"ioport", PortChoice::Kind::IoPort, readIoPort},
    {"virtual", PortChoice::Kind::Virtual, readVirtual},
#ifdef PASTEURIZER_HAVE_MODBUS
    {"modbus", PortChoice::Kind::Modbus, readModbus},
    {"modbus-rtu", PortChoice::Kind::ModbusRtu, readModbusRtu},
#endif
#ifdef PASTEURIZER_HAVE_GPIO
    {"gpio", PortChoice::Kind::Gpio, readGpio},
#endif
#ifdef PASTEURIZER_HAVE_AVR
    {"avr", PortChoice::Kind::Avr, readAvr},
#endif
};

} // namespace

std::string shownArgument(std::string_view text) {
    constexpr std::size_t longest = 60;
    if (text.size() <= longest) {
        return std::string(text);
    }
    // Cut at a whole UTF-8 character.
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

std::variant<PortChoice, std::string> parsePortChoice(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const auto argument =
        colon != std::string_view::npos ? std::optional(text.substr(colon + 1)) : std::nullopt;
    for (const PortKind& known : portKinds) {
        if (kind == known.name) {
            PortChoice choice;
            choice.kind = known.kind;
            if (auto problem = known.read(argument, choice)) {
                return std::move(*problem);
            }
            return choice;
        }
    }
    return "unknown port \"" + shownArgument(text) + "\": " + choices;
}

PortConnection::PortConnection(const PortChoice& choice) {
    switch (choice.kind) {
    case PortChoice::Kind::Ppdev:
        m_driver = std::make_unique<PpdevDriver>(choice.device);
        break;
    case PortChoice::Kind::IoPort:
        m_driver = std::make_unique<IoPortDriver>(choice.base);
        break;
    case PortChoice::Kind::Virtual: {
        auto port = std::make_unique<VirtualPort>();
        if (choice.script) {
            m_controller = std::make_unique<ScriptController>(*port, choice.script);
        } else {
            auto builtIn = std::make_unique<VirtualController>(*port, choice.mode);
            m_builtIn = builtIn.get();
            m_controller = std::move(builtIn);
        }
        m_driver = std::move(port);
        break;
    }
    case PortChoice::Kind::Modbus:
#ifdef PASTEURIZER_HAVE_MODBUS
        m_modbusServer = &serveModbus<modbus::ModbusPortDriver>(choice.modbus);
#endif
        break;
    case PortChoice::Kind::Gpio:
#ifdef PASTEURIZER_HAVE_GPIO
        m_driver = std::make_unique<gpio::GpioDriver>(choice.gpio);
#endif
        break;
    case PortChoice::Kind::ModbusRtu:
#ifdef PASTEURIZER_HAVE_MODBUS
        serveModbus<modbus::ModbusRtuDriver>(choice.serial);
#endif
        break;
    case PortChoice::Kind::Avr:
#ifdef PASTEURIZER_HAVE_AVR
    {
        auto board = std::make_unique<avr::AvrBoard>(choice.avr);
        m_avrBoard = board.get();
        m_driver = std::move(board);
    }
#endif
    break;
    }
}

PortConnection::~PortConnection() = default;

#ifdef PASTEURIZER_HAVE_MODBUS
template <class Driver, class Settings> Driver& PortConnection::serveModbus(const Settings& settings) {
    auto driver = std::make_unique<Driver>(settings, m_modbusWatch, m_steadyClock);
    Driver& served = *driver;
    m_modbusSlave = driver.get();
    m_modbusSlave->setLog(&m_stderrLog);
    m_modbusWatch.setServer(m_modbusSlave, m_steadyClock);
    m_driver = std::move(driver);
    return served;
}
#endif

void PortConnection::setReadings([[maybe_unused]] const PlantReadings* readings) {
#ifdef PASTEURIZER_HAVE_MODBUS
    if (m_modbusSlave != nullptr) {
        m_modbusSlave->setReadings(readings);
    }
#endif
}

void PortConnection::setStartButton([[maybe_unused]] const std::function<void()>& press) {
#ifdef PASTEURIZER_HAVE_MODBUS
    if (m_modbusSlave != nullptr) {
        m_modbusSlave->setStartButton(press);
    }
#endif
}

bool PortConnection::prepare() {
    if (auto* direct = dynamic_cast<IoPortDriver*>(m_driver.get()); direct != nullptr) {
        if (!direct->start()) {
            return false;
        }
        direct->stop();
    }
#ifdef PASTEURIZER_HAVE_GPIO
    if (auto* lines = dynamic_cast<gpio::GpioDriver*>(m_driver.get()); lines != nullptr) {
        return lines->loadMap();
    }
#endif
#ifdef PASTEURIZER_HAVE_AVR
    if (m_avrBoard != nullptr) {
        return m_avrBoard->load();
    }
#endif
    return true;
}

std::string startUpFailureMessage(const PortDriver& driver) {
    const std::string reason = driver.failureReason();
    return "pasteurizer-sim: the port driver did not start" + (reason.empty() ? "" : ": " + reason) + "\n";
}

} // namespace pasteurizer
