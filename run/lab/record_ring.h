#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pasteurizer::lab {

/// What wakes a consumer asleep on an empty ring. Rung on the producer's thread, so it must neither wait,
/// lock nor allocate (the lab's publisher writes to an eventfd).
class Doorbell {
public:
    virtual ~Doorbell() = default;
    virtual void ring() = 0;
};

/// A bounded queue of records from one producer thread to one consumer thread, without a lock: push()
/// never waits and never allocates (a full ring drops the record and counts it), pop() takes the oldest.
/// Every slot is made up front.
///
/// A consumer may sleep until the next record: it says so with sleepy() and, when that lets it, sleeps
/// until its doorbell rings; the producer rings it (once) after a push, and only while it sleeps.
template <typename Record> class RecordRing {
public:
    /// A ring of `capacity` records, at least 2.
    explicit RecordRing(std::size_t capacity)
        : m_slots(capacity < 2 ? 2 : capacity) {}

    /// The producer's: copies `record` in; false, counted in dropped(), when the ring is full. Wakes a
    /// consumer that sleeps either way.
    bool push(const Record& record) {
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        const bool room = head - m_tail.load(std::memory_order_acquire) < m_slots.size();
        if (room) {
            m_slots[head % m_slots.size()] = record;
            m_head.store(head + 1, std::memory_order_release);
        } else {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        nudge();
        return room;
    }

    /// The producer's: wakes the consumer if it sleeps (after something else it reads changed).
    void nudge() {
        // Against sleepy(): either the consumer sees the new head, or this sees it asleep.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_asleep.load(std::memory_order_relaxed) && m_asleep.exchange(false, std::memory_order_acq_rel) &&
            m_bell != nullptr) {
            m_bell->ring();
        }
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

    /// The consumer's, before it first sleeps: what wakes it. `bell` must outlive the ring's use.
    void wakeWith(Doorbell& bell) { m_bell = &bell; }
    /// The consumer's: marks it asleep and returns true when the ring is empty, so that the next push
    /// rings; returns false, awake, when a record waits. After sleeping, call awake().
    bool sleepy() {
        m_asleep.store(true, std::memory_order_release); // the bell set before it, for the producer
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_head.load(std::memory_order_relaxed) != m_tail.load(std::memory_order_relaxed)) {
            awake();
            return false;
        }
        return true;
    }
    /// The consumer's: no longer asleep.
    void awake() { m_asleep.store(false, std::memory_order_relaxed); }

    /// Records dropped because the ring was full.
    [[nodiscard]] std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    [[nodiscard]] std::size_t capacity() const { return m_slots.size(); }

private:
    std::vector<Record> m_slots;
    std::atomic<std::uint64_t> m_head{0}; // records pushed, written by the producer only
    std::atomic<std::uint64_t> m_tail{0}; // records popped, written by the consumer only
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<bool> m_asleep{false}; // the consumer sleeps until rung
    Doorbell* m_bell = nullptr;        // set before the consumer first sleeps
};

} // namespace pasteurizer::lab
