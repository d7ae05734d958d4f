#include "plant/modbus/modbus_port_driver.h"

#include "plant/signal_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

// The register map: how many of each object there are, all from address 0.
// Coils 0-3 are the outputs, coil 4 the START button.
constexpr unsigned outputCoilCount = 4;
constexpr unsigned startCoil = 4;
constexpr unsigned coilCount = 5;
constexpr unsigned discreteInputCount = 8;
constexpr unsigned holdingRegisterCount = 1;
constexpr unsigned inputRegisterCount = 4;

// The frame: a 7-byte header (transaction, protocol, length, unit), then the function and its data.
constexpr std::size_t headerLength = 7;
constexpr std::size_t maxFrameLength = MODBUS_TCP_MAX_ADU_LENGTH;
// The header's length field counts the unit identifier and the PDU.
constexpr unsigned minLengthField = 2;
constexpr unsigned maxLengthField = 1 + MODBUS_MAX_PDU_LENGTH;

// Accepted per call, so that a flood of connection attempts cannot hold the loop.
constexpr int acceptsPerService = 16;
// Far more than the connections served: a burst of connection attempts waits in the queue, where those
// that hang up again are sorted out, instead of being turned away by the system.
constexpr int listenBacklog = SOMAXCONN;
// Answers sent but not yet taken by the client. A controller takes each answer before its next request;
// this much waiting means a client that sends requests and never reads: it is dropped.
constexpr int maxUnreadAnswerBytes = 16 * 1024;
// A peer that vanished without a word (a pulled cable, a crashed PC) is noticed after about 25 s.
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;
constexpr int keepAliveProbes = 3;
constexpr unsigned userTimeoutMs = 25'000;

constexpr unsigned word(const std::uint8_t* at) {
    return (static_cast<unsigned>(at[0]) << 8U) | at[1];
}

// How a function's request is laid out after its function code.
enum class Layout {
    read,          // address, quantity
    writeSingle,   // address, value
    writeMultiple, // address, quantity, byte count, values
};

// What the server checks of a supported function's request.
struct FunctionRule {
    std::uint8_t function;
    Layout layout;
    bool bits;            // coils or discrete inputs (else registers)
    unsigned maxQuantity; // the most objects one request may name
    unsigned objects;     // how many the register map has, from address 0
};

constexpr std::array<FunctionRule, 8> functionRules{{
    {MODBUS_FC_READ_COILS, Layout::read, true, MODBUS_MAX_READ_BITS, coilCount},
    {MODBUS_FC_READ_DISCRETE_INPUTS, Layout::read, true, MODBUS_MAX_READ_BITS, discreteInputCount},
    {MODBUS_FC_READ_HOLDING_REGISTERS, Layout::read, false, MODBUS_MAX_READ_REGISTERS, holdingRegisterCount},
    {MODBUS_FC_READ_INPUT_REGISTERS, Layout::read, false, MODBUS_MAX_READ_REGISTERS, inputRegisterCount},
    {MODBUS_FC_WRITE_SINGLE_COIL, Layout::writeSingle, true, 1, coilCount},
    {MODBUS_FC_WRITE_SINGLE_REGISTER, Layout::writeSingle, false, 1, holdingRegisterCount},
    {MODBUS_FC_WRITE_MULTIPLE_COILS, Layout::writeMultiple, true, MODBUS_MAX_WRITE_BITS, coilCount},
    {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, Layout::writeMultiple, false, MODBUS_MAX_WRITE_REGISTERS,
     holdingRegisterCount},
}};

// A value the map can hold: a coil is written as 0xFF00 (on) or 0 (off); the holding register holds the
// status byte, so nothing above 0xFF.
bool validValue(bool bit, unsigned value) {
    return bit ? value == 0xFF00 || value == 0 : value <= 0xFF;
}

