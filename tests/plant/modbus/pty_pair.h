#pragma once

// Two pseudo-terminals joined by socat, as a serial line with the simulator at one end and the master
// at the other. Ending socat is pulling the cable (or the USB adapter) out.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pasteurizer::modbus::testing {

class PtyPair {
public:
    PtyPair() {
        char folder[] = "/tmp/pasteurizer-pty-XXXXXX";
        m_folder = ::mkdtemp(folder);
        std::string simulatorEnd = "pty,raw,echo=0,link=" + simulator();
        std::string masterEnd = "pty,raw,echo=0,link=" + master();
        char socat[] = "/usr/bin/socat";
        char* argv[] = {socat, simulatorEnd.data(), masterEnd.data(), nullptr};
        m_started = ::posix_spawn(&m_pid, socat, nullptr, nullptr, argv, environ) == 0;
        // Bounded: socat makes both ends at once, within moments.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_started && !ready() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PtyPair() {
        unplug();
        std::filesystem::remove_all(m_folder);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    /// Both ends are there.
    [[nodiscard]] bool ready() const {
        return std::filesystem::exists(simulator()) && std::filesystem::exists(master());
    }
    /// The end the simulator opens.
    [[nodiscard]] std::string simulator() const { return (m_folder / "simulator").string(); }
    /// The end the master opens.
    [[nodiscard]] std::string master() const { return (m_folder / "master").string(); }

    /// Ends socat: both lines hang up.
    void unplug() {
        if (m_started) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_started = false;
        }
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    bool m_started = false;
};

} // namespace pasteurizer::modbus::testing
