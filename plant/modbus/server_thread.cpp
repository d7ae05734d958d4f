/*
 * Runs a driver on a thread of its own: serve() starts loop(), which sleeps in ppoll() until a
 * descriptor has input, the driver's deadline comes or halt() writes to the eventfd. The
 * descriptor list has no lock, so it may change only on the loop's thread, from inside the
 * driver's calls, or while no thread runs. The driver must live until halt() has joined the
 * thread.
 */
#include "plant/modbus/server_thread.h"

#include "run/thread_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

// How long poll() may wait for the driver's next deadline; none: until a descriptor wakes it.
std::optional<timespec> waitUntil(const WatchedDriver& driver, const MonotonicClock& clock) {
    const auto deadline = driver.nextDeadline();
    if (!deadline) {
        return std::nullopt;
    }
    // A deadline already past counts as zero, since ppoll() rejects a negative time. With 1.25 s
    // left, the wait is 1 s and 250000000 ns.
    const std::chrono::nanoseconds left =
        std::max(std::chrono::steady_clock::duration::zero(), *deadline - clock.now());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    timespec wait{};
    wait.tv_sec = seconds.count();
    wait.tv_nsec = (left - seconds).count();
    return wait;
}

} // namespace

ServerThread::ServerThread(const MonotonicClock& clock)
    : m_clock(clock) {}

ServerThread::~ServerThread() {
    halt();
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

void ServerThread::watch(int fd) {
    m_fds.push_back(fd);
}

void ServerThread::unwatch(int fd) {
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
}

Expected<void> ServerThread::serve(WatchedDriver& driver) {
    // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
    // the program.
    halt();
    if (m_wake < 0) {
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) {
            return Failure(std::string("cannot make the Modbus server's thread: ") + std::strerror(errno));
        }
    }
    // The loop never reads the eventfd, so a halt leaves it readable; without this read the new
    // thread would end at its first ppoll().
    std::uint64_t pending = 0;
    static_cast<void>(!::read(m_wake, &pending, sizeof pending)); // a halt before this one is over
    try {
        m_thread = std::thread([this, &driver] { loop(driver); });
    } catch (const std::system_error& failure) {
        return Failure(std::string("cannot start the Modbus server's thread: ") + failure.what());
    }
    return {};
}

void ServerThread::halt() {
    if (!m_thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    static_cast<void>(!::write(m_wake, &one, sizeof one));
    m_thread.join();
}

void ServerThread::loop(WatchedDriver& driver) {
    const ThreadScope scope(false);
    std::vector<pollfd> polled;
    for (;;) {
        // Built anew on each pass, because the driver's calls may have changed m_fds; the eventfd
        // stays at index 0.
        polled.clear();
        polled.push_back({m_wake, POLLIN, 0});
        for (const int fd : m_fds) {
            polled.push_back({fd, POLLIN, 0});
        }
        const auto wait = waitUntil(driver, m_clock);
        const int ready = ::ppoll(polled.data(), polled.size(), wait ? &*wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            return; // cannot happen with valid descriptors; the driver's own checks still stop the run
        }
        if (polled[0].revents != 0) {
            return; // halt()
        }
        for (std::size_t i = 1; ready > 0 && i < polled.size(); ++i) {
            // A descriptor the driver closed while serving one before it is not served.
            if (polled[i].revents != 0 &&
                std::find(m_fds.begin(), m_fds.end(), polled[i].fd) != m_fds.end()) {
                driver.service(polled[i].fd);
            }
        }
        // Checked after every wake, so steady input cannot keep a due deadline waiting.
        if (const auto deadline = driver.nextDeadline(); deadline && *deadline <= m_clock.now()) {
            driver.serviceTimers();
        }
    }
}

} // namespace pasteurizer::modbus
