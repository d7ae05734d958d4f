#pragma once

// Two pseudo-terminals joined by socat, as a serial line with the simulator at one end and the master
// at the other. Ending socat is pulling the cable (or the USB adapter) out.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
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
        // What socat says goes to a file of its own, for failure().
        posix_spawn_file_actions_t actions{};
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log().c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = ::posix_spawn(&m_pid, socat, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        m_started = spawned == 0;
        if (!m_started) {
            m_failure = std::string("cannot start /usr/bin/socat: ") + std::strerror(spawned);
            return;
        }
        // Bounded: socat makes both ends at once, within moments, or gives up at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_started = false;
                m_failure = "socat made no pseudo-terminal pair (" + ending(status) + "): " + said();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ready()) {
            m_failure = "socat made no pseudo-terminal pair within 10 s: " + said();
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
    /// Why the line is not there, with socat's own words; empty when it is.
    [[nodiscard]] std::string failure() const { return ready() ? std::string{} : m_failure; }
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
    [[nodiscard]] std::string log() const { return (m_folder / "socat.log").string(); }

    [[nodiscard]] std::string said() const {
        std::ifstream file(log());
        std::ostringstream read;
        read << file.rdbuf();
        std::string text = read.str();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text.empty() ? "it said nothing" : text;
    }

    static std::string ending(int status) {
        return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    bool m_started = false;
    std::string m_failure;
};

} // namespace pasteurizer::modbus::testing
