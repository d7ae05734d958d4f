#include "grade/posix/spawn_pool.h"

#include "run/expected.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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

// Starts a job; its pid.
Expected<pid_t> spawn(const ProcessJob& job) {
    std::vector<char*> argv;
    argv.reserve(job.arguments.size() + 1);
    for (const std::string& argument : job.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str())); // posix_spawn's type; it does not write
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, job.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, job.program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        return Failure::in(job.program, std::strerror(error));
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
        // posix_spawn reports an exec failure as the child's exit status 127.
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
            if (auto spawned = spawn(jobs[next])) {
                running.push_back(Child{next, *spawned, started, false});
            } else {
                ProcessEnd end;
                end.problem = std::move(spawned).error().message();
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
