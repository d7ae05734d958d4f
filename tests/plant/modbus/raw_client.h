#pragma once

// A Modbus TCP client at the byte level, on the test's own thread: it sends any bytes at all, then
// turns the server's loop until an answer or a hang-up comes back.

#include "tests/plant/modbus/poll_loop.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pasteurizer::modbus::testing {

using Bytes = std::vector<std::uint8_t>;

/// What came back for a request.
struct Reply {
    Bytes bytes;         // a whole answer frame, or whatever arrived
    bool closed = false; // the server hung up
};

class RawClient {
public:
    /// Connects to 127.0.0.1:port, from `source` when given (another loopback address), with a receive
    /// buffer of `receiveBuffer` bytes when given.
    explicit RawClient(std::uint16_t port, const char* source = nullptr, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        bool bound = true;
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = bound && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { hangUp(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }

    void send(const Bytes& bytes) const { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    /// Sends what fits without waiting: the number of bytes sent, -1 once the server has hung up.
    [[nodiscard]] long sendWhatFits(const Bytes& bytes) const {
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return sent >= 0 ? static_cast<long>(sent) : (errno == EAGAIN ? 0 : -1);
    }

    void hangUp() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    /// Turns the loop until a whole answer frame or a hang-up arrives, or `rounds` quiet rounds pass.
    Reply await(PollLoop& loop, WatchedDriver& server, int rounds = 50) {
        Reply reply;
        for (int quiet = 0; quiet < rounds;) {
            if (loop.runOnce(server, 10) == 0) {
                ++quiet;
            }
            std::uint8_t chunk[512];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                reply.closed = true;
                return reply;
            }
            if (got > 0) {
                reply.bytes.insert(reply.bytes.end(), chunk, chunk + got);
            }
            if (reply.bytes.size() >= 6 &&
                reply.bytes.size() >= 6U + (unsigned{reply.bytes[4]} << 8U) + reply.bytes[5]) {
                return reply;
            }
        }
        return reply;
    }

    /// Sends a request and waits for its answer.
    Reply exchange(PollLoop& loop, WatchedDriver& server, const Bytes& request) {
        send(request);
        return await(loop, server);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

/// A request frame: transaction 0x1234, protocol 0, the length, the unit, then the PDU.
inline Bytes frame(std::uint8_t unit, const Bytes& pdu) {
    const auto length = static_cast<unsigned>(pdu.size() + 1);
    Bytes bytes{0x12, 0x34, 0, 0, static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(length),
                unit};
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    return bytes;
}

} // namespace pasteurizer::modbus::testing
