#include "plant/drivers/raw_io_capability.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pasteurizer {
namespace {

// The kernel's capability interface, called directly: three 32-bit words per set, two sets of words.
struct CapabilitySets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

constexpr unsigned rawIoWord = CAP_SYS_RAWIO / 32;
constexpr unsigned rawIoBit = 1U << (CAP_SYS_RAWIO % 32);

bool readSets(CapabilitySets& sets) {
    return ::syscall(SYS_capget, &sets.header, sets.data) == 0;
}

} // namespace

bool holdsRawIoCapability() {
    CapabilitySets sets;
    return readSets(sets) && (sets.data[rawIoWord].effective & rawIoBit) != 0;
}

bool giveUpRawIoCapability() {
    // The ambient set first: the kernel keeps it a subset of permitted and inheritable.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_RAWIO, 0, 0);
    CapabilitySets sets;
    if (!readSets(sets)) {
        return false;
    }
    sets.data[rawIoWord].effective &= ~rawIoBit;
    sets.data[rawIoWord].permitted &= ~rawIoBit;
    sets.data[rawIoWord].inheritable &= ~rawIoBit;
    if (::syscall(SYS_capset, &sets.header, sets.data) != 0) {
        return false;
    }
    CapabilitySets after;
    return readSets(after) && ((after.data[rawIoWord].effective | after.data[rawIoWord].permitted |
                                after.data[rawIoWord].inheritable) &
                               rawIoBit) == 0;
}

} // namespace pasteurizer
