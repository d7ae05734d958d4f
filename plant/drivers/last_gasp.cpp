/*
 * Remembers in process-wide atomics which port is held, and by what means, so that perform() can
 * write 0 to it from a signal handler.
 */
#include "plant/drivers/last_gasp.h"

#include <atomic>
#include <sys/ioctl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PASTEURIZER_LAST_GASP_IO_PORTS 1
#else
#define PASTEURIZER_LAST_GASP_IO_PORTS 0
#endif

namespace pasteurizer::last_gasp {
namespace {

enum class Kind : int { None, Device, IoPort };

// Plain lock-free atomics: a signal handler may read them at any moment.
std::atomic<int> kind{static_cast<int>(Kind::None)};
std::atomic<int> deviceFd{-1};
std::atomic<unsigned long> request{0};
std::atomic<unsigned> ioBase{0};
// An atomic built on a lock could hang a handler that interrupts the lock's holder.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free);

} // namespace

void armDevice(int fd, unsigned long dataWriteRequest) noexcept {
    deviceFd.store(fd);
    request.store(dataWriteRequest);
    // Stored last: a signal that arrives earlier, while nothing is armed, still finds None and
    // does not use half-set details.
    kind.store(static_cast<int>(Kind::Device));
}

void armIoPort(std::uint16_t base) noexcept {
    ioBase.store(base);
    kind.store(static_cast<int>(Kind::IoPort));
}

void disarm() noexcept {
    // The old descriptor and base stay stored, but perform() does not read them while the kind is
    // None.
    kind.store(static_cast<int>(Kind::None));
}

void perform() noexcept {
    switch (static_cast<Kind>(kind.load())) {
    case Kind::Device: {
        unsigned char zero = 0;
        ::ioctl(deviceFd.load(), request.load(), &zero);
        break;
    }
    case Kind::IoPort:
#if PASTEURIZER_LAST_GASP_IO_PORTS
        ::outb(0, static_cast<unsigned short>(ioBase.load()));
#endif
        break;
    case Kind::None:
        break;
    }
}

} // namespace pasteurizer::last_gasp
