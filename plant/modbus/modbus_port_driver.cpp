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
constexpr int coilCount = 4;
constexpr int discreteInputCount = 8;
constexpr int holdingRegisterCount = 1;
constexpr int inputRegisterCount = 4;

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

// What a request deserves before the register map is touched: an exception code, or 0 when it is
// well formed and inside the map. `pdu` is the function code and its data, `length` bytes of it.
//
// Every length is checked here against the frame, so that the library only ever sees requests whose
// declared counts match the bytes that came. The library's own exception path for a bad count or an
// unknown function also sleeps and flushes the socket, which would stall the loop: those answers are
// given here instead.
int exceptionFor(const std::uint8_t* pdu, std::size_t length) {
    const std::uint8_t function = pdu[0];
    const auto outside = [](unsigned address, unsigned quantity, int count) {
        return address + quantity > static_cast<unsigned>(count);
    };
    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS: {
        if (length != 5) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        const bool bits = function <= MODBUS_FC_READ_DISCRETE_INPUTS;
        const unsigned quantity = word(pdu + 3);
        if (quantity < 1 || quantity > (bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS)) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        const int count = function == MODBUS_FC_READ_COILS               ? coilCount
                          : function == MODBUS_FC_READ_DISCRETE_INPUTS   ? discreteInputCount
                          : function == MODBUS_FC_READ_HOLDING_REGISTERS ? holdingRegisterCount
                                                                         : inputRegisterCount;
        return outside(word(pdu + 1), quantity, count) ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        if (length != 5 || (word(pdu + 3) != 0xFF00 && word(pdu + 3) != 0)) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        return outside(word(pdu + 1), 1, coilCount) ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        // The register holds a byte: anything above it cannot be a status byte.
        if (length != 5 || word(pdu + 3) > 0xFF) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        return outside(word(pdu + 1), 1, holdingRegisterCount) ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    }
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        if (length < 6) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        const unsigned quantity = word(pdu + 3);
        const unsigned byteCount = pdu[5];
        if (quantity < 1 || quantity > MODBUS_MAX_WRITE_BITS || byteCount != (quantity + 7) / 8 ||
            length != 6 + byteCount) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        return outside(word(pdu + 1), quantity, coilCount) ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        if (length < 6) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        const unsigned quantity = word(pdu + 3);
        const unsigned byteCount = pdu[5];
        if (quantity < 1 || quantity > MODBUS_MAX_WRITE_REGISTERS || byteCount != 2 * quantity ||
            length != 6 + byteCount) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        if (outside(word(pdu + 1), quantity, holdingRegisterCount)) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        for (unsigned i = 0; i < quantity; ++i) {
            if (word(pdu + 6 + std::size_t{2} * i) > 0xFF) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            }
        }
        return 0;
    }
    default:
        // Everything else, among it report server ID (serial lines only, and it would tell the library's
        // version) and the combined write-and-read: the map has nothing for them.
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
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

    const int family = at.address.v6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_failure = "Cannot open a socket for Modbus TCP: " + std::string(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (at.address.v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(at.port);
        std::memcpy(&in6.sin6_addr, at.address.bytes.data(), 16);
        std::memcpy(&address, &in6, sizeof in6);
        addressLength = sizeof in6;
    } else {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(at.port);
        std::memcpy(&in.sin_addr, at.address.bytes.data(), 4);
        std::memcpy(&address, &in, sizeof in);
        addressLength = sizeof in;
    }
    auto* const generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, generic, addressLength) != 0 || ::listen(fd, listenBacklog) != 0 ||
        ::getsockname(fd, generic, &addressLength) != 0) {
        m_failure = "Cannot listen for Modbus TCP on " + where + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_boundPort = ntohs(at.address.v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);

    // The context only builds and sends answers on the socket it is given; it never connects.
    m_context = modbus_new_tcp("127.0.0.1", m_boundPort);
    m_map = modbus_mapping_new(coilCount, discreteInputCount, holdingRegisterCount, inputRegisterCount);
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
    m_watch.watch(m_listener);
    return true;
}