// What a request deserves before the register map is touched: an exception code, or 0 when it is
// well formed and inside the map. `pdu` is the function code and its data, `length` bytes of it.
//
// Every length is checked here against the frame, so that the library only ever sees requests whose
// declared counts match the bytes that came. The library's own exception path for a bad count or an
// unknown function also sleeps and flushes the socket, which would stall the loop: those answers are
// given here instead.
int exceptionFor(const std::uint8_t* pdu, std::size_t length) {
    const auto rule =
        std::find_if(functionRules.begin(), functionRules.end(),
                     [function = pdu[0]](const FunctionRule& r) { return r.function == function; });
    if (rule == functionRules.end()) {
        // Everything else, among it report server ID (serial lines only, and it would tell the library's
        // version), the combined write-and-read and any code in the exception range: the map has nothing
        // for them.
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
    const std::size_t fixedLength = rule->layout == Layout::writeMultiple ? 6 : 5;
    if (rule->layout == Layout::writeMultiple ? length < fixedLength : length != fixedLength) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    const unsigned address = word(pdu + 1);
    const unsigned quantity = rule->layout == Layout::writeSingle ? 1 : word(pdu + 3);
    if (quantity < 1 || quantity > rule->maxQuantity) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    if (rule->layout == Layout::writeSingle && !validValue(rule->bits, word(pdu + 3))) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    if (rule->layout == Layout::writeMultiple) {
        const unsigned byteCount = pdu[5];
        if (byteCount != (rule->bits ? (quantity + 7) / 8 : 2 * quantity) ||
            length != fixedLength + byteCount) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
    }
    if (address + quantity > rule->objects) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    if (rule->layout == Layout::writeMultiple && !rule->bits) {
        for (unsigned i = 0; i < quantity; ++i) {
            if (!validValue(false, word(pdu + fixedLength + std::size_t{2} * i))) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            }
        }
    }
    return 0;
}

bool writesOutputs(std::uint8_t function) {
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Settings on an accepted socket: answers leave at once, and a peer that is gone is noticed.
void tuneAccepted(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdleSeconds, sizeof keepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveIntervalSeconds, sizeof keepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveProbes, sizeof keepAliveProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// An exception answer: the request's transaction, protocol and unit, then the function code with its
// top bit set (a function code that has it already keeps it) and the exception code.
bool sendException(int fd, const std::uint8_t* request, int exception) {
    const std::array<std::uint8_t, 9> answer{request[0],
                                             request[1],
                                             request[2],
                                             request[3],
                                             0,
                                             3,
                                             request[6],
                                             static_cast<std::uint8_t>(request[headerLength] | 0x80U),
                                             static_cast<std::uint8_t>(exception)};
    return ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(answer.size());
}

std::uint16_t registerValue(std::int32_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::uint16_t>(std::clamp(value, low, high));
}

} // namespace

ModbusPortDriver::ModbusPortDriver(ModbusSettings settings, SocketWatch& watch, const MonotonicClock& clock)
    : m_settings(std::move(settings))
    , m_watch(watch)
    , m_clock(clock)
    , m_log(clock)
    , m_status(signal::disconnectedStatus) {
    m_connections.reserve(m_settings.maxConnections);
}

ModbusPortDriver::~ModbusPortDriver() {
    stop();
}

bool ModbusPortDriver::start() {
    stop();
    m_failure.clear();
    const Endpoint& at = m_settings.listen;
    const std::string where = toString(at);
    if (!isLoopback(at.address) && m_settings.allow.empty()) {
        m_failure = "Modbus TCP on " + where +
                    " would be reachable from other machines: name the controllers allowed to connect "
                    "with --modbus-allow ADDRESS[/PREFIX],...";
        return false;
    }

    const Listener listener = listenOn(at, listenBacklog);
    if (listener.fd < 0) {
        m_failure = "Cannot listen for Modbus TCP on " + where + ": " + std::strerror(listener.error);
        if (listener.error == EACCES && at.port < 1024) {
            m_failure += ": ports below 1024 are for privileged programs. Use port 1502 (--port modbus:" +
                         toString(at.address) +
                         ":1502) and point the controller there, or grant the program the capability: "
                         "sudo setcap cap_net_bind_service=+ep $(command -v pasteurizer-sim)";
        }
        return false;
    }
    const int fd = listener.fd;
    m_boundPort = listener.port;

    // The context only builds and sends answers on the socket it is given; it never connects.
    m_context = modbus_new_tcp("127.0.0.1", m_boundPort);
    m_map = modbus_mapping_new(static_cast<int>(coilCount), static_cast<int>(discreteInputCount),
                               static_cast<int>(holdingRegisterCount), static_cast<int>(inputRegisterCount));
    if (m_context == nullptr || m_map == nullptr) {
        m_failure = "Cannot set up the Modbus TCP server: out of memory";
        ::close(fd);
        m_listener = -1;
        stop();
        return false;
    }
    m_listener = fd;
    m_running = true;
    m_status = signal::disconnectedStatus;
    m_data = 0;
    m_outputsWriter = 0;
    m_outputsLive = false;
    m_startPresses = 0;
    m_watch.watch(m_listener);
    m_log.line("listening", "listening on " + toString(Endpoint{at.address, m_boundPort}));
    return true;
}

std::string ModbusPortDriver::connection() const {
    const Endpoint at{m_settings.listen.address, m_running ? m_boundPort : m_settings.listen.port};
    std::string text = "Modbus TCP " + toString(at);
    if (m_running) {
        const std::size_t count = m_connections.size();
        text += ", " + std::to_string(count) + (count == 1 ? " controller" : " controllers") + " connected";
    }
    return text;
}

void ModbusPortDriver::stop() {
    while (!m_connections.empty()) {
        close(m_connections.size() - 1, {});
    }
    if (m_listener >= 0) {
        m_watch.unwatch(m_listener);
        ::close(m_listener);
        m_listener = -1;
    }
    if (m_context != nullptr) {
        modbus_free(m_context);
        m_context = nullptr;
    }
    if (m_map != nullptr) {
        modbus_mapping_free(m_map);
        m_map = nullptr;
    }
    m_running = false;
    m_boundPort = 0;
}

bool ModbusPortDriver::read(std::uint16_t port, std::uint32_t& value) {
    if (!m_running || port != static_cast<std::uint16_t>(signal::statusRegister)) {
        return false;
    }
    releaseOutputsIfStale();
    value = m_status;
    return true;
}

bool ModbusPortDriver::write(std::uint16_t port, std::uint32_t value) {
    if (!m_running || port != static_cast<std::uint16_t>(signal::dataRegister)) {
        return false;
    }
    m_data = static_cast<std::uint8_t>(value & 0xFFU);
    return true;
}

void ModbusPortDriver::service(int fd) {
    if (!m_running) {
        return;
    }
    if (fd == m_listener) {
        acceptPending();
    } else if (const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                               [fd](const Connection& c) { return c.fd == fd; });
               found != m_connections.end()) {
        receive(*found);
    }
    // Last: the button's handler may stop the driver, which must then be touching nothing.
    for (; m_startPresses > 0 && m_running; --m_startPresses) {
        if (m_startButton) {
            m_startButton();
        }
    }
    m_startPresses = 0;
}

