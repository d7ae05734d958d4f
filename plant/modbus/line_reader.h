#pragma once

#include "plant/modbus/monotonic_clock.h"
#include "run/expected.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace pasteurizer::modbus {

/// Reads a serial line on a thread of its own and stamps every chunk with the time it arrived, so that
/// the silences between frames are measured on the line, not when the event loop gets round to reading
/// (a scan tick, a repaint or a loaded machine can keep it busy for tens of milliseconds).
///
/// The thread hands the chunks over through a fixed ring, without a lock and without allocating, and
/// makes readyFd() readable; the event loop watches that descriptor and takes the chunks in order with
/// drain(). When the line goes away (a USB adapter pulled) the thread says why in gone() and ends.
class LineReader {
public:
    /// Bytes that came in together, and when.
    struct Chunk {
        std::chrono::steady_clock::time_point at;
        std::size_t size = 0;
        std::array<std::uint8_t, 256> bytes{};
    };

    /// Stamps chunks on `clock`, which is read from the reader's thread and must outlive the reader.
    explicit LineReader(const MonotonicClock& clock);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Starts reading `line` (a non-blocking descriptor the caller keeps open until stop()); the Failure
    /// says why when the thread or its descriptors cannot be made.
    [[nodiscard]] Expected<void> start(int line);
    /// Ends the thread; chunks not taken are dropped.
    void stop();

    /// Readable while chunks wait or the line is gone; -1 when stopped.
    [[nodiscard]] int readyFd() const { return m_ready; }

    /// Hands every waiting chunk to `take`, oldest first, until it returns false. Call only from the
    /// thread that watches readyFd().
    template <typename Take> void drain(Take&& take) {
        clearReady();
        for (std::size_t tail = m_tail.load(std::memory_order_relaxed);
             tail != m_head.load(std::memory_order_acquire); ++tail) {
            const bool more = take(static_cast<const Chunk&>(m_ring[tail % ringSize]));
            m_tail.store(tail + 1, std::memory_order_release);
            if (!more) {
                return;
            }
        }
    }

    /// Why the line is gone (a read error, a hang-up); empty while it is there. Chunks read before it
    /// went are still drained.
    [[nodiscard]] std::string gone() const;

private:
    static constexpr std::size_t ringSize = 64;

    void run(int line);
    void clearReady() const;
    void signalReady() const;
    void fail(const std::string& why);

    const MonotonicClock& m_clock;
    std::array<Chunk, ringSize> m_ring{};
    std::atomic<std::size_t> m_head{0}; // written by the reader's thread
    std::atomic<std::size_t> m_tail{0}; // written by the event loop's
    std::atomic<bool> m_gone{false};
    std::string m_goneWhy; // written once, before m_gone
    int m_ready = -1;      // eventfd: chunks wait, or the line is gone
    int m_stop = -1;       // eventfd: the thread is to end
    std::thread m_thread;
};

} // namespace pasteurizer::modbus
