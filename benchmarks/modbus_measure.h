#pragma once

// What the Modbus measuring programs share: an event loop polled by hand, as the program's own loop
// serves a driver, and the percentiles of the times they take.

#include "plant/modbus/socket_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <poll.h>
#include <vector>

namespace pasteurizer::modbus_measure {

/// The descriptors a driver asks to have watched, polled by hand.
struct PollLoop final : modbus::SocketWatch {
    void watch(int fd) override { fds.push_back(fd); }
    void unwatch(int fd) override { fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end()); }

    /// Waits up to `wait` for input on the watched descriptors and hands each that has some, and is
    /// still watched, to the driver.
    void serve(modbus::WatchedDriver& driver, std::chrono::nanoseconds wait) {
        std::vector<pollfd> polled;
        for (int fd : fds) {
            polled.push_back({fd, POLLIN, 0});
        }
        timespec timeout{};
        timeout.tv_sec = wait.count() / 1'000'000'000;
        timeout.tv_nsec = wait.count() % 1'000'000'000;
        if (::ppoll(polled.data(), polled.size(), &timeout, nullptr) > 0) {
            for (const pollfd& p : polled) {
                if (p.revents != 0 && std::find(fds.begin(), fds.end(), p.fd) != fds.end()) {
                    driver.service(p.fd);
                }
            }
        }
    }

    std::vector<int> fds;
};

/// Runs `request` (true when answered); an answered one adds the time it took, in microseconds.
template <class Request> void timeRequest(std::vector<double>& roundTripsUs, Request request) {
    const auto begin = std::chrono::steady_clock::now();
    if (request()) {
        roundTripsUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
}

/// The value below which a share `p` (0 to 1) of the values lie; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

} // namespace pasteurizer::modbus_measure