std::optional<std::chrono::steady_clock::time_point> ModbusPortDriver::nextDeadline() const {
    auto next = m_log.nextDeadline();
    if (!m_running || m_connections.empty() || m_settings.idleTimeout.count() == 0) {
        return next;
    }
    const auto oldest = std::min_element(
        m_connections.begin(), m_connections.end(),
        [](const Connection& a, const Connection& b) { return a.lastRequest < b.lastRequest; });
    const auto idleEnds = oldest->lastRequest + m_settings.idleTimeout;
    return next ? std::min(*next, idleEnds) : idleEnds;
}

void ModbusPortDriver::serviceTimers() {
    if (m_running && m_settings.idleTimeout.count() != 0) {
        const auto now = m_clock.now();
        const std::string why =
            "closed: no request for " + std::to_string(m_settings.idleTimeout.count()) + " s";
        for (std::size_t i = m_connections.size(); i-- > 0;) {
            if (now - m_connections[i].lastRequest >= m_settings.idleTimeout) {
                close(i, why);
            }
        }
    }
    m_log.flush();
}

bool ModbusPortDriver::allowed(const IpAddress& peer) const {
    if (m_settings.allow.empty()) {
        return isLoopback(peer);
    }
    return std::any_of(m_settings.allow.begin(), m_settings.allow.end(),
                       [&peer](const Network& network) { return network.contains(peer); });
}

void ModbusPortDriver::acceptPending() {
    for (int i = 0; i < acceptsPerService; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const auto from = endpointOf(reinterpret_cast<const sockaddr*>(&peer));
        const std::string name = from ? toString(*from) : "a peer of an unknown address family";
        if (!from || !allowed(from->address)) {
            m_log.line("refused", "refused " + name +
                                      (m_settings.allow.empty()
                                           ? ": only programs on this PC may connect without --modbus-allow"
                                           : ": not on the --modbus-allow list"));
            ::close(fd);
            continue;
        }
        if (!makeRoom()) {
            m_log.line("refused", "refused " + name + ": no connections are allowed");
            ::close(fd);
            continue;
        }
        tuneAccepted(fd);
        Connection& connection = m_connections.emplace_back();
        connection.fd = fd;
        connection.serial = m_nextSerial++;
        connection.lastRequest = m_clock.now();
        connection.peer = name;
        m_watch.watch(fd);
        m_log.line("connected", name + " connected");
    }
}

