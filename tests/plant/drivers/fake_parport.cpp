// The fake ppdev device: see fake_parport.h.

#include "tests/plant/drivers/fake_parport.h"

#include "tests/support/errno_names.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

// Finds the definition behind this one in the library search order, normally the C library's. The
// functions here need it because a plain call to open or close would come back to the fakes below.
template <typename Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The claim belongs to one open descriptor, while status and data belong to the port that the
// descriptors share.
struct OpenDevice {
    bool claimed = false;
};

struct Port {
    // Paths that can be opened. A /dev/parport path that is not in here fails with ENOENT.
    std::set<std::string> nodes;
    int openError = 0;
    int claimError = 0;
    unsigned char status = 0x78;
    unsigned char data = 0;
    // Once set, a claim fails with ENXIO, status and data read as 0 and writes are lost, also on
    // descriptors opened before.
    bool unplugged = false;
    // Keyed by descriptor number; being in this map is how ioctl() and close() tell a fake device
    // from a real file.
    std::map<int, OpenDevice> open;
    std::string log;
    int logFile = -1;
};

using pasteurizer::testing::errnoFromEnvironment;
using pasteurizer::testing::errnoName;

// Runs when the port is created and again on each fake_parport_reset(). An unset
// FAKE_PARPORT_DEVICES means /dev/parport0, while an empty one means no device at all.
void resetFromEnvironment(Port& port) {
    port.nodes.clear();
    const char* devices = std::getenv("FAKE_PARPORT_DEVICES");
    std::stringstream list(devices != nullptr ? devices : "/dev/parport0");
    for (std::string node; std::getline(list, node, ':');) {
        if (!node.empty()) {
            port.nodes.insert(node);
        }
    }
    port.openError = errnoFromEnvironment("FAKE_PARPORT_OPEN_ERROR");
    port.claimError = errnoFromEnvironment("FAKE_PARPORT_CLAIM_ERROR");
    const char* status = std::getenv("FAKE_PARPORT_STATUS");
    // Base 0 lets the variable be written as 0x78 or 120.
    port.status = status != nullptr ? static_cast<unsigned char>(std::strtoul(status, nullptr, 0)) : 0x78;
    // The log file is opened once and kept over resets. It has to go through next(): while the
    // port is being created, this file's own open() could call thePort() again before its static
    // is ready.
    if (const char* logPath = std::getenv("FAKE_PARPORT_LOG"); logPath != nullptr && port.logFile < 0) {
        port.logFile = next<OpenFn>("open")(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
}

// The port is created on first use, so a call to open() from another static constructor already
// finds it set up.
Port& thePort() {
    static Port* port = [] {
        auto* created = new Port; // lives until the process ends: close() may come during exit
        resetFromEnvironment(*created);
        return created;
    }();
    return *port;
}

// Each line goes to the log in memory and, if there is one, to the log file.
void note(const std::string& line) {
    Port& port = thePort();
    port.log += line + "\n";
    if (port.logFile >= 0) {
        const std::string withEnd = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(port.logFile, withEnd.data(), withEnd.size());
    }
    // FAKE_PARPORT_SIGNAL_AT: the program gets SIGTERM right as the port sees this request, the first time.
    // Sent to the process, as a signal from outside comes, not to the thread that made the request (as
    // raise() would): the port is reached from the program's scan thread.
    static bool raised = false;
    // The whole line must match, with numbers in decimal, such as "PPWDATA 16". The flag is not
    // cleared by fake_parport_reset(), so the signal comes once per process.
    if (const char* at = std::getenv("FAKE_PARPORT_SIGNAL_AT"); at != nullptr && !raised && line == at) {
        raised = true;
        ::kill(::getpid(), SIGTERM);
    }
}

bool isDeviceNode(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/parport", 12) == 0;
}

// Each path under /dev/parport is taken, listed or not, so that a test does not reach a real port
// of the machine. Other paths are taken if they were added as nodes.
bool handledHere(const char* path) {
    return isDeviceNode(path) || thePort().nodes.count(path) > 0;
}

int openDevice(const char* path) {
    Port& port = thePort();
    note(std::string("open ") + path);
    int error = port.openError;
    // The error set by the test wins over ENOENT, even for a path that does not exist.
    if (error == 0 && port.nodes.count(path) == 0) {
        error = ENOENT;
    }
    if (error != 0) {
        note("open -> " + errnoName(error));
        // errno is set after the note, because writing the log file may change it.
        errno = error;
        return -1;
    }
    // A real descriptor keeps the number from being handed out twice.
    const int fd = next<OpenFn>("open")("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        // A new descriptor starts unclaimed, even if its number was used before.
        port.open[fd] = {};
    }
    return fd;
}

// Logs the refusal and fails as a system call does. errno comes last here too, since note() may
// overwrite it.
int refuse(const std::string& request, int error) {
    note(request + " -> " + errnoName(error));
    errno = error;
    return -1;
}

// The requests the kernel takes before a claim; none for the others.
std::optional<int> requestBeforeClaim(OpenDevice& device, unsigned long request, void* argument) {
    Port& port = thePort();
    switch (request) {
    case PPCLAIM:
        // A second claim on the same descriptor is refused before the error set by the test is
        // looked at, and that one comes before the unplugged state.
        if (device.claimed) {
            return refuse("PPCLAIM", EINVAL);
        }
        if (port.claimError != 0) {
            return refuse("PPCLAIM", port.claimError);
        }
        if (port.unplugged) {
            return refuse("PPCLAIM", ENXIO);
        }
        device.claimed = true;
        note("PPCLAIM");
        return 0;
    case PPGETMODES:
        if (port.unplugged) {
            return refuse("PPGETMODES", ENODEV);
        }
        *static_cast<unsigned int*>(argument) = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
        note("PPGETMODES");
        return 0;
    case PPEXCL:
    case PPSETMODE:
    case PPGETMODE:
    case PPSETPHASE:
    case PPGETPHASE:
    case PPSETFLAGS:
    case PPGETFLAGS:
        // These requests succeed without touching the argument or needing a claim.
        note("mode or flag request");
        return 0;
    default:
        // An empty result means the request is not one of these; 0 and -1 are both answers, so
        // neither could say that.
        return std::nullopt;
    }
}

// Gives refused requests a readable name in the log; an unknown one appears as its decimal number.
std::string requestName(unsigned long request) {
    switch (request) {
    case PPRSTATUS:
        return "PPRSTATUS";
    case PPWDATA:
        return "PPWDATA";
    case PPRDATA:
        return "PPRDATA";
    case PPDATADIR:
        return "PPDATADIR";
    case PPRELEASE:
        return "PPRELEASE";
    default:
        return "request " + std::to_string(request);
    }
}

// The requests of a claimed port. A port that went away answers through dead operations: reads give 0,
// writes are lost.
int requestOnClaim(OpenDevice& device, unsigned long request, void* argument) {
    Port& port = thePort();
    switch (request) {
    case PPRSTATUS: {
        // FAKE_PARPORT_UNPLUG_AFTER: the adapter is pulled after this many status reads.
        static long reads = 0;
        // Reads are counted while the variable is set, over all descriptors and resets. With a
        // value of 2, the first two reads give the normal status and the third gives 0.
        if (const char* after = std::getenv("FAKE_PARPORT_UNPLUG_AFTER");
            after != nullptr && ++reads > std::strtol(after, nullptr, 10)) {
            port.unplugged = true;
        }
        const unsigned char status = port.unplugged ? 0 : port.status;
        *static_cast<unsigned char*>(argument) = status;
        note("PPRSTATUS " + std::to_string(status));
        return 0;
    }
    case PPWDATA: {
        const unsigned char data = *static_cast<unsigned char*>(argument);
        // A write after the unplugging leaves the stored byte alone but is still logged and still
        // succeeds.
        if (!port.unplugged) {
            port.data = data;
        }
        note("PPWDATA " + std::to_string(data));
        return 0;
    }
    case PPRDATA:
        *static_cast<unsigned char*>(argument) = port.unplugged ? 0 : port.data;
        note("PPRDATA");
        return 0;
    case PPDATADIR:
        note("PPDATADIR " + std::to_string(*static_cast<int*>(argument)));
        return 0;
    case PPRELEASE:
        // The descriptor stays open and can claim the port again.
        device.claimed = false;
        note("PPRELEASE");
        return 0;
    default:
        return refuse(requestName(request), EINVAL);
    }
}

// Requests that need no claim are answered first; any other is refused with EINVAL until PPCLAIM
// has succeeded on this descriptor.
int deviceRequest(OpenDevice& device, unsigned long request, void* argument) {
    if (const auto answer = requestBeforeClaim(device, request, argument)) {
        return *answer;
    }
    if (!device.claimed) {
        return refuse(requestName(request), EINVAL);
    }
    return requestOnClaim(device, request, argument);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode is passed just with flags that can create a file; reading an argument that was not
    // passed is undefined.
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (handledHere(path)) {
        return openDevice(path);
    }
    return next<OpenFn>("open")(path, flags, mode);
}

// Programs built for 64-bit file offsets call this name instead of open(), so it needs the same
// detour.
int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (handledHere(path)) {
        return openDevice(path);
    }
    return next<OpenFn>("open64")(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    // The directory plays no part for a fake device, which is recognised by its path alone.
    if (handledHere(path)) {
        return openDevice(path);
    }
    return next<OpenAtFn>("openat")(directory, path, flags, mode);
}

// A descriptor that openDevice() did not hand out goes on to the real ioctl() with its argument
// unchanged.
int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    Port& port = thePort();
    if (auto found = port.open.find(fd); found != port.open.end()) {
        return deviceRequest(found->second, request, argument);
    }
    return next<IoctlFn>("ioctl")(fd, request, argument);
}

int close(int fd) {
    Port& port = thePort();
    // The entry is removed before the real close: afterwards another thread could be given the
    // same number for a new device, and that entry would be the one erased.
    if (auto found = port.open.find(fd); found != port.open.end()) {
        // Closing a claimed device releases the port, as the kernel does.
        port.open.erase(found);
        note("close");
    }
    return next<CloseFn>("close")(fd);
}

// Descriptors that are still open stay in the map with their claims, and the log file keeps its
// earlier lines.
void fake_parport_reset(void) {
    Port& port = thePort();
    resetFromEnvironment(port);
    port.unplugged = false;
    port.data = 0;
    port.log.clear();
}

// The path need not start with /dev/parport. After an unplugging this brings back the node but not
// the port; that takes a reset.
void fake_parport_add_device(const char* path) {
    thePort().nodes.insert(path);
}

// This stops new opens; descriptors that are already open go on working.
void fake_parport_remove_all_devices(void) {
    thePort().nodes.clear();
}

// Takes an errno value; 0 lets opens succeed again.
void fake_parport_fail_open(int error) {
    thePort().openError = error;
}

void fake_parport_fail_claim(int error) {
    thePort().claimError = error;
}

void fake_parport_set_status(unsigned char status) {
    thePort().status = status;
}

unsigned char fake_parport_data(void) {
    return thePort().data;
}

// Descriptors stay open and get the answers of a dead port, while opening /dev/parport0 again
// fails with ENOENT.
void fake_parport_unplug(void) {
    Port& port = thePort();
    port.unplugged = true;
    port.nodes.clear();
    note("unplugged");
}

// The pointer is into the live log, so it holds until the next logged request or reset; copy the
// text to keep it.
const char* fake_parport_log(void) {
    return thePort().log.c_str();
}

// Counts open descriptors, claimed or not, so 0 shows that the driver closed all it opened.
int fake_parport_open_count(void) {
    return static_cast<int>(thePort().open.size());
}

} // extern "C"
