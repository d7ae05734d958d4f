#pragma once

// An event loop for the tests: it watches the server's sockets with poll() and hands each one that
// has input to the server, on the test's thread, as the program's loop does.

#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/socket_watch.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <vector>

namespace pasteurizer::modbus::testing {

class PollLoop final : public SocketWatch {
public:
    void watch(int fd) override { m_fds.push_back(fd); }
    void unwatch(int fd) override { m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end()); }

    /// Waits up to `timeoutMs` for input, then services every socket that has some. The number served.
    int runOnce(ModbusPortDriver& server, int timeoutMs) {
        std::vector<pollfd> polled;
        for (int fd : m_fds) {
            polled.push_back({fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), timeoutMs) <= 0) {
            return 0;
        }
        int served = 0;
        for (const pollfd& p : polled) {
            if (p.revents != 0 && std::find(m_fds.begin(), m_fds.end(), p.fd) != m_fds.end()) {
                server.service(p.fd);
                ++served;
            }
        }
        return served;
    }

    /// Services until nothing more arrives within a short wait: what clients have sent has been handled.
    void drain(ModbusPortDriver& server) {
        for (int round = 0; round < 1000 && runOnce(server, 20) > 0; ++round) {
        }
    }

    [[nodiscard]] std::size_t watched() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

/// A monotonic clock the test moves by hand.
class ManualMonotonicClock final : public MonotonicClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return time; }
    std::chrono::steady_clock::time_point time{};
};

} // namespace pasteurizer::modbus::testing
