#pragma once

// What the Modbus measuring programs share: an event loop polled by hand, as the program's own loop
// serves a driver, and the percentiles of the times they take.

#include "plant/modbus/socket_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <modbus/modbus.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace pasteurizer::modbus_measure {

/// The descriptors a driver asks to have watched, polled by hand.
struct PollLoop final : modbus::SocketWatch {
    void watch(int fd) override { fds.push_back(fd); }
    void unwatch(int fd) override { fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end()); }

    /// Waits up to `wait` for input on the watched descriptors and hands each that has some, and is
    /// still watched, to the driver.
    void turn(modbus::WatchedDriver& driver, std::chrono::nanoseconds wait) {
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

// One controller: every 10 ms reads its inputs and the sensors, writes its outputs; each request timed.
inline void control(std::uint16_t port, const std::atomic<bool>& stop, std::vector<double>& roundTripsUs) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "client cannot connect: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return;
    }
    auto next = std::chrono::steady_clock::now();
    std::uint8_t inputs[8];
    std::uint16_t sensors[4];
    std::uint8_t coils[4] = {0, 0, 0, 0};
    for (unsigned scan = 0; !stop; ++scan) {
        const auto timed = [&roundTripsUs](auto request) { timeRequest(roundTripsUs, request); };
        timed([&] { return modbus_read_input_bits(ctx, 0, 8, inputs) == 8; });
        timed([&] { return modbus_read_input_registers(ctx, 0, 4, sensors) == 4; });
        coils[1] = static_cast<std::uint8_t>((scan / 50) % 2); // the valve, now and then
        timed([&] { return modbus_write_bits(ctx, 0, 4, coils) == 4; });
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    modbus_close(ctx);
    modbus_free(ctx);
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
