#pragma once

#include "plant/port_driver.h"
#include "run/run_observer.h"
#include "window/indicators.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer {

class RunPlan;

/// The latest of a value that one thread writes and one other thread reads, each at its own pace, with
/// no lock: three copies, one the writer's, one the reader's and one between them that the two swap.
/// The reader always sees a whole value, the latest published when it took it; the writer never waits.
template <typename T> class TripleBuffer {
public:
    /// The writer's copy: fill it, then publish().
    [[nodiscard]] T& back() { return m_slots[m_back]; }
    /// Hands the writer's copy to the reader; the writer gets the spare one back, as it was.
    void publish() { m_back = m_middle.exchange(m_back | fresh, std::memory_order_acq_rel) & indexMask; }

    /// Takes the latest published copy when there is a newer one than the reader's. True when it took one.
    bool take() {
        if ((m_middle.load(std::memory_order_relaxed) & fresh) == 0) {
            return false;
        }
        m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & indexMask;
        return true;
    }
    /// The reader's copy, as the last take() left it.
    [[nodiscard]] const T& front() const { return m_slots[m_front]; }

    /// Every copy, for setting them up before either thread starts.
    [[nodiscard]] std::array<T, 3>& copies() { return m_slots; }

private:
    static constexpr std::uint8_t indexMask = 3;
    static constexpr std::uint8_t fresh = 4; // the copy between them is newer than the reader's

    std::array<T, 3> m_slots{};
    std::uint8_t m_back = 0;               // the writer's thread only
    std::atomic<std::uint8_t> m_middle{1}; // swapped by both
    std::uint8_t m_front = 2;              // the reader's thread only
};

/// A queue of fixed size from one writing thread to one reading thread, with no lock and no allocation.
/// A push onto a full ring is dropped and counted: the writer never waits for a slow reader.
template <typename T, std::size_t Capacity> class EventRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

public:
    /// Appends `item`; false (and counted as dropped) when the ring is full. The writer's thread.
    bool push(const T& item) {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == Capacity) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        m_items[head & (Capacity - 1)] = item;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }
    /// Takes the oldest item into `item`; false when there is none. The reader's thread.
    bool pop(T& item) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) {
            return false;
        }
        item = m_items[tail & (Capacity - 1)];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    /// How many pushes found the ring full, so far. Any thread.
    [[nodiscard]] std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    std::array<T, Capacity> m_items{};
    std::atomic<std::size_t> m_head{0}; // pushed so far
    std::atomic<std::size_t> m_tail{0}; // popped so far
    std::atomic<std::uint64_t> m_dropped{0};
};

/// One element as the logic last wrote it. Each field has a version, 0 until it is first written, which
/// changes with every write: a reader applies only what changed since it last looked.
struct IndicatorState {
    std::string text;
    Colour back{};
    Colour fill{};
    std::uint32_t textVersion = 0;
    std::uint32_t backVersion = 0;
    std::uint32_t fillVersion = 0;
};

/// The run as it stood at the end of a tick: what a display shows of it.
struct RunSnapshot {
    std::array<IndicatorState, indicatorCount> indicators{};
    RunTime time{};          // the run's clock at the last tick
    std::uint32_t scans = 0; // scan ticks run so far
    bool paused = false;
    bool ended = false;
    bool planFinished = false;   // the plan (--until) has come to its end: see RunPlan::finished()
    bool planCapped = false;     // the plan was ended at --max-run: see RunPlan::capped()
    int errorNumber = 0;         // the error that ended the run; 0 for none
    std::string errorMessage;    // its message
    std::string connection;      // what the port is connected to, as its driver said it last
    std::uint64_t published = 0; // snapshots published before this one and this one
};

/// Something that happened on the run, in the order it happened.
struct RunEvent {
    enum class Kind : std::uint8_t { Started, Pressed, Paused, Resumed, Error, Ended };
    Kind kind = Kind::Started;
    RunTime time{};
    Button button{}; // Pressed only
    int number = 0;  // Error only; its message is the snapshot's
};

/// A part of what the feed carries that something beside the run keeps (the checks, the fault layer,
/// the virtual bench): the feed has each part publish on the run's thread just before each snapshot, so
/// that a reader that takes the snapshot finds every part at least as new.
class FeedPart {
public:
    virtual ~FeedPart() = default;
    /// Hands the reader what changed since the last time. The run's thread.
    virtual void publish() = 0;
};

