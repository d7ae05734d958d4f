#include "plant/modbus/line_reader.h"

#include "run/thread_setup.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

// While the event loop has not taken what waits, the reader looks again this often (the bytes wait in
// the system's buffer meanwhile).
constexpr int fullRingWaitMs = 1;

} // namespace

LineReader::LineReader(const MonotonicClock& clock)
    : m_clock(clock) {}

LineReader::~LineReader() {
    stop();
}

Expected<void> LineReader::start(int line) {
    stop();
    m_head.store(0);
    m_tail.store(0);
    m_gone.store(false);
    m_goneWhy.clear();
    m_ready = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_ready < 0 || m_stop < 0) {
        Failure failure(std::string("cannot make the serial line's reader: ") + std::strerror(errno));
        stop();
        return failure;
    }
    try {
        m_thread = std::thread([this, line] { run(line); });
    } catch (const std::system_error& failure) {
        Failure refused(std::string("cannot start the serial line's reader: ") + failure.what());
        stop();
        return refused;
    }
    return {};
}

void LineReader::stop() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        static_cast<void>(!::write(m_stop, &one, sizeof one));
        m_thread.join();
    }
    for (int* fd : {&m_ready, &m_stop}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

std::string LineReader::gone() const {
    return m_gone.load(std::memory_order_acquire) ? m_goneWhy : std::string{};
}

void LineReader::clearReady() const {
    std::uint64_t count = 0;
    static_cast<void>(!::read(m_ready, &count, sizeof count));
}

void LineReader::signalReady() const {
    const std::uint64_t one = 1;
    static_cast<void>(!::write(m_ready, &one, sizeof one));
}

void LineReader::fail(const std::string& why) {
    m_goneWhy = why;
    m_gone.store(true, std::memory_order_release);
    signalReady();
}

void LineReader::run(int line) {
    // Real time where the system grants it, so that a loaded machine delays the stamps as little as
    // possible; a normal thread otherwise.
    const ThreadScope scope(true);
    std::array<pollfd, 2> watched{{{line, POLLIN, 0}, {m_stop, POLLIN, 0}}};
    for (;;) {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const bool full = head - m_tail.load(std::memory_order_acquire) == ringSize;
        watched[0].fd = full ? -1 : line; // a full ring reads nothing until the loop has taken some
        watched[0].revents = watched[1].revents = 0;
        if (::poll(watched.data(), watched.size(), full ? fullRingWaitMs : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(std::strerror(errno));
            return;
        }
        if (watched[1].revents != 0) {
            return; // stop()
        }
        if (full || watched[0].revents == 0) {
            continue;
        }
        // Stamped as it is seen: the poll returned as the bytes came.
        Chunk& chunk = m_ring[head % ringSize];
        chunk.at = m_clock.now();
        const ssize_t got = ::read(line, chunk.bytes.data(), chunk.bytes.size());
        if (got > 0) {
            chunk.size = static_cast<std::size_t>(got);
            m_head.store(head + 1, std::memory_order_release);
            signalReady();
            continue;
        }
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            fail(std::strerror(errno));
            return;
        }
        if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue; // woken with nothing to read: look again
        }
        // Nothing to read on a line that has hung up (an adapter pulled).
        fail("the line hung up");
        return;
    }
}

} // namespace pasteurizer::modbus
