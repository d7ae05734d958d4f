#pragma once

// The program itself as a child process, for the tests that run it: its arguments and environment, its
// standard output and error, and the notes of the port stand-in preloaded into it, each run in a folder
// of its own. PROGRAM names the program.

#include "plant/drivers/raw_io_capability.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_lines.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pasteurizer::testing {

using namespace std::chrono_literals;

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One run of the program, with its standard output and error and the fake port's (or the stand-in GPIO
// board's) notes in a folder of its own.
class ProgramRun {
public:
    struct Ending {
        bool exited = false;
        int status = -1;
        int signal = 0; // the signal that ended it, if one did
        std::string out;
        std::string err;
    };

    /// Starts the program. `environment` adds or replaces variables; an empty value removes one. With
    /// `stderrFd`, standard error goes there instead of the run's file.
    ProgramRun(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, bool withoutRawIo = false,
               int stderrFd = -1) {
        char folder[] = "/tmp/pasteurizer-program-test-XXXXXX";
        m_folder = ::mkdtemp(folder);
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["FAKE_PARPORT_LOG"] = (m_folder / "port").string();
        variables["FAKE_GPIOD_LOG"] = (m_folder / "port").string();
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                variables.erase(name);
            } else {
                variables[name] = value;
            }
        }
        std::vector<std::string> texts;
        texts.reserve(variables.size());
        for (const auto& [name, value] : variables) {
            texts.push_back(name);
            texts.back().append("=").append(value);
        }
        std::vector<std::string> argv{testPath("PROGRAM")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Everything the child needs is made before the fork.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (auto& argument : argv) {
            args.push_back(argument.data());
        }
        args.push_back(nullptr);
        std::vector<char*> env;
        env.reserve(texts.size() + 1);
        for (auto& text : texts) {
            env.push_back(text.data());
        }
        env.push_back(nullptr);

        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open((m_folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((m_folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(stderrFd >= 0 ? stderrFd : err, STDERR_FILENO);
            if (withoutRawIo) {
                // Not even a program run by root gets the capability back.
                ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
                giveUpRawIoCapability();
            }
            ::execve(testPath("PROGRAM"), args.data(), env.data());
            ::_exit(127);
        }
    }

    ~ProgramRun() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_folder);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    /// The fake port's notes so far, one request a line.
    [[nodiscard]] std::vector<std::string> portRequests() const {
        return linesOf(readFile(m_folder / "port"));
    }

    /// Waits until the port has seen this request, at most `limit`; false when the program ended first.
    bool waitForRequest(const std::string& request, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto seen = portRequests();
            if (std::find(seen.begin(), seen.end(), request) != seen.end()) {
                return true;
            }
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    /// Waits until a line on standard error contains `part`, at most `limit`: the line, or nothing when
    /// the program ended first or the time ran out.
    std::optional<std::string> waitForErrorLine(const std::string& part, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& line : linesOf(readFile(m_folder / "err"))) {
                if (line.find(part) != std::string::npos) {
                    return line;
                }
            }
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    void signal(int number) const { ::kill(m_pid, number); }

    /// Waits for the end, at most `limit`; a program still running then is killed.
    Ending finish(std::chrono::seconds limit) {
        Ending ending;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
            ending.err = "(killed: the program did not end in time)\n";
        }
        ending.exited = WIFEXITED(m_status);
        ending.status = ending.exited ? WEXITSTATUS(m_status) : -1;
        ending.signal = WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
        ending.out = readFile(m_folder / "out");
        ending.err += readFile(m_folder / "err");
        return ending;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    int m_status = 0;
};

} // namespace pasteurizer::testing