/// A part that hands its reader the latest `View`: the run's thread refreshes its own copy when it
/// changed and copies it into one spare of a triple buffer, only then, so that a view that does not
/// change costs a comparison per publish. A `View` whose copies are given room before the run starts
/// (prepare()) is copied without allocating.
template <typename View> class FeedPartOf : public FeedPart {
public:
    void publish() final {
        if (refresh(m_now)) {
            ++m_version;
        }
        if (m_published == m_version) {
            return; // nothing new since the last one handed on
        }
        Versioned& back = m_views.back();
        copy(m_now, back.view);
        back.version = m_version;
        m_views.publish();
        m_published = m_version;
    }

    // The reader: one thread, the same one every time.
    /// Takes the latest view; false when nothing changed since the last take.
    bool take() { return m_views.take(); }
    /// The view as the last take() left it; as prepare() made it before the first.
    [[nodiscard]] const View& view() const { return m_views.front().view; }
    /// Counts the changes of the view as the last take() left it: 0 before the first.
    [[nodiscard]] std::uint64_t version() const { return m_views.front().version; }

protected:
    FeedPartOf() = default;
    /// Brings `now` up to what it follows; true when anything changed. The run's thread.
    virtual bool refresh(View& now) = 0;
    /// Copies a changed view into a spare copy. The run's thread.
    virtual void copy(const View& from, View& to) { to = from; }
    /// Sets up every copy (room for the texts, the size of a list) before the run starts.
    template <typename Setup> void prepare(Setup setup) {
        setup(m_now);
        for (Versioned& slot : m_views.copies()) {
            setup(slot.view);
        }
    }

private:
    struct Versioned {
        View view{};
        std::uint64_t version = 0;
    };
    View m_now{};
    std::uint64_t m_version = 0;   // changes of m_now so far
    std::uint64_t m_published = 0; // the version last handed on
    TripleBuffer<Versioned> m_views;
};

/// What the run's thread tells every front end: once per tick, a snapshot of the run (the indicators as
/// the logic last wrote them, the clock, pause and error), and the events of the run in order. The run's
/// thread never waits for a reader and allocates nothing per tick (a text longer than any before it
/// grows its string once); one reader thread takes the latest snapshot and the events at its own pace
/// and hands them to the front ends on it.
///
/// A write outside a tick (the start-up, an operator's press) is published at once; an event that carries
/// state of the snapshot (an error's message) is appended after the snapshot that holds it.
///
/// The feed is a display and an observer of the run: add it to the run before it loads.
class RunFeed final : public Indicators, public RunObserver {
public:
    /// The most events that wait for the reader; more are dropped and counted.
    static constexpr std::size_t eventCapacity = 256;

    RunFeed();

    /// Asks `driver` (which must outlive the feed) what the port is connected to, at the start and every
    /// `connectionTicks` scan ticks after it. The run's thread, or before it starts.
    void watchConnection(const PortDriver& driver) { m_driver = &driver; }
    static constexpr std::uint32_t connectionTicks = 50;
    /// Tells in every snapshot whether `plan` (which must outlive the feed) has come to its end. The
    /// plan follows the run before the feed does, so that a snapshot holds its decision on that tick.
    void watchPlan(const RunPlan& plan) { m_plan = &plan; }
    /// Publishes `part` (which must outlive the feed) with every snapshot, before it. Before the run's
    /// thread starts.
    void addPart(FeedPart& part) { m_parts.push_back(&part); }

    // The writer: the run's thread.
    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;
    void started() override;
    void tickBegins(Timer timer, RunTime time, std::uint32_t scan) override;
    void tickEnds(Timer timer) override;
    void pressed(Button button, RunTime time) override;
    void pausedChanged(bool paused, RunTime time) override;
    void errorRaised(int number, std::string_view message) override;
    void ended(RunTime time) override;
    /// Publishes the run as it stands now. The observer calls do it at the end of each tick.
    void publish();

    // The reader: one thread, the same one every time.
    /// Takes the latest published snapshot; false when nothing was published since the last take.
    bool take() { return m_snapshots.take(); }
    /// The snapshot as the last take() left it; empty (every version 0) before the first.
    [[nodiscard]] const RunSnapshot& snapshot() const { return m_snapshots.front(); }
    /// Takes the oldest event that waits; false when none does.
    bool nextEvent(RunEvent& event) { return m_events.pop(event); }
    /// Events dropped so far because the reader fell behind. Any thread.
    [[nodiscard]] std::uint64_t droppedEvents() const { return m_events.dropped(); }

private:
    void append(const RunEvent& event) { m_events.push(event); }
    void written(); // after a write: published at once unless a tick is in progress
    void askConnection();

    RunSnapshot m_now; // the writer's view, copied into the snapshot it publishes
    std::uint32_t m_writes = 0;
    std::uint64_t m_published = 0;
    const PortDriver* m_driver = nullptr;
    const RunPlan* m_plan = nullptr;
    std::vector<FeedPart*> m_parts; // set up before the run's thread starts
    bool m_inTick = false;          // between tickBegins and its end: the tick's end publishes its writes
    TripleBuffer<RunSnapshot> m_snapshots;
    EventRing<RunEvent, eventCapacity> m_events;
};

/// Applies to a display what changed in each snapshot since the last one it was given: a write for every
/// field whose version moved, none for what stayed. The reader's thread.
class IndicatorFollower {
public:
    /// Follows for `display`, which must outlive the follower.
    explicit IndicatorFollower(Indicators& display)
        : m_display(display) {}

    void follow(const RunSnapshot& snapshot);

private:
    struct Applied {
        std::uint32_t text = 0;
        std::uint32_t back = 0;
        std::uint32_t fill = 0;
    };

    Indicators& m_display;
    std::array<Applied, indicatorCount> m_applied{};
};

} // namespace pasteurizer