// A place for one more connection: those whose peers have hung up are closed first; when every place is
// still taken, the connection idle the longest makes room.
bool ModbusPortDriver::makeRoom() {
    if (m_connections.size() < m_settings.maxConnections) {
        return true;
    }
    closeHungUp();
    if (m_connections.size() < m_settings.maxConnections) {
        return true;
    }
    if (m_connections.empty()) {
        return false; // no connections allowed at all
    }
    const auto idlest = std::min_element(
        m_connections.begin(), m_connections.end(),
        [](const Connection& a, const Connection& b) { return a.lastRequest < b.lastRequest; });
    close(static_cast<std::size_t>(idlest - m_connections.begin()),
          "closed to make room for a new client: all places taken, this one idle the longest");
    return true;
}

// Connections whose peers have closed or reset them, found without waiting for the event loop to get to
// them: what they sent before is answered, then they are closed.
void ModbusPortDriver::closeHungUp() {
    std::vector<pollfd> polled;
    polled.reserve(m_connections.size());
    for (const Connection& connection : m_connections) {
        polled.push_back({connection.fd, POLLRDHUP, 0});
    }
    if (::poll(polled.data(), polled.size(), 0) <= 0) {
        return;
    }
    std::vector<std::uint64_t> gone;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            gone.push_back(m_connections[i].serial);
        }
    }
    for (const std::uint64_t serial : gone) {
        // Up to two reads: the rest of what the peer sent, then its end.
        for (int read = 0; read < 2 && indexOf(serial); ++read) {
            receive(m_connections[*indexOf(serial)]);
        }
        if (const auto index = indexOf(serial)) {
            close(*index, "left");
        }
    }
}

std::optional<std::size_t> ModbusPortDriver::indexOf(std::uint64_t serial) const {
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [serial](const Connection& c) { return c.serial == serial; });
    if (found == m_connections.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - m_connections.begin());
}

void ModbusPortDriver::receive(Connection& connection) {
    const std::size_t index = static_cast<std::size_t>(&connection - m_connections.data());
    auto& buffer = connection.buffer;
    const ssize_t got =
        ::recv(connection.fd, buffer.data() + connection.size, buffer.size() - connection.size, MSG_DONTWAIT);
    if (got == 0) {
        close(index, "left");
        return;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close(index, std::string("lost: ") + std::strerror(errno));
        return;
    }
    if (got < 0) {
        return;
    }
    connection.size += static_cast<std::size_t>(got);

    std::size_t used = 0;
    while (connection.size - used >= headerLength) {
        const std::uint8_t* frame = buffer.data() + used;
        const unsigned protocol = word(frame + 2);
        const unsigned lengthField = word(frame + 4);
        // A frame that is not Modbus, or longer than any request can be, leaves no way to find the next
        // one: the connection is closed.
        if (protocol != 0 || lengthField < minLengthField || lengthField > maxLengthField) {
            close(index, "closed: it sent something that is not a Modbus TCP frame");
            return;
        }
        const std::size_t frameLength = 6 + lengthField;
        if (connection.size - used < frameLength) {
            break; // the rest comes with a later call
        }
        connection.lastRequest = m_clock.now();
        if (!answer(connection, frame, frameLength)) {
            close(index, "dropped: it does not read its answers");
            return;
        }
        used += frameLength;
    }
    std::memmove(buffer.data(), buffer.data() + used, connection.size - used);
    connection.size -= used;
}

bool ModbusPortDriver::answer(const Connection& connection, const std::uint8_t* frame, std::size_t length) {
    // A full-size, zeroed copy: whatever the library reads of a request, it reads inside this buffer.
    std::array<std::uint8_t, maxFrameLength> request{};
    std::memcpy(request.data(), frame, length);
    const std::uint8_t function = request[headerLength];

    releaseOutputsIfStale();
    modbus_set_socket(m_context, connection.fd);
    const int exception = exceptionFor(request.data() + headerLength, length - headerLength);
    int sent = 0;
    if (exception != 0) {
        // Built here: the library's own forms the function byte by adding 0x80, which wraps a function
        // code that has its top bit set already into a valid one.
        sent = sendException(connection.fd, request.data(), exception) ? 1 : 0;
    } else {
        fillMap();
        sent = modbus_reply(m_context, request.data(), static_cast<int>(length), m_map);
        if (sent > 0 && writesOutputs(function)) {
            takeWrite(request.data() + headerLength, connection.serial);
        }
    }
    modbus_set_socket(m_context, -1);
    // An answer that could not leave whole, or answers piling up unread, mean a client that does not
    // read them: it is dropped.
    int unread = 0;
    return sent > 0 && ::ioctl(connection.fd, SIOCOUTQ, &unread) == 0 && unread <= maxUnreadAnswerBytes;
}

