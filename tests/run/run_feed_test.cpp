// The run's feed: the snapshot a reader takes at its own pace, the events in their order, and a display
// that follows it.

#include "run/run.h"
#include "run/run_feed.h"
#include "run/run_plan.h"
#include "tests/support/recording_bench.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// Writes generation `n` into every element: its text, back and fill colours all say n.
void writeGeneration(RunFeed& feed, std::uint32_t n) {
    for (int i = 0; i < indicatorCount; ++i) {
        const auto id = static_cast<Indicator>(i);
        feed.setText(id, std::to_string(n) + (i % 2 == 0 ? "" : std::string(80, '.'))); // some beyond room
        feed.setBackColor(id, Colour{n});
        feed.setFillColor(id, Colour{n});
    }
}

// The generation a snapshot holds when every element agrees on it; -1 when they do not.
long long generationOf(const RunSnapshot& snapshot) {
    const long long n = std::stoll(snapshot.indicators[0].text);
    for (const IndicatorState& state : snapshot.indicators) {
        if (std::stoll(state.text) != n || state.back.value != n || state.fill.value != n) {
            return -1;
        }
    }
    return n;
}

// A tick's writes, published together at its end.
void tick(RunFeed& feed, std::uint32_t n) {
    feed.tickBegins(Timer::Scan, n * scanPeriod, n);
    writeGeneration(feed, n);
    feed.tickEnds(Timer::Scan);
}

TEST(RunFeed, AReaderSlowerThanTheWriterTakesTheLatestTickWhole) {
    RunFeed feed;
    EXPECT_FALSE(feed.take()) << "nothing published yet";
    for (std::uint32_t n = 1; n <= 5; ++n) {
        tick(feed, n);
    }
    ASSERT_TRUE(feed.take());
    EXPECT_EQ(generationOf(feed.snapshot()), 5);
    EXPECT_EQ(feed.snapshot().scans, 5U);
    EXPECT_FALSE(feed.take()) << "nothing newer";
    EXPECT_EQ(generationOf(feed.snapshot()), 5) << "the reader's copy stays as it was";

    feed.tickBegins(Timer::Scan, 6 * scanPeriod, 6);
    writeGeneration(feed, 6);
    EXPECT_FALSE(feed.take()) << "a tick in progress is not published";
    feed.tickEnds(Timer::Scan);
    ASSERT_TRUE(feed.take());
    EXPECT_EQ(generationOf(feed.snapshot()), 6);
}

TEST(RunFeed, AFullEventRingDropsAndCountsWhatComesAfter) {
    RunFeed feed;
    const std::size_t pushed = RunFeed::eventCapacity + 5;
    for (std::size_t n = 0; n < pushed; ++n) {
        feed.pressed(Button::START, static_cast<long>(n) * scanPeriod);
    }
    EXPECT_EQ(feed.droppedEvents(), 5U);
    RunEvent event;
    std::size_t taken = 0;
    while (feed.nextEvent(event)) {
        EXPECT_EQ(event.kind, RunEvent::Kind::Pressed);
        EXPECT_EQ(event.time, static_cast<long>(taken) * scanPeriod) << "the oldest kept, in order";
        ++taken;
    }
    EXPECT_EQ(taken, RunFeed::eventCapacity);
    feed.pausedChanged(true, 1s);
    ASSERT_TRUE(feed.nextEvent(event)) << "room again once read";
    EXPECT_EQ(event.kind, RunEvent::Kind::Paused);
    EXPECT_EQ(feed.droppedEvents(), 5U);
}

TEST(RunFeed, AnErrorsMessageIsInTheSnapshotBeforeItsEventIsRead) {
    RunFeed feed;
    feed.tickBegins(Timer::Scan, 3s, 50);
    feed.errorRaised(6, "Overflow");
    RunEvent event;
    ASSERT_TRUE(feed.nextEvent(event));
    EXPECT_EQ(event.kind, RunEvent::Kind::Error);
    EXPECT_EQ(event.number, 6);
    ASSERT_TRUE(feed.take());
    EXPECT_EQ(feed.snapshot().errorNumber, 6);
    EXPECT_EQ(feed.snapshot().errorMessage, "Overflow");
}

