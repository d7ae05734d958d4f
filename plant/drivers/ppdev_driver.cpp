#include "plant/drivers/ppdev_driver.h"

#include "plant/drivers/last_gasp.h"
#include "plant/signal_map.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace pasteurizer {
namespace {

const std::string tryVirtual = "To run the simulator without a controller, try --port virtual.";

std::string noPortThere(const std::string& device, const std::string& what) {
    return "Cannot use the parallel port " + device + ": " + what +
           ".\nIs the ppdev module loaded (sudo modprobe ppdev), and is there a parallel port "
           "(ls /dev/parport*)?\n" +
           tryVirtual;
}

std::string openFailure(const std::string& device, int error) {
    switch (error) {
    case ENOENT:
        return noPortThere(device, "there is no such device");
    case ENODEV:
    case ENXIO:
        return noPortThere(device, "no port is there (" + std::string(std::strerror(error)) + ")");
    case EACCES:
    case EPERM:
        return "Cannot open the parallel port " + device +
               ": permission denied.\nJoin the group lp that owns the device (sudo adduser $USER lp), then "
               "log out and in again.\n" +
               tryVirtual;
    default:
        return "Cannot open the parallel port " + device + ": " + std::strerror(error) + ".\n" + tryVirtual;
    }
}

std::string claimFailure(const std::string& device, int error) {
    switch (error) {
    case ENXIO:
    case ENODEV:
        return noPortThere(device, "no port is there (" + std::string(std::strerror(error)) + ")");
    case ENOTTY:
        return "Cannot use " + device + ": it is not a parallel port device (" + std::strerror(error) +
               ").\nName the ppdev device of the port, such as /dev/parport0.\n" + tryVirtual;
    default:
        return "Cannot claim the parallel port " + device + ": " + std::strerror(error) +
               ".\nAnother program may be holding the port; close it and start again.\n" + tryVirtual;
    }
}

} // namespace

PpdevDriver::PpdevDriver(std::string device)
    : m_device(std::move(device)) {}

PpdevDriver::~PpdevDriver() {
    stop();
}

Expected<void> PpdevDriver::start() {
    if (m_fd >= 0) {
        return {};
    }
    const int fd = ::open(m_device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return Failure(openFailure(m_device, errno));
    }
    // The claim comes before any other request: the kernel refuses register access to an unclaimed port.
    if (::ioctl(fd, PPCLAIM) != 0) {
        Failure failure(claimFailure(m_device, errno));
        ::close(fd);
        return failure;
    }
    // A bidirectional port may have been left reading; the data lines must drive the controller's inputs.
    int forward = 0;
    if (::ioctl(fd, PPDATADIR, &forward) != 0) {
        Failure failure(claimFailure(m_device, errno));
        ::ioctl(fd, PPRELEASE);
        ::close(fd);
        return failure;
    }
    m_fd = fd;
    last_gasp::armDevice(m_fd, PPWDATA);
    return {};
}

void PpdevDriver::stop() {
    if (m_fd < 0) {
        return;
    }
    last_gasp::disarm();
    ::ioctl(m_fd, PPRELEASE);
    ::close(m_fd);
    m_fd = -1;
}

// When a port goes away (an adapter unplugged, its driver unloaded) the kernel keeps answering register
// requests on the open device, with status 0 and writes dropped. Asking for the port's modes finds it gone,
// so each access checks that the port is still there before it counts as done.
bool PpdevDriver::portStillThere() const {
    unsigned int modes = 0;
    return ::ioctl(m_fd, PPGETMODES, &modes) == 0;
}

bool PpdevDriver::read(std::uint16_t port, std::uint32_t& value) {
    if (!servesRead(m_fd >= 0, port)) {
        return false;
    }
    unsigned char status = 0;
    if (::ioctl(m_fd, PPRSTATUS, &status) != 0 || !portStillThere()) {
        return false;
    }
    value = status;
    return true;
}

bool PpdevDriver::write(std::uint16_t port, std::uint32_t value) {
    if (!servesWrite(m_fd >= 0, port)) {
        return false;
    }
    auto data = static_cast<unsigned char>(value & 0xFFU);
    return ::ioctl(m_fd, PPWDATA, &data) == 0 && portStillThere();
}

} // namespace pasteurizer
