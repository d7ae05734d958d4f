#include "app/port_choice.h"

#include "plant/drivers/ioport_driver.h"
#include "plant/drivers/ppdev_driver.h"

#include <charconv>

namespace pasteurizer {
namespace {

const std::string choices =
    "use ppdev[:DEVICE], ioport[:BASE], virtual[:auto|manual] or modbus[:ADDRESS:PORT]";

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
    const bool hasArgument = colon != std::string_view::npos;
    const std::string_view argument = hasArgument ? text.substr(colon + 1) : std::string_view{};
    PortChoice choice;

    if (kind == "ppdev") {
        choice.kind = PortChoice::Kind::Ppdev;
        if (hasArgument) {
            if (!argument.starts_with('/')) {
                return "--port ppdev takes the path of a parallel port device, such as ppdev:/dev/parport1";
            }
            choice.device = std::string(argument);
        }
        return choice;
    }
    if (kind == "ioport") {
        choice.kind = PortChoice::Kind::IoPort;
        if (hasArgument && !readBase(argument, choice.base)) {
            return "--port ioport takes the base address of the port, from 0x1 to 0xFFFC (three registers "
                   "above it must fit below 0x10000), such as ioport:0x378 or ioport:0xD010";
        }
        return choice;
    }
    if (kind == "virtual") {
        choice.kind = PortChoice::Kind::Virtual;
        if (hasArgument) {
            if (argument == "auto") {
                choice.mode = ControllerMode::Automatic;
            } else if (argument == "manual") {
                choice.mode = ControllerMode::Manual;
            } else {
                return "--port virtual takes auto or manual, such as virtual:manual";
            }
        }
        return choice;
    }
#ifdef PASTEURIZER_HAVE_MODBUS
    if (kind == "modbus") {
        choice.kind = PortChoice::Kind::Modbus;
        if (hasArgument) {
            const auto endpoint = modbus::parseEndpoint(argument);
            const auto colon = argument.rfind(':');
            const std::string_view host = argument.substr(0, colon);
            if (!endpoint && colon != std::string_view::npos && !host.starts_with('[') &&
                !modbus::parseAddress(host)) {
                return "--port modbus takes a numeric address; host names such as \"" + std::string(host) +
                       "\" are not looked up: use 127.0.0.1 for this PC, 0.0.0.0 for every network, or "
                       "the address of one of this PC's networks, such as modbus:127.0.0.1:1502";
            }
            if (!endpoint) {
                return "--port modbus takes the address and port to listen on, such as modbus:0.0.0.0:1502 "
                       "or "
                       "modbus:[::]:1502";
            }
            choice.modbus.listen = *endpoint;
        }
        return choice;
    }
#endif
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
        m_controller = std::make_unique<VirtualController>(*port, choice.mode);
        m_driver = std::move(port);
        break;
    }
    case PortChoice::Kind::Modbus: {
#ifdef PASTEURIZER_HAVE_MODBUS
        auto server = std::make_unique<modbus::ModbusPortDriver>(choice.modbus, m_modbusWatch, m_steadyClock);
        m_modbusServer = server.get();
        m_modbusServer->setLog(&m_stderrLog);
        m_modbusWatch.setServer(m_modbusServer, m_steadyClock);
        m_driver = std::move(server);
#endif
        break;
    }
    }
}

PortConnection::~PortConnection() = default;

void PortConnection::setReadings([[maybe_unused]] const PlantReadings* readings) {
#ifdef PASTEURIZER_HAVE_MODBUS
    if (m_modbusServer != nullptr) {
        m_modbusServer->setReadings(readings);
    }
#endif
}

void PortConnection::setStartButton([[maybe_unused]] const std::function<void()>& press) {
#ifdef PASTEURIZER_HAVE_MODBUS
    if (m_modbusServer != nullptr) {
        m_modbusServer->setStartButton(press);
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
    return true;
}

std::string startUpFailureMessage(const PortDriver& driver) {
    const std::string reason = driver.failureReason();
    return "pasteurizer-sim: the port driver did not start" + (reason.empty() ? "" : ": " + reason) + "\n";
}

} // namespace pasteurizer