void ModbusPortDriver::stop() {
    while (!m_connections.empty()) {
        close(m_connections.size() - 1);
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
        return;
    }
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [fd](const Connection& c) { return c.fd == fd; });
    if (found != m_connections.end()) {
        receive(*found);
    }
}

std::optional<std::chrono::steady_clock::time_point> ModbusPortDriver::nextDeadline() const {
    if (!m_running || m_connections.empty() || m_settings.idleTimeout.count() == 0) {
        return std::nullopt;
    }
    const auto oldest = std::min_element(
        m_connections.begin(), m_connections.end(),
        [](const Connection& a, const Connection& b) { return a.lastRequest < b.lastRequest; });
    return oldest->lastRequest + m_settings.idleTimeout;
}

void ModbusPortDriver::serviceTimers() {
    if (!m_running || m_settings.idleTimeout.count() == 0) {
        return;
    }
    const auto now = m_clock.now();
    for (std::size_t i = m_connections.size(); i-- > 0;) {
        if (now - m_connections[i].lastRequest >= m_settings.idleTimeout) {
            close(i);
        }
    }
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
        const auto address = addressOf(reinterpret_cast<const sockaddr*>(&peer));
        if (!address || !allowed(*address) || !makeRoom()) {
            ::close(fd);
            continue;
        }
        tuneAccepted(fd);
        Connection& connection = m_connections.emplace_back();
        connection.fd = fd;
        connection.serial = m_nextSerial++;
        connection.lastRequest = m_clock.now();
        m_watch.watch(fd);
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
    close(static_cast<std::size_t>(idlest - m_connections.begin()));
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
            close(*index);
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
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(index);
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
            close(index);
            return;
        }
        const std::size_t frameLength = 6 + lengthField;
        if (connection.size - used < frameLength) {
            break; // the rest comes with a later call
        }
        connection.lastRequest = m_clock.now();
        if (!answer(connection, frame, frameLength)) {
            close(index);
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
            takeOutputs(function, connection.serial);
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
    for (int bit = 0; bit < discreteInputCount; ++bit) {
        m_map->tab_input_bits[bit] =
            static_cast<std::uint8_t>((unsigned{m_data} >> static_cast<unsigned>(bit)) & 1U);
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

void ModbusPortDriver::takeOutputs(std::uint8_t function, std::uint64_t writer) {
    if (function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_MULTIPLE_COILS) {
        const signal::ControllerOutputs outputs{m_map->tab_bits[0] != 0, m_map->tab_bits[1] != 0,
                                                m_map->tab_bits[2] != 0, m_map->tab_bits[3] != 0};
        // The outputs' four lines change; the unused low bits stay as they were.
        m_status = static_cast<std::uint8_t>((m_status & 0x0FU) | (signal::statusByteFor(outputs) & 0xF0U));
    } else {
        m_status = static_cast<std::uint8_t>(m_map->tab_registers[0] & 0xFFU);
    }
    m_outputsWriter = writer;
    m_outputsWritten = m_clock.now();
}

void ModbusPortDriver::releaseOutputsIfStale() {
    if (m_outputsWriter != 0 && m_settings.watchdog &&
        m_clock.now() - m_outputsWritten > *m_settings.watchdog) {
        m_outputsWriter = 0;
        m_status = signal::disconnectedStatus;
    }
}

void ModbusPortDriver::close(std::size_t index) {
    const Connection& connection = m_connections[index];
    if (connection.serial == m_outputsWriter) {
        // The controller that drove the outputs is gone: like a pulled cable, they read as off.
        m_outputsWriter = 0;
        m_status = signal::disconnectedStatus;
    }
    m_watch.unwatch(connection.fd);
    ::close(connection.fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace pasteurizer::modbus