// One thread ticks, another reads as fast as it can: every snapshot it takes is one whole tick, never
// older than the one before, and every event is either read, in order, or counted as dropped.
TEST(RunFeed, AReaderOnAnotherThreadSeesWholeTicksInOrder) {
    RunFeed feed;
    constexpr std::uint32_t ticks = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t n = 1; n <= ticks; ++n) {
            feed.pressed(Button::START, n * scanPeriod);
            tick(feed, n);
        }
        done = true;
    });
    long long last = 0;
    int torn = 0;
    int backwards = 0;
    std::size_t events = 0;
    RunTime lastEvent{};
    bool outOfOrder = false;
    for (;;) {
        const bool finished = done.load(); // read first: a take after it sees the last tick
        RunEvent event;
        while (feed.nextEvent(event)) {
            outOfOrder = outOfOrder || event.time <= lastEvent;
            lastEvent = event.time;
            ++events;
        }
        if (feed.take()) {
            const long long n = generationOf(feed.snapshot());
            torn += n < 0 ? 1 : 0;
            backwards += n >= 0 && n < last ? 1 : 0;
            last = std::max(last, n);
        }
        if (finished) {
            break;
        }
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(last, ticks) << "the last tick is the last snapshot";
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(events + feed.droppedEvents(), ticks);
}

// A run whose logic writes to a window directly and, through the feed, to a second one that follows it.
struct FedRun {
    Log direct;
    Log followed;
    FakePort port{direct};
    RecordingWindow window{direct};
    RecordingWindow far{followed};
    RecordingSound sound{direct};
    ManualClock clock;
    Run run{port, sound, clock};
    RunFeed feed;
    IndicatorFollower follower{far};

    FedRun() {
        run.addDisplay(window);
        run.addDisplay(feed);
        run.addObserver(feed);
    }
    void follow() {
        if (feed.take()) {
            follower.follow(feed.snapshot());
        }
    }
};

TEST(RunFeed, AWindowFollowingItShowsWhatTheLogicWroteLast) {
    FedRun f;
    ASSERT_EQ(f.run.load(), Run::LoadResult::Ready);
    f.run.press(Button::START);
    f.follow();
    EXPECT_EQ(f.far.text(Indicator::Text_D0), "1") << "a press outside a tick is published at once";
    RunEvent event;
    ASSERT_TRUE(f.feed.nextEvent(event));
    EXPECT_EQ(event.kind, RunEvent::Kind::Started);
    ASSERT_TRUE(f.feed.nextEvent(event));
    EXPECT_EQ(event.kind, RunEvent::Kind::Pressed);
    EXPECT_EQ(event.button, Button::START);

    const std::uint8_t road[] = {outputs::valve, outputs::heater, outputs::chiller, outputs::pump};
    RunTime t = 0ms;
    for (const std::uint8_t status : road) {
        f.port.status = status;
        for (int n = 0; n < 40; ++n) {
            t += scanPeriod;
            f.run.advanceTo(t);
            if (n % 7 == 0) { // now and then, as a busy event loop would
                f.follow();
            }
        }
    }
    f.follow();
    for (int i = 0; i < indicatorCount; ++i) {
        const auto id = static_cast<Indicator>(i);
        EXPECT_EQ(f.far.text(id), f.window.text(id)) << indicatorName(id);
        EXPECT_EQ(f.far.back(id), f.window.back(id)) << indicatorName(id);
        EXPECT_EQ(f.far.fill(id), f.window.fill(id)) << indicatorName(id);
    }
    EXPECT_EQ(f.feed.snapshot().time, t);

    const std::size_t writes = f.followed.size();
    f.run.advanceTo(t); // nothing falls due: nothing changes
    f.follow();
    f.feed.publish();
    f.follow();
    EXPECT_EQ(f.followed.size(), writes) << "only what changed is applied";
}

