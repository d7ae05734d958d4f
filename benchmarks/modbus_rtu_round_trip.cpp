// The Modbus RTU slave's round trip over a pseudo-terminal pair (socat), at 19200 and 115200 baud,
// against the time the same exchange takes on a real line. A pseudo-terminal does not pace bytes at the
// baud rate: what is measured is what the simulator and the system add, to be set beside the line's
// own frame time.
//
//   modbus_rtu_round_trip [REQUESTS]

#include "plant/modbus/modbus_rtu_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <modbus/modbus.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace pasteurizer;
using Clock = std::chrono::steady_clock;

struct Loop final : modbus::SocketWatch {
    void watch(int fd) override { fds.push_back(fd); }
    void unwatch(int fd) override { fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end()); }
    std::vector<int> fds;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

// The time a read of 4 input registers takes on a line: 8 bytes out, 13 back, 11 bits a character,
// and the 3.5 characters of silence after each frame.
double lineTimeUs(int baud) {
    const double character = 11.0 * 1e6 / baud;
    const double gap = baud > 19200 ? 1750.0 : 3.5 * character;
    return (8 + 13) * character + 2 * gap;
}

void measure(int baud, int requests) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pasteurizer-rtu-bench";
    std::filesystem::create_directories(folder);
    std::string simulatorEnd = "pty,raw,echo=0,link=" + (folder / "simulator").string();
    std::string masterEnd = "pty,raw,echo=0,link=" + (folder / "master").string();
    char socat[] = "/usr/bin/socat";
    char* argv[] = {socat, simulatorEnd.data(), masterEnd.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, socat, nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start socat\n");
        return;
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(folder / "master"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    Loop loop;
    modbus::SteadyClock steady;
    modbus::SerialSettings settings;
    settings.device = (folder / "simulator").string();
    settings.baud = baud;
    modbus::ModbusRtuDriver slave(settings, loop, steady);
    if (!slave.start()) {
        std::fprintf(stderr, "%s\n", slave.failureReason().c_str());
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    std::atomic<bool> done{false};
    std::vector<double> roundTripsUs;
    std::thread master([&] {
        modbus_t* ctx = modbus_new_rtu((folder / "master").c_str(), baud, 'E', 8, 1);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 1, 0);
        if (modbus_connect(ctx) == 0) {
            std::uint16_t registers[4];
            for (int i = 0; i < requests; ++i) {
                const auto begin = Clock::now();
                if (modbus_read_input_registers(ctx, 0, 4, registers) == 4) {
                    roundTripsUs.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                }
            }
            modbus_close(ctx);
        }
        modbus_free(ctx);
        done = true;
    });
    while (!done) {
        std::vector<pollfd> polled;
        for (int fd : loop.fds) {
            polled.push_back({fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), 10) > 0) {
            for (const pollfd& p : polled) {
                if (p.revents != 0) {
                    slave.service(p.fd);
                }
            }
        }
        if (const auto deadline = slave.nextDeadline(); deadline && *deadline <= Clock::now()) {
            slave.serviceTimers();
        }
    }
    master.join();
    slave.stop();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(folder);

    std::printf("%6d baud 8E1: %zu of %d answered, round trip p50 %.0f us  p99 %.0f us  max %.0f us; "
                "on a real line the same exchange takes %.0f us\n",
                baud, roundTripsUs.size(), requests, percentile(roundTripsUs, 0.5),
                percentile(roundTripsUs, 0.99), percentile(roundTripsUs, 1.0), lineTimeUs(baud));
}

} // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::printf("Modbus RTU over a pseudo-terminal pair, reading 4 input registers, %d requests per rate\n",
                requests);
    for (const int baud : {19200, 115200}) {
        measure(baud, requests);
    }
    return 0;
}
