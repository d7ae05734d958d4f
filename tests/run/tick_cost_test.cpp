// What a scan tick asks of the machine beside its work: a run wired as the program wires it (the fault
// layer on the port, the recorder, the checks, the front ends' feed with every part the windows read (the
// checks' outcomes, the fault layer, the bench's controller, the plan's end), the lab's feed, the readings, a
// board's serial lines, the virtual bench) allocates nothing and takes no mutex while it ticks. This program
// counts every allocation and every mutex taken on the ticking thread, by replacing the global operator new
// and wrapping pthread_mutex_lock.

#include "app/silent_sound.h"
#include "bench/bench_feed.h"
#include "bench/virtual_controller.h"
#include "model/window_readings.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_feed.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/error_report.h"
#include "run/faults/fault.h"
#include "run/faults/fault_feed.h"
#include "run/faults/fault_layer.h"
#include "run/faults/fault_recording.h"
#include "run/lab/lab_feed.h"
#include "run/lab/record_ring.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_feed.h"
#include "run/run_plan.h"
#include "run/signals/signal_sampler.h"
#include "tests/support/recording_bench.h"
#include "window/checks/batch_checks.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <variant>

namespace {

// Counted only on the thread that sets `counting`, between its set and its reset.
thread_local bool counting = false;
thread_local unsigned long allocations = 0;
thread_local unsigned long locks = 0;

void* allocate(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

using MutexLock = int (*)(pthread_mutex_t*);
MutexLock realMutexLock = nullptr;

} // namespace

// NOLINTBEGIN(cert-dcl54-cpp, misc-new-delete-overloads, cppcoreguidelines-no-malloc)
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
// NOLINTEND(cert-dcl54-cpp, misc-new-delete-overloads, cppcoreguidelines-no-malloc)

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (realMutexLock == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how dlsym gives a function
        realMutexLock = reinterpret_cast<MutexLock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    }
    if (counting) {
        ++locks;
    }
    return realMutexLock(mutex);
}

namespace pasteurizer {
namespace {

using namespace std::chrono_literals;

// The pieces of a wired run that follow it on its thread, in the order the program adds them.
struct WiredBatch {
    WiredBatch()
        : controller(port)
        , layer(port)
        , run(layer, sound, noon)
        , recorder(run)
        , faultSignals(run)
        , faultRecording(recorder)
        , checker(run, checks())
        , ring(4096)
        , labFeed(run, ring)
        , plan(run, {}, RunEnd{RunEnd::Kind::Batch, RunTime{0}})
        , faultFeed(layer, feed)
        , checkFeed(checker, feed)
        , benchFeed(controller, feed)
        , batches(run, checker)
        , batchFeed(batches, feed) {
        run.addObserver(errorReport);
        readings.setModel(run.state());
        run.addDisplay(readings);
        run.addDisplay(feed);
        feed.watchConnection(run.driver());
        feed.watchPlan(plan);
        run.addDisplay(faultSignals);
        run.addObserver(faultSignals);
        layer.watch(faultSignals);
        run.addObserver(layer);
        layer.addListener(faultRecording);
        run.addDisplay(recorder);
        run.addObserver(recorder);
        run.addDisplay(checker);
        run.addObserver(checker);
        labFeed.follow(checker);
        labFeed.follow(layer);
        run.addDisplay(labFeed);
        run.addObserver(labFeed);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
        run.addObserver(plan);
        run.addObserver(batches); // a window run's
        run.addObserver(feed);    // last, as the program adds it
    }

    static const CheckFile& checks() {
        static const CheckFile file = std::get<CheckFile>(
            loadCheckFile(std::string(PASTEURIZER_SOURCE_DIR) + "/examples/checks/batch.toml"));
        return file;
    }

    VirtualPort port;
    VirtualController controller;
    SilentSound sound;
    const testing::ManualClock noon;
    faults::FaultLayer layer;
    Run run;
    ErrorReport errorReport;
    WindowReadings readings;
    RunFeed feed;
    Recorder recorder;
    SignalSampler faultSignals;
    faults::FaultRecording faultRecording;
    Checker checker;
    lab::RecordRing<lab::LabRecord> ring;
    lab::LabFeed labFeed;
    RunPlan plan;
    faults::FaultFeed faultFeed;
    CheckFeed checkFeed;
    BenchFeed benchFeed;
    BatchChecks batches;
    BatchFeed batchFeed;
};

// Counts on this thread while it lives.
struct Counting {
    Counting() {
        allocations = 0;
        locks = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
};

TEST(TickCost, TheCountersSeeAnAllocationAndAMutex) {
    std::mutex mutex;
    const Counting counted;
    const auto block = std::make_unique<int>(1);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(allocations, 1U);
    EXPECT_EQ(locks, 1U);
}

// A whole batch, START to the drained tank, with a fault that comes and goes on the way: the ticks
// between the start-up and the shutdown neither allocate nor lock.
TEST(TickCost, ATickAllocatesNothingAndTakesNoMutex) {
    WiredBatch batch;
    std::string error;
    const auto fault = faults::parseFault("d1=stuck1@5000ms", error);
    ASSERT_TRUE(fault) << error;
    ASSERT_TRUE(batch.layer.arm(*fault, error)) << error;
    batch.labFeed.faultsArmed();
    ASSERT_EQ(batch.run.load(), Run::LoadResult::Ready);
    batch.run.advanceTo(1s, false);
    batch.run.press(Button::START);

    bool drained = false;
    {
        const Counting counted;
        bool began = false;
        for (RunTime t = batch.run.now(); t < 300s && !drained; t += 10ms) {
            batch.run.advanceTo(t, false);
            if (batch.run.scans() % 100 == 0) {
                batch.run.serialLine("a line from the firmware, longer than one record holds");
            }
            began = began || batch.controller.step() == BatchStep::Draining;
            drained = began && batch.controller.step() == BatchStep::WaitingForStart;
        }
    }
    EXPECT_TRUE(drained) << "the batch should have run to the drained tank";
    EXPECT_GT(batch.run.scans(), 200U);
    // The feed's parts moved on the counted ticks: the fault fell due, rules were decided, the plan ended;
    // the controller's last scan comes with the next tick.
    batch.run.advanceTo(batch.run.now() + scanPeriod, false);
    ASSERT_TRUE(batch.faultFeed.take());
    EXPECT_EQ(batch.faultFeed.view().faults[static_cast<std::size_t>(faults::Line::D1)].kind,
              faults::Kind::Stuck1);
    EXPECT_EQ(batch.faultFeed.view().armedCount, 0U);
    ASSERT_TRUE(batch.checkFeed.take());
    EXPECT_TRUE(std::any_of(batch.checkFeed.view().outcomes.begin(), batch.checkFeed.view().outcomes.end(),
                            [](const CheckOutcome& o) { return o.state != CheckState::Pending; }));
    ASSERT_TRUE(batch.benchFeed.take());
    EXPECT_EQ(batch.benchFeed.view().step, "Waiting for START");
    ASSERT_TRUE(batch.batchFeed.take());
    EXPECT_EQ(batch.batchFeed.view().batches.size(), 1U) << "the batch judged to its end";
    ASSERT_TRUE(batch.feed.take());
    EXPECT_TRUE(batch.feed.snapshot().planFinished);
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(locks, 0U);
}

} // namespace
} // namespace pasteurizer
