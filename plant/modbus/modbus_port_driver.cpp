#include "plant/modbus/modbus_port_driver.h"

#include "plant/modbus/pdu_fields.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <linux/sockios.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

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

} // namespace

ModbusPortDriver::ModbusPortDriver(ModbusSettings settings, SocketWatch& watch, const MonotonicClock& clock)
    : SlaveDriver({settings.watchdog, settings.holdOutputs}, watch, clock)
    , m_settings(std::move(settings)) {
    m_connections.reserve(m_settings.maxConnections);
}

ModbusPortDriver::~ModbusPortDriver() {
    stop();
}

Expected<void> ModbusPortDriver::start() {
    stop();
    const Endpoint& at = m_settings.listen;
    const std::string where = toString(at);
    if (!isLoopback(at.address) && m_settings.allow.empty()) {
        return Failure("Modbus TCP on " + where +
                       " would be reachable from other machines: name the controllers allowed to connect "
                       "with --modbus-allow ADDRESS[/PREFIX],...");
    }

    const Listener listener = listenOn(at, listenBacklog);
    if (listener.fd < 0) {
        std::string refused =
            "Cannot listen for Modbus TCP on " + where + ": " + std::strerror(listener.error);
        if (listener.error == EACCES && at.port < 1024) {
            refused += ": ports below 1024 are for privileged programs. Use port 1502 (--port modbus:" +
                       toString(at.address) +
                       ":1502) and point the controller there, or grant the program the capability: "
                       "sudo setcap cap_net_bind_service=+ep $(command -v pasteurizer-sim)";
        }
        return Failure(std::move(refused));
    }
    const int fd = listener.fd;
    m_boundPort = listener.port;

    // The context only builds and sends answers on the socket it is given; it never connects.
    m_context = modbus_new_tcp("127.0.0.1", m_boundPort);
    if (m_context == nullptr || !m_slave.open()) {
        ::close(fd);
        m_listener = -1;
        stop();
        return Failure("Cannot set up the Modbus TCP server: out of memory");
    }
    m_listener = fd;
    m_where = toString(Endpoint{at.address, m_boundPort});
    m_watch.watch(m_listener);
    m_log.line("listening", "listening on " + m_where);
    m_running.store(true, std::memory_order_release);
    if (auto served = m_watch.serve(*this); !served) {
        stop();
        return Failure::in("Cannot serve Modbus TCP on " + where, served.error().message());
    }
    return {};
}

std::string ModbusPortDriver::connection() const {
    std::string text;
    describeConnection(text);
    return text;
}

// Written into the room `text` has: the scan thread asks while it ticks, and allocates nothing once the
// text has been this long before.
void ModbusPortDriver::describeConnection(std::string& text) const {
    if (!m_running.load(std::memory_order_acquire)) {
        text = "Modbus TCP " + toString(m_settings.listen);
        return;
    }
    const std::size_t count = m_connected.load(std::memory_order_relaxed);
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
    // Room for the longest count once: later answers fit whatever the count.
    constexpr std::size_t longestRest =
        sizeof "Modbus TCP " + sizeof ", " + sizeof " controllers connected" + 20;
    text.reserve(m_where.size() + longestRest);
    text.assign("Modbus TCP ");
    text.append(m_where);
    text.append(", ");
    text.append(digits.data(), end);
    text.append(count == 1 ? " controller connected" : " controllers connected");
}

void ModbusPortDriver::stop() {
    m_watch.halt(); // first: from here on the sockets are this thread's
    m_running.store(false, std::memory_order_release);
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
    m_slave.close();
    m_boundPort = 0;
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
    m_slave.pressStart();
}

std::optional<std::chrono::steady_clock::time_point> ModbusPortDriver::nextDeadline() const {
    auto next = m_log.nextDeadline();
    if (const auto watchdog = m_running ? m_slave.nextDeadline() : std::nullopt) {
        next = next ? std::min(*next, *watchdog) : *watchdog;
    }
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
    if (m_running) {
        m_slave.serviceWatchdog();
    }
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
        m_connected.store(m_connections.size(), std::memory_order_relaxed);
        m_watch.watch(fd);
        m_log.line("connected", name + " connected");
    }
}

// A place for one more connection: those whose peers have hung up are closed first; when every place is
// still taken, one that has never been served makes room, or else the one idle the longest.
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
    // A connection that has never had a request answered (a port scanner, a burst of sockets that say
    // nothing) goes before any client that has, however often that client polls; among equals the one
    // idle the longest goes.
    const auto evicted = std::min_element(
        m_connections.begin(), m_connections.end(), [](const Connection& a, const Connection& b) {
            return std::tie(a.served, a.lastRequest) < std::tie(b.served, b.lastRequest);
        });
    close(static_cast<std::size_t>(evicted - m_connections.begin()),
          evicted->served
              ? "closed to make room for a new client: all places taken, this one idle the longest"
              : "closed to make room for a new client: all places taken, this one never sent a "
                "request");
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

bool ModbusPortDriver::answer(Connection& connection, const std::uint8_t* frame, std::size_t length) {
    // A full-size, zeroed copy: whatever the library reads of a request, it reads inside this buffer.
    std::array<std::uint8_t, maxFrameLength> request{};
    std::memcpy(request.data(), frame, length);
    modbus_set_socket(m_context, connection.fd);
    const int exception = exceptionFor(request.data() + headerLength, length - headerLength);
    int sent = 0;
    if (exception != 0) {
        // Built here: the library's own forms the function byte by adding 0x80, which wraps a function
        // code that has its top bit set already into a valid one.
        sent = sendException(connection.fd, request.data(), exception) ? 1 : 0;
    } else {
        sent = modbus_reply(m_context, request.data(), static_cast<int>(length), m_slave.prepare());
        if (sent > 0) {
            m_slave.answered(request.data() + headerLength, connection.serial);
            connection.served = true;
        }
    }
    modbus_set_socket(m_context, -1);
    // An answer that could not leave whole, or answers piling up unread, mean a client that does not
    // read them: it is dropped.
    int unread = 0;
    return sent > 0 && ::ioctl(connection.fd, SIOCOUTQ, &unread) == 0 && unread <= maxUnreadAnswerBytes;
}

void ModbusPortDriver::close(std::size_t index, std::string_view why) {
    const Connection& connection = m_connections[index];
    const bool outputsOff = m_slave.writerGone(connection.serial);
    if (!why.empty()) {
        m_log.line("left", connection.peer + " " + std::string(why) +
                               (outputsOff ? "; the outputs it wrote are off now (--modbus-hold keeps them "
                                             "as written when their writer leaves)"
                                           : ""));
    }
    m_watch.unwatch(connection.fd);
    ::close(connection.fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
    m_connected.store(m_connections.size(), std::memory_order_relaxed);
}

} // namespace pasteurizer::modbus
