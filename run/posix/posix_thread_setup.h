#pragma once

#include "run/thread_setup.h"

namespace pasteurizer::posix {

/// Threads on Linux: each gets an alternate signal stack of 64 KiB, allocated when it starts and given
/// back when it ends. A thread that asks for real time gets the lowest first-in-first-out priority:
/// above every normal thread, below whatever the system itself runs in real time. Where the system
/// refuses (no CAP_SYS_NICE, an RLIMIT_RTPRIO of 0) it keeps its normal priority and wakes to the
/// nanosecond instead of 50 µs late (a timer slack of 1 ns).
class PosixThreadSetup final : public ThreadSetup {
public:
    bool enter(bool realTime) override;
    void leave() override;
};

} // namespace pasteurizer::posix
