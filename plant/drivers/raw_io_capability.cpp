/*
 * Queries and drops CAP_SYS_RAWIO for the calling thread through libcap. Both functions work on a
 * copy of the thread's capability sets, and a change counts only once cap_set_proc hands the copy
 * back.
 */
#include "plant/drivers/raw_io_capability.h"

#include <memory>
#include <sys/capability.h>

namespace pasteurizer {
namespace {

// The calling thread's capability sets, freed when done.
using Capabilities = std::unique_ptr<std::remove_pointer_t<cap_t>, decltype([](cap_t c) { cap_free(c); })>;

// A query that fails counts as not held.
bool holdsIn(cap_t caps, cap_flag_t set) {
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps, CAP_SYS_RAWIO, set, &value) == 0 && value == CAP_SET;
}

} // namespace

bool holdsRawIoCapability() {
    const Capabilities caps(cap_get_proc());
    return caps && holdsIn(caps.get(), CAP_EFFECTIVE);
}

bool giveUpRawIoCapability() {
    // The ambient set first: the kernel keeps it a subset of permitted and inheritable.
    cap_set_ambient(CAP_SYS_RAWIO, CAP_CLEAR);
    const Capabilities caps(cap_get_proc());
    if (!caps) {
        return false;
    }
    cap_value_t rawIo[] = {CAP_SYS_RAWIO};
    for (cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
        if (cap_set_flag(caps.get(), set, 1, rawIo, CAP_CLEAR) != 0) {
            return false;
        }
    }
    if (cap_set_proc(caps.get()) != 0) {
        return false;
    }
    // The sets are read afresh, so the result reports what the kernel now holds. An ambient query
    // that fails returns -1 and counts as gone.
    const Capabilities after(cap_get_proc());
    return after && !holdsIn(after.get(), CAP_EFFECTIVE) && !holdsIn(after.get(), CAP_PERMITTED) &&
           !holdsIn(after.get(), CAP_INHERITABLE) && cap_get_ambient(CAP_SYS_RAWIO) != 1;
}

} // namespace pasteurizer