TEST(RunFeed, PauseAndTheEndAreInTheSnapshotAndTheEvents) {
    FedRun f;
    ASSERT_EQ(f.run.load(), Run::LoadResult::Ready);
    f.run.pause();
    ASSERT_TRUE(f.feed.take());
    EXPECT_TRUE(f.feed.snapshot().paused);
    f.run.resume();
    f.run.shutdown();
    ASSERT_TRUE(f.feed.take());
    EXPECT_FALSE(f.feed.snapshot().paused);
    EXPECT_TRUE(f.feed.snapshot().ended);
    std::vector<RunEvent::Kind> kinds;
    RunEvent event;
    while (f.feed.nextEvent(event)) {
        kinds.push_back(event.kind);
    }
    EXPECT_EQ(kinds, (std::vector<RunEvent::Kind>{RunEvent::Kind::Started, RunEvent::Kind::Paused,
                                                  RunEvent::Kind::Resumed, RunEvent::Kind::Ended}));
}

// A part that follows a number the test sets, as the checks or the bench follow theirs.
class NumberPart final : public FeedPartOf<std::uint64_t> {
public:
    std::uint64_t number = 0;
    int copies = 0;

private:
    bool refresh(std::uint64_t& now) override {
        const bool changed = now != number;
        now = number;
        return changed;
    }
    void copy(const std::uint64_t& from, std::uint64_t& to) override {
        ++copies;
        to = from;
    }
};

// A part is published with every snapshot, before it, and copied only when it changed: a reader that
// takes the snapshot finds the part at least as new, and a slow one the latest whole.
TEST(RunFeed, APartIsPublishedBeforeTheSnapshotAndCopiedOnlyWhenItChanged) {
    RunFeed feed;
    NumberPart part;
    feed.addPart(part);
    feed.publish();
    EXPECT_FALSE(part.take()) << "nothing to tell yet";
    EXPECT_EQ(part.version(), 0U);

    for (std::uint64_t n = 1; n <= 5; ++n) {
        part.number = n;
        feed.publish();
    }
    ASSERT_TRUE(feed.take());
    ASSERT_TRUE(part.take());
    EXPECT_EQ(part.view(), 5U) << "the latest";
    EXPECT_EQ(part.version(), 5U);

    const int copies = part.copies;
    feed.publish();
    feed.publish();
    EXPECT_EQ(part.copies, copies) << "an unchanged view is not copied";
    EXPECT_FALSE(part.take());
    EXPECT_EQ(part.view(), 5U);
}

// The plan's end (--until) is in the snapshot of the tick it came on: the feed follows the run after the
// plan, as the program wires them.
TEST(RunFeed, ThePlansEndIsInTheSnapshotOfTheTickItCameOn) {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    RunPlan plan(run, {}, RunEnd{RunEnd::Kind::Time, 5 * scanPeriod});
    RunFeed feed;
    feed.watchPlan(plan);
    run.addObserver(plan);
    run.addObserver(feed);
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    run.advanceTo(4 * scanPeriod);
    ASSERT_TRUE(feed.take());
    EXPECT_FALSE(feed.snapshot().planFinished);
    run.advanceTo(5 * scanPeriod);
    ASSERT_TRUE(feed.take());
    EXPECT_TRUE(feed.snapshot().planFinished);
    EXPECT_EQ(feed.snapshot().time, 5 * scanPeriod);
    EXPECT_FALSE(feed.snapshot().planCapped);
}

// A plan stopped at --max-run says so in the snapshot its driver publishes at the end of its turn.
TEST(RunFeed, APlanStoppedAtItsCapSaysSoInTheSnapshot) {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    RunPlan plan(run, {}, RunEnd{RunEnd::Kind::Batch, RunTime{0}});
    plan.setCap(3 * scanPeriod);
    RunFeed feed;
    feed.watchPlan(plan);
    run.addObserver(plan);
    run.addObserver(feed);
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    plan.advanceTo(10 * scanPeriod, false);
    feed.publish(); // the turn's end
    ASSERT_TRUE(feed.take());
    EXPECT_TRUE(feed.snapshot().planFinished);
    EXPECT_TRUE(feed.snapshot().planCapped);
    EXPECT_EQ(feed.snapshot().time, 3 * scanPeriod);
}

} // namespace
} // namespace pasteurizer::testing
