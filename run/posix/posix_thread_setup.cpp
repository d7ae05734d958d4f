/*
 * Equips the calling thread with its own signal stack and, on request, real-time scheduling. Both
 * methods work on the thread that calls them and share a thread-local buffer, so leave() must run
 * on the thread that ran enter().
 */
#include "run/posix/posix_thread_setup.h"

#include <cstddef>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

namespace pasteurizer::posix {
namespace {

constexpr std::size_t signalStackSize = std::size_t{64} * 1024;

// The thread's signal stack, while it is set.
thread_local std::unique_ptr<std::byte[]> signalStack; // NOLINT(*-avoid-c-arrays)

bool raisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        return true;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return false;
}

} // namespace

bool PosixThreadSetup::enter(bool realTime) {
    signalStack = std::make_unique<std::byte[]>(signalStackSize); // NOLINT(*-avoid-c-arrays)
    stack_t stack{};
    stack.ss_sp = signalStack.get();
    stack.ss_size = signalStackSize;
    // On failure the buffer goes at once, so a non-null one tells leave() there is a stack to
    // disable.
    if (::sigaltstack(&stack, nullptr) != 0) {
        signalStack.reset();
    }
    return realTime && raisePriority();
}

void PosixThreadSetup::leave() {
    if (signalStack) {
        stack_t none{};
        // Disabled before the buffer is freed, or a signal handler could run on freed memory.
        none.ss_flags = SS_DISABLE;
        ::sigaltstack(&none, nullptr);
        signalStack.reset();
    }
}

} // namespace pasteurizer::posix
