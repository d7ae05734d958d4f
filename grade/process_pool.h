#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pasteurizer::grade {

/// What a process may use at most, held by the system, so that a fault in it harms that process only.
/// A bound of 0 is none.
struct ProcessLimits {
    std::uint64_t addressSpaceBytes = 0;   // its memory, mapped and reserved (RLIMIT_AS)
    std::chrono::seconds processorTime{0}; // its threads' processor time together (RLIMIT_CPU)
    std::uint64_t fileBytes = 0;           // the size of any file it writes (RLIMIT_FSIZE)
    bool noNewPrivileges = false;          // no set-user-ID program or file capability raises it
    friend bool operator==(const ProcessLimits&, const ProcessLimits&) = default;
};

/// A program to run: its file, its arguments (the first is the name it is called by), the files its
/// standard output and standard error go to, and its limits. No shell ever sees it.
struct ProcessJob {
    std::string program;
    std::vector<std::string> arguments;
    std::string output;
    std::string errors;
    ProcessLimits limits;
};

/// How a process ended.
struct ProcessEnd {
    enum class How {
        Exited,     // `code` is its exit status
        Signalled,  // a signal ended it; `code` is the signal
        TimedOut,   // it ran past its time limit and was stopped
        NotStarted, // it could not be started; `problem` says why
    };
    How how = How::NotStarted;
    int code = 0;
    std::string problem;
    double wallSeconds = 0.0; // from its start to its end
    /// NotStarted because its output or errors file could not be made: a fault of the caller's folder, not
    /// of the job.
    bool filesFailed = false;
};

/// Runs processes side by side.
class ProcessPool {
public:
    virtual ~ProcessPool() = default;

    /// Runs every job, at most `parallel` at once, each held to its limits, and stopped when it runs longer
    /// than `limit` of wall time: asked to end first (SIGTERM), so that it writes what it has, then ended.
    /// A job that cannot be started ends NotStarted, its `problem` naming what could not be done. `done` is
    /// called on the calling thread with the job's index as each ends. Returns false when the pool was
    /// interrupted (a termination signal): the jobs still running were stopped, the ones not started were not
    /// started.
    virtual bool runAll(const std::vector<ProcessJob>& jobs, int parallel, std::chrono::milliseconds limit,
                        const std::function<void(std::size_t, const ProcessEnd&)>& done) = 0;
};

} // namespace pasteurizer::grade
