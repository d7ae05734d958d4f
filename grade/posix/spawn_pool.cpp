#include "grade/posix/spawn_pool.h"

#include "run/expected.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace pasteurizer::grade::posix {
namespace {

using Steady = std::chrono::steady_clock;

// How long a run asked to end (SIGTERM) has to write its report before it is killed.
constexpr auto graceAfterTerm = std::chrono::seconds(2);

struct Child {
    std::size_t job = 0;
    pid_t pid = -1;
    Steady::time_point started;
    bool asked = false; // sent SIGTERM past its limit
};

// What a child could not do on its way to the job's program: written to the pool through a pipe that
// its exec closes.
struct StartFailure {
    enum Step : int { Input, Output, Errors, Limits, Exec };
    int step = Exec;
    int error = 0;
};

// Everything the child needs, made before the fork: between fork and exec the child only makes system
// calls, which is all a child of a process with threads may do.
struct Start {
    std::vector<char*> argv;
    std::vector<std::pair<int, rlimit>> limits;
    bool noNewPrivileges = false;
    pid_t parent = -1;
};

// `wanted` as a limit, within the hard limit the pool itself has (which no child could raise).
rlimit bounded(int resource, rlim_t wanted) {
    rlimit now{};
    getrlimit(resource, &now);
    const rlim_t value = now.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, now.rlim_max);
    return {value, value};
}

Start startOf(const ProcessJob& job) {
    Start start;
    start.argv.reserve(job.arguments.size() + 1);
    for (const std::string& argument : job.arguments) {
        start.argv.push_back(const_cast<char*>(argument.c_str())); // execve's type; it does not write
    }
    start.argv.push_back(nullptr);
    const ProcessLimits& limits = job.limits;
    start.limits.emplace_back(RLIMIT_CORE, rlimit{0, 0});
    if (limits.addressSpaceBytes > 0) {
        start.limits.emplace_back(RLIMIT_AS, bounded(RLIMIT_AS, limits.addressSpaceBytes));
    }
    if (limits.fileBytes > 0) {
        start.limits.emplace_back(RLIMIT_FSIZE, bounded(RLIMIT_FSIZE, limits.fileBytes));
    }
    if (limits.processorTime.count() > 0) {
        // SIGXCPU at the limit; SIGKILL a second later for a process that does not end on it.
        const auto seconds = static_cast<rlim_t>(limits.processorTime.count());
        rlimit cpu = bounded(RLIMIT_CPU, seconds + 1);
        cpu.rlim_cur = std::min(cpu.rlim_cur, seconds);
        start.limits.emplace_back(RLIMIT_CPU, cpu);
    }
    start.noNewPrivileges = limits.noNewPrivileges;
    start.parent = getpid();
    return start;
}

[[noreturn]] void fail(int pipe, StartFailure::Step step) {
    const StartFailure failure{step, errno};
    // The child is past saving: a report that cannot be written leaves the
    // grader with exit status 127 and no step, which it tells as such.
    [[maybe_unused]] const ssize_t written = write(pipe, &failure, sizeof failure);
    _exit(127);
}

// Opens `path` onto descriptor `fd`.
bool openOnto(int fd, const char* path, int flags) {
    const int opened = open(path, flags | O_CLOEXEC, 0644);
    if (opened < 0) {
        return false;
    }
    const bool onto = dup2(opened, fd) == fd; // dup2's copy is not close-on-exec
    close(opened);
    return onto;
}

// The child, from the fork to the job's program.
[[noreturn]] void becomeTheJob(const ProcessJob& job, const Start& start, int pipe) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &byDefault, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and the reserved
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!openOnto(STDIN_FILENO, "/dev/null", O_RDONLY)) {
        fail(pipe, StartFailure::Input);
    }
    if (!openOnto(STDOUT_FILENO, job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC)) {
        fail(pipe, StartFailure::Output);
    }
    if (!openOnto(STDERR_FILENO, job.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC)) {
        fail(pipe, StartFailure::Errors);
    }
    // Ended with the pool: a pool killed outright leaves no child running on. A parent already gone
    // before the request is checked for after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != start.parent) {
        fail(pipe, StartFailure::Limits);
    }
    if (start.noNewPrivileges && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail(pipe, StartFailure::Limits);
    }
    for (const auto& [resource, limit] : start.limits) {
        if (setrlimit(resource, &limit) != 0) {
            fail(pipe, StartFailure::Limits);
        }
    }
    execve(job.program.c_str(), start.argv.data(), environ);
    fail(pipe, StartFailure::Exec);
}

