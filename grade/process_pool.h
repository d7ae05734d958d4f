#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pasteurizer::grade {

/// A program to run: its file, its arguments (the first is the name it is called by), and the files its
/// standard output and standard error go to. No shell ever sees it.
struct ProcessJob {
    std::string program;
    std::vector<std::string> arguments;
    std::string output;
    std::string errors;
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
};

/// Runs processes side by side.
class ProcessPool {
public:
    virtual ~ProcessPool() = default;

    /// Runs every job, at most `parallel` at once, each stopped when it runs longer than `limit`: asked to
    /// end first (SIGTERM), so that it writes what it has, then ended. `done` is called on the calling
    /// thread with the job's index as each ends. Returns false when the pool was interrupted (a
    /// termination signal): the jobs still running were stopped, the ones not started were not started.
    virtual bool runAll(const std::vector<ProcessJob>& jobs, int parallel, std::chrono::milliseconds limit,
                        const std::function<void(std::size_t, const ProcessEnd&)>& done) = 0;
};

} // namespace pasteurizer::grade
