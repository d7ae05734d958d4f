#include "run/command_queue.h"

#include "run/wakeup.h"

#include <thread>
#include <utility>

namespace pasteurizer {

static_assert((CommandQueue::capacity & (CommandQueue::capacity - 1)) == 0, "the capacity is a power of two");

CommandQueue::CommandQueue()
    : m_cells(std::make_unique<Cell[]>(capacity)) { // NOLINT(cppcoreguidelines-avoid-c-arrays)
    for (std::size_t n = 0; n < capacity; ++n) {
        m_cells[n].sequence.store(n, std::memory_order_relaxed);
    }
}

void CommandQueue::post(Command command) {
    std::size_t number = m_claimed.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
        cell = &m_cells[number & (capacity - 1)];
        const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
        if (sequence == number) {
            if (m_claimed.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) {
                break; // the cell is this poster's
            }
        } else if (sequence < number) {
            std::this_thread::yield(); // every cell taken: the runner has yet to free this one
            number = m_claimed.load(std::memory_order_relaxed);
        } else {
            number = m_claimed.load(std::memory_order_relaxed); // another poster took it first
        }
    }
    cell->command = std::move(command); // lets the command that had the cell go, on this thread
    cell->sequence.store(number + 1, std::memory_order_release);
    signal();
}

std::size_t CommandQueue::runPending() {
    // Only what was claimed before this call runs now: a command that posts another leaves it for the
    // next call, as does a poster still moving its command in.
    const std::size_t end = m_claimed.load(std::memory_order_acquire);
    std::size_t ran = 0;
    while (m_ran < end) {
        Cell& cell = m_cells[m_ran & (capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != m_ran + 1) {
            break;
        }
        cell.command();
        cell.sequence.store(m_ran + capacity, std::memory_order_release);
        ++m_ran;
        ++ran;
    }
    return ran;
}

bool CommandQueue::ready() const {
    const Cell& next = m_cells[m_ran & (capacity - 1)];
    return next.sequence.load(std::memory_order_acquire) == m_ran + 1 || closed();
}

void CommandQueue::waitUntil(Steady::time_point deadline) {
    for (;;) {
        // Read before looking: a post after this changes it, and the sleep then returns at once.
        const std::uint32_t seen = m_signals.load(std::memory_order_acquire);
        if (ready() || Steady::now() >= deadline) {
            return;
        }
        wakeup().sleep(m_signals, seen, deadline);
    }
}

void CommandQueue::wait() {
    waitUntil(Steady::time_point::max());
}

void CommandQueue::close() {
    m_closed.store(true, std::memory_order_release);
    signal();
}

void CommandQueue::signal() {
    m_signals.fetch_add(1, std::memory_order_acq_rel);
    wakeup().wake(m_signals);
}

RunCommands& immediateCommands() {
    static ImmediateCommands commands;
    return commands;
}

} // namespace pasteurizer
