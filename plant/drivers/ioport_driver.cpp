/*
 * Reaches a parallel port's registers with x86 port instructions, once the kernel has granted
 * access through ioperm. The first successful start() obtains that grant and records it in
 * m_granted. Later starts skip the kernel and set only m_running, which decides whether read() and
 * write() are served. A successful start also arms the crash-time write in last_gasp, and stop()
 * disarms it. On other processors start() fails with advice.
 */
#include "plant/drivers/ioport_driver.h"

#include "plant/drivers/last_gasp.h"
#include "plant/drivers/raw_io_capability.h"
#include "plant/signal_map.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PASTEURIZER_HAS_IO_PORTS 1
#else
#define PASTEURIZER_HAS_IO_PORTS 0
#endif

namespace pasteurizer {
namespace {

const std::string otherChoices = "Where the kernel offers the ppdev device, --port ppdev needs no privilege. "
                                 "To run the simulator without a controller, try --port virtual.";

std::string programPath() {
    char path[PATH_MAX] = {};
    // readlink adds no terminating null, so the string is built from the returned length. If the
    // link cannot be read, a plain program name goes into the advice instead.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "pasteurizer-sim";
}

// EPERM has two causes, and only heldCapability tells them apart: without the capability the user
// can grant it, with it the kernel itself refuses.
std::string refusal(std::uint16_t base, int error, bool heldCapability) {
    const std::string head = "Direct access to the I/O ports at " + hexAddress(base) + " was refused";
    switch (error) {
    case EPERM:
        if (!heldCapability) {
            return head +
                   ": it needs the raw-I/O capability CAP_SYS_RAWIO, which this program does not "
                   "have.\nRun it as root, or give it the capability once: sudo setcap "
                   "cap_sys_rawio+ep " +
                   programPath() + "\n" + otherChoices;
        }
        return head +
               " although the program holds CAP_SYS_RAWIO: the kernel is locked down (Secure Boot) "
               "and gives no program raw port access.\n" +
               otherChoices;
    case ENOSYS:
        return head +
               ": this kernel gives no program raw port access (it was built without "
               "CONFIG_X86_IOPL_IOPERM), and CAP_SYS_RAWIO cannot change that.\n" +
               otherChoices;
    case EINVAL:
        return head + ": the ports at " + hexAddress(base) + " to " + hexAddress(base + 2U) +
               " are out of range.\nName the base address of the port's data register.\n" + otherChoices;
    default:
        return head + ": " + std::strerror(error) + ".\n" + otherChoices;
    }
}

} // namespace

std::string hexAddress(unsigned address) {
    // The longest text for a 32-bit value is "0xFFFFFFFF", ten characters and a null, which fits.
    char text[16] = {};
    std::snprintf(text, sizeof(text), "0x%X", address);
    return text;
}

IoPortDriver::IoPortDriver(std::uint16_t base)
    : m_base(base) {}

IoPortDriver::~IoPortDriver() {
#if PASTEURIZER_HAS_IO_PORTS
    // Only a grant this object obtained is withdrawn.
    if (m_granted) {
        // Switching access off needs no capability.
        ::ioperm(m_base, registerCount, 0);
    }
#endif
}

Expected<void> IoPortDriver::start() {
    // The grant outlives stop(), and the capability has been given up by now, so asking the kernel
    // again could be refused.
    if (m_granted) {
        m_running = true;
        last_gasp::armIoPort(m_base);
        return {};
    }
#if PASTEURIZER_HAS_IO_PORTS
    // Must be read before the capability is given up; afterwards the answer would be no, and a
    // refusal would advise granting what the program already had.
    const bool heldCapability = holdsRawIoCapability();
    const int result = ::ioperm(m_base, registerCount, 1);
    // Saved at once, because the capability calls below may overwrite errno.
    const int error = errno;
    // Granted or not, the capability is of no further use: raw port access outlives it.
    giveUpRawIoCapability();
    if (result != 0) {
        return Failure(refusal(m_base, error, heldCapability));
    }
    m_granted = true;
    m_running = true;
    last_gasp::armIoPort(m_base);
    return {};
#else
    return Failure("Direct I/O port access exists only on x86 PCs. Use --port ppdev, or try --port virtual.");
#endif
}

void IoPortDriver::stop() {
    // The armed state is shared by the whole program, so stopping a driver that is not running
    // must leave it alone.
    if (m_running) {
        last_gasp::disarm();
    }
    m_running = false;
}

bool IoPortDriver::read(std::uint16_t port, std::uint32_t& value) {
    if (!servesRead(m_running, port)) {
        return false;
    }
#if PASTEURIZER_HAS_IO_PORTS
    // The port argument serves only the check above; the address read is the real one, 0x379 for
    // the base 0x378.
    value = ::inb(static_cast<unsigned short>(m_base + 1U));
    return true;
#else
    (void)value;
    return false;
#endif
}

bool IoPortDriver::write(std::uint16_t port, std::uint32_t value) {
    if (!servesWrite(m_running, port)) {
        return false;
    }
#if PASTEURIZER_HAS_IO_PORTS
    ::outb(static_cast<unsigned char>(value & 0xFFU), m_base);
    return true;
#else
    (void)value;
    return false;
#endif
}

std::string IoPortDriver::connection() const {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "I/O port 0x%X", static_cast<unsigned>(m_base));
    return text.data();
}

} // namespace pasteurizer