std::string startProblem(const ProcessJob& job, const StartFailure& failure) {
    const std::string reason = std::strerror(failure.error);
    switch (failure.step) {
    case StartFailure::Input:
        return "/dev/null: " + reason;
    case StartFailure::Output:
        return "cannot write " + job.output + ": " + reason;
    case StartFailure::Errors:
        return "cannot write " + job.errors + ": " + reason;
    case StartFailure::Limits:
        return "cannot hold it to its limits: " + reason;
    default:
        break;
    }
    return job.program + ": " + reason;
}

// Starts a job; its pid, or why it could not be started (`filesFailed`: its output or errors file).
Expected<pid_t> spawn(const ProcessJob& job, bool& filesFailed) {
    const Start start = startOf(job);
    std::array<int, 2> pipe{-1, -1};
    if (pipe2(pipe.data(), O_CLOEXEC) != 0) {
        return Failure::in(job.program, std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe[0]);
        becomeTheJob(job, start, pipe[1]);
    }
    const int forkError = errno;
    close(pipe[1]);
    if (pid < 0) {
        close(pipe[0]);
        return Failure::in(job.program, std::strerror(forkError));
    }
    // Nothing to read once the program runs: the pipe closed with the exec.
    StartFailure failure;
    ssize_t got = 0;
    while ((got = read(pipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(pipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        filesFailed = failure.step == StartFailure::Output || failure.step == StartFailure::Errors;
        return Failure(startProblem(job, failure));
    }
    return pid;
}

ProcessEnd endOf(int status, const Child& child) {
    ProcessEnd end;
    end.wallSeconds = std::chrono::duration<double>(Steady::now() - child.started).count();
    if (child.asked) {
        end.how = ProcessEnd::How::TimedOut;
    } else if (WIFEXITED(status)) {
        end.how = ProcessEnd::How::Exited;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.how = ProcessEnd::How::Signalled;
        end.code = WTERMSIG(status);
    }
    return end;
}

// Sends SIGTERM to the children past their limit and SIGKILL to those past their grace; the next time
// one of them needs looking at.
Steady::time_point enforceLimits(std::vector<Child>& running, std::chrono::milliseconds limit) {
    const auto now = Steady::now();
    auto next = now + std::chrono::seconds(1);
    for (Child& child : running) {
        const auto due = child.started + limit;
        if (!child.asked && now >= due) {
            kill(child.pid, SIGTERM);
            child.asked = true;
        }
        if (child.asked && now >= due + graceAfterTerm) {
            kill(child.pid, SIGKILL);
        }
        next = std::min(next, child.asked ? due + graceAfterTerm : due);
    }
    return std::max(next, now + std::chrono::milliseconds(1));
}

void stopAll(std::vector<Child>& running) {
    for (const Child& child : running) {
        kill(child.pid, SIGKILL);
    }
    for (const Child& child : running) {
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    running.clear();
}

} // namespace

bool SpawnPool::runAll(const std::vector<ProcessJob>& jobs, int parallel, std::chrono::milliseconds limit,
                       const std::function<void(std::size_t, const ProcessEnd&)>& done) {
    // SIGCHLD is blocked so that it waits in the mask for sigtimedwait; the termination signals already are.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&watched, signal);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &watched, &before);
    std::vector<Child> running;
    std::size_t next = 0;
    bool interrupted = false;
    while (!interrupted && (next < jobs.size() || !running.empty())) {
        while (next < jobs.size() && static_cast<int>(running.size()) < std::max(parallel, 1)) {
            const Steady::time_point started = Steady::now();
            bool filesFailed = false;
            if (auto spawned = spawn(jobs[next], filesFailed)) {
                running.push_back(Child{next, *spawned, started, false});
            } else {
                ProcessEnd end;
                end.problem = std::move(spawned).error().message();
                end.filesFailed = filesFailed;
                done(next, end);
            }
            ++next;
        }
        // Reap whoever ended.
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
                const Child ended = *it;
                it = running.erase(it);
                done(ended.job, endOf(status, ended));
            } else {
                ++it;
            }
        }
        if (running.empty() || (next < jobs.size() && static_cast<int>(running.size()) < parallel)) {
            continue;
        }
        const auto wakeAt = enforceLimits(running, limit);
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt - Steady::now());
        timespec timeout{};
        timeout.tv_sec = wait.count() / 1'000'000'000;
        timeout.tv_nsec = wait.count() % 1'000'000'000;
        const int signal = sigtimedwait(&watched, nullptr, &timeout);
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
            interrupted = true;
        }
    }
    stopAll(running);
    // A SIGCHLD still pending is taken, so that it is not left for whoever unblocks it.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const timespec now{0, 0};
    while (sigtimedwait(&child, nullptr, &now) == SIGCHLD) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !interrupted;
}

} // namespace pasteurizer::grade::posix