void ModbusPortDriver::fillMap() {
    const signal::ControllerOutputs outputs = signal::outputsIn(m_status);
    m_map->tab_bits[0] = outputs.drainPump ? 1 : 0;
    m_map->tab_bits[1] = outputs.inletValve ? 1 : 0;
    m_map->tab_bits[2] = outputs.heater ? 1 : 0;
    m_map->tab_bits[3] = outputs.chiller ? 1 : 0;
    m_map->tab_bits[startCoil] = 0; // a button, not a state
    for (unsigned bit = 0; bit < discreteInputCount; ++bit) {
        m_map->tab_input_bits[bit] = static_cast<std::uint8_t>((unsigned{m_data} >> bit) & 1U);
    }
    m_map->tab_registers[0] = m_status;
    m_map->tab_input_registers[0] = m_data;
    if (m_readings != nullptr) {
        m_map->tab_input_registers[1] = registerValue(m_readings->level(), 0, 0xFFFF);
        // Two's complement, should the product ever be shown below 0 °F.
        m_map->tab_input_registers[2] = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::clamp(m_readings->temperature(), -32768, 32767)));
        m_map->tab_input_registers[3] = registerValue(m_readings->pasteurizingSeconds(), 0, 0xFFFF);
    } else {
        m_map->tab_input_registers[1] = m_map->tab_input_registers[2] = m_map->tab_input_registers[3] = 0;
    }
}

// After a write has been answered from the map: the outputs it wrote reach the status byte, and a 1 it
// wrote to the START coil presses the button.
void ModbusPortDriver::takeWrite(const std::uint8_t* pdu, std::uint64_t writer) {
    const std::uint8_t function = pdu[0];
    if (function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        m_status = static_cast<std::uint8_t>(m_map->tab_registers[0] & 0xFFU);
    } else {
        const unsigned first = word(pdu + 1);
        const unsigned count = function == MODBUS_FC_WRITE_SINGLE_COIL ? 1 : word(pdu + 3);
        if (first + count > startCoil && m_map->tab_bits[startCoil] != 0) {
            ++m_startPresses;
        }
        if (first >= outputCoilCount) {
            return; // the START coil alone: the outputs are untouched
        }
        const signal::ControllerOutputs outputs{m_map->tab_bits[0] != 0, m_map->tab_bits[1] != 0,
                                                m_map->tab_bits[2] != 0, m_map->tab_bits[3] != 0};
        // The outputs' four lines change; the unused low bits stay as they were.
        m_status = static_cast<std::uint8_t>((m_status & 0x0FU) | (signal::statusByteFor(outputs) & 0xF0U));
    }
    m_outputsLive = true;
    m_outputsWriter = writer;
    m_outputsWritten = m_clock.now();
}

void ModbusPortDriver::releaseOutputs() {
    m_outputsLive = false;
    m_outputsWriter = 0;
    m_status = signal::disconnectedStatus;
}

void ModbusPortDriver::releaseOutputsIfStale() {
    if (m_outputsLive && m_settings.watchdog && m_clock.now() - m_outputsWritten > *m_settings.watchdog) {
        releaseOutputs();
        m_log.line("watchdog", "watchdog: no output write for " +
                                   std::to_string(m_settings.watchdog->count()) +
                                   " ms; the outputs read as off");
    }
}

void ModbusPortDriver::close(std::size_t index, std::string_view why) {
    const Connection& connection = m_connections[index];
    if (connection.serial == m_outputsWriter) {
        // The controller that drove the outputs is gone: like a pulled cable, they read as off, unless
        // they are to be held (then only the watchdog turns them off).
        if (m_settings.holdOutputs) {
            m_outputsWriter = 0;
        } else {
            releaseOutputs();
        }
    }
    if (!why.empty()) {
        m_log.line("left", connection.peer + " " + std::string(why));
    }
    m_watch.unwatch(connection.fd);
    ::close(connection.fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace pasteurizer::modbus
