#pragma once

// An event loop for the tests: it watches the server's sockets with poll() and hands each one that
// has input to the server, on the test's thread, as the program's loop does.

#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/socket_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <vector>

namespace pasteurizer::modbus::testing {

/// A monotonic clock the test moves by hand (`clock.time += 5ms`). The serial line's reader reads it
/// from a thread of its own.
class ManualMonotonicClock final : public MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    class Time {
    public:
        Time& operator+=(std::chrono::steady_clock::duration step) {
            m_value.store(m_value.load() + step);
            return *this;
        }
        operator TimePoint() const { return m_value.load(); } // NOLINT(google-explicit-constructor)

    private:
        std::atomic<TimePoint> m_value{};
    };

    [[nodiscard]] TimePoint now() const override { return time; }
    Time time;
};

class PollLoop final : public SocketWatch {
public:
    /// The loop asks `clock` whether the server's timers are due.
    explicit PollLoop(const MonotonicClock& clock)
        : m_clock(clock) {}

    void watch(int fd) override { m_fds.push_back(fd); }
    void unwatch(int fd) override { m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end()); }

    /// Waits up to `timeoutMs` for input, then services every socket that has some, and the server's
    /// timers once their deadline has passed on the server's clock. The number of sockets served.
    int runOnce(WatchedDriver& server, int timeoutMs) {
        std::vector<pollfd> polled;
        for (int fd : m_fds) {
            polled.push_back({fd, POLLIN, 0});
        }
        serviceDueTimers(server);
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

    /// Services the server's timers when their deadline has passed, as the server's own thread does
    /// whatever the plant is doing.
    void serviceDueTimers(WatchedDriver& server) {
        if (const auto deadline = server.nextDeadline(); deadline && *deadline <= m_clock.now()) {
            server.serviceTimers();
        }
    }

    /// Services until nothing more arrives within a short wait: what clients have sent has been handled.
    void drain(WatchedDriver& server) {
        for (int round = 0; round < 1000 && runOnce(server, 20) > 0; ++round) {
        }
    }

    [[nodiscard]] std::size_t watched() const { return m_fds.size(); }

private:
    const MonotonicClock& m_clock;
    std::vector<int> m_fds;
};

} // namespace pasteurizer::modbus::testing
