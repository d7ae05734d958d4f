#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pasteurizer::lab {

/// A bounded queue of records from one producer thread to one consumer thread, without a lock: push()
/// never waits and never allocates (a full ring drops the record and counts it), pop() takes the oldest.
/// Every slot is made up front.
template <typename Record> class RecordRing {
public:
    /// A ring of `capacity` records, at least 2.
    explicit RecordRing(std::size_t capacity)
        : m_slots(capacity < 2 ? 2 : capacity) {}

    /// The producer's: copies `record` in; false, counted in dropped(), when the ring is full.
    bool push(const Record& record) {
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) >= m_slots.size()) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        m_slots[head % m_slots.size()] = record;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    /// The consumer's: moves the oldest record into `record`; false when the ring is empty.
    bool pop(Record& record) {
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) {
            return false;
        }
        record = m_slots[tail % m_slots.size()];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    /// Records dropped because the ring was full.
    [[nodiscard]] std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    [[nodiscard]] std::size_t capacity() const { return m_slots.size(); }

private:
    std::vector<Record> m_slots;
    std::atomic<std::uint64_t> m_head{0}; // records pushed, written by the producer only
    std::atomic<std::uint64_t> m_tail{0}; // records popped, written by the consumer only
    std::atomic<std::uint64_t> m_dropped{0};
};

} // namespace pasteurizer::lab
