#pragma once

#include "grade/process_pool.h"

namespace pasteurizer::grade::posix {

/// Runs the jobs as child processes (fork and execve, no shell), each with the default signal mask and
/// dispositions, its output and errors into its files, held to its limits with setrlimit and
/// PR_SET_NO_NEW_PRIVS; besides, every child writes no core file and is killed when the pool's process
/// dies, so that a grader ended by SIGKILL leaves no run behind. It waits for its children and for the
/// termination signals (SIGINT, SIGTERM, SIGHUP, which the caller keeps blocked) with sigtimedwait: a
/// termination signal stops every child and ends the pool.
class SpawnPool final : public ProcessPool {
public:
    bool runAll(const std::vector<ProcessJob>& jobs, int parallel, std::chrono::milliseconds limit,
                const std::function<void(std::size_t, const ProcessEnd&)>& done) override;
};

} // namespace pasteurizer::grade::posix
