// The Modbus RTU slave's round trip over a pseudo-terminal pair (socat), at 19200 and 115200 baud,
// against the time the same exchange takes on a real line. A pseudo-terminal does not pace bytes at the
// baud rate: what is measured is what the simulator and the system add, to be set beside the line's
// own frame time.
//
//   modbus_rtu_round_trip [REQUESTS]

#include "benchmarks/modbus_measure.h"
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

// The time a read of 4 input registers takes on a line: 8 bytes out, 13 back, 11 bits a character,
// and the 3.5 characters of silence after each frame.
double lineTimeUs(int baud) {
    const double character = 11.0 * 1e6 / baud;
    const double gap = baud > 19200 ? 1750.0 : 3.5 * character;
    return (8 + 13) * character + 2 * gap;
}

// A pseudo-terminal pair made by socat, its two ends linked in a folder of their own; gone with it.
class PtyPair {
public:
    PtyPair() {
        std::filesystem::create_directories(m_folder);
        std::string simulatorEnd = "pty,raw,echo=0,link=" + simulatorDevice();
        std::string masterEnd = "pty,raw,echo=0,link=" + masterDevice();
        char socat[] = "/usr/bin/socat";
        char* argv[] = {socat, simulatorEnd.data(), masterEnd.data(), nullptr};
        if (posix_spawn(&m_pid, socat, nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(masterDevice()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PtyPair() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_folder);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] std::string simulatorDevice() const { return (m_folder / "simulator").string(); }
    [[nodiscard]] std::string masterDevice() const { return (m_folder / "master").string(); }

private:
    std::filesystem::path m_folder = std::filesystem::temp_directory_path() / "pasteurizer-rtu-bench";
    pid_t m_pid = -1;
};

// The master: reads 4 input registers of unit 1 `requests` times, each round trip timed.
std::vector<double> askRepeatedly(const std::string& device, int baud, int requests) {
    std::vector<double> roundTripsUs;
    modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, 'E', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) == 0) {
        std::uint16_t registers[4];
        for (int i = 0; i < requests; ++i) {
            modbus_measure::timeRequest(
                roundTripsUs, [&] { return modbus_read_input_registers(ctx, 0, 4, registers) == 4; });
        }
        modbus_close(ctx);
    }
    modbus_free(ctx);
    return roundTripsUs;
}

void measure(int baud, int requests) {
    const PtyPair pair;
    if (!pair.started()) {
        std::fprintf(stderr, "cannot start socat\n");
        return;
    }
    modbus_measure::PollLoop loop;
    modbus::SteadyClock steady;
    modbus::SerialSettings settings;
    settings.device = pair.simulatorDevice();
    settings.baud = baud;
    modbus::ModbusRtuDriver slave(settings, loop, steady);
    if (auto started = slave.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message().c_str());
        return;
    }
    std::atomic<bool> done{false};
    std::vector<double> roundTripsUs;
    std::thread master([&] {
        roundTripsUs = askRepeatedly(pair.masterDevice(), baud, requests);
        done = true;
    });
    while (!done) {
        loop.turn(slave, std::chrono::milliseconds(10));
        if (const auto deadline = slave.nextDeadline(); deadline && *deadline <= Clock::now()) {
            slave.serviceTimers();
        }
    }
    master.join();
    slave.stop();

    using modbus_measure::percentile;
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
