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
#include "run/batch_end.h"
#include "run/checks/check_feed.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/command_queue.h"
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
#include "run/serial_feed.h"
#include "run/signals/signal_sampler.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"
#include "window/checks/batch_checks.h"

#ifdef PASTEURIZER_TICK_COST_MODBUS
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/server_thread.h"
#include "run/shared_readings.h"

#include <atomic>
#include <modbus/modbus.h>
#include <thread>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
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

using pasteurizer::testing::testPath;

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
        , labChannel(4096)
        , labFeed(run, labChannel)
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
        run.addObserver(serialFeed);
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
        static const CheckFile file =
            *loadCheckFile(std::string(testPath("SOURCE_DIR")) + "/examples/checks/batch.toml");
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
    SerialFeed serialFeed; // the serial monitor's
    Recorder recorder;
    SignalSampler faultSignals;
    faults::FaultRecording faultRecording;
    Checker checker;
    lab::LabChannel labChannel;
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
    const auto fault = faults::parseFault("d1=stuck1@5000ms");
    ASSERT_TRUE(fault) << fault.error().message();
    const auto armed = batch.layer.arm(*fault);
    ASSERT_TRUE(armed) << armed.error().message();
    batch.labFeed.faultsArmed();
    ASSERT_EQ(batch.run.load(), Run::LoadResult::Ready);
    batch.run.advanceTo(1s, false);
    batch.run.press(Button::START);
    // The lab's publisher, asleep between records: the run's thread rings it after each.
    struct CountingBell final : lab::Doorbell {
        void ring() override { ++rings; }
        unsigned rings = 0;
    } bell;
    batch.labChannel.records.wakeWith(bell);

    bool drained = false;
    {
        const Counting counted;
        bool began = false;
        // On to the batch's end: the drained tank, then the ticks the controller has to act on it.
        std::optional<RunTime> settled;
        for (RunTime t = batch.run.now(); t < 300s && (!settled || t <= *settled); t += 10ms) {
            for (lab::LabRecord record; batch.labChannel.records.pop(record);) {
            }
            static_cast<void>(batch.labChannel.records.sleepy());
            batch.run.advanceTo(t, false);
            if (batch.run.scans() % 100 == 0) {
                batch.run.serialLine("a line from the firmware, longer than one record holds");
            }
            began = began || batch.controller.step() == BatchStep::Draining;
            drained = drained || (began && batch.controller.step() == BatchStep::WaitingForStart);
            if (drained && !settled) {
                settled = t + scanPeriod * settlingTicks;
            }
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
    EXPECT_GT(bell.rings, 0U) << "the lab's publisher woken by the run's thread";
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(locks, 0U);
}

// Between its turns the run's thread takes the commands other threads posted, and waits for the next:
// neither a lock nor an allocation or a free, even for a command that holds more than a few words.
TEST(TickCost, TakingTheCommandsBetweenTurnsAllocatesNothingAndTakesNoMutex) {
    CommandQueue queue;
    std::vector<std::size_t> ran; // the length of each command's words
    ran.reserve(3);
    std::thread poster([&queue, &ran] {
        for (const char* text : {"a press", "a pause", "a fault armed from the panel, with its words"}) {
            queue.post([&ran, words = std::string(text)] { ran.push_back(words.size()); });
        }
    });
    poster.join();
    {
        const Counting counted;
        queue.waitUntil(CommandQueue::Steady::now() + 1h); // returns at once: commands wait
        EXPECT_EQ(queue.runPending(), 3U);
        queue.waitUntil(CommandQueue::Steady::now() - 1s);
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{7, 7, 44}));
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(locks, 0U);
}

#ifdef PASTEURIZER_TICK_COST_MODBUS
// A run on a Modbus TCP port, wired as the program wires it: the server on its own thread, the readings
// it answers from shared at each tick's end, the feed asking the driver what it is connected to.
struct ModbusWired {
    ModbusWired()
        : server(settings(), serverThread, steady)
        , layer(server)
        , run(layer, sound, noon)
        , shared(readings)
        , recorder(run) {
        run.addObserver(errorReport);
        run.addDisplay(feed);
        run.addObserver(feed);
        feed.watchConnection(run.driver());
        readings.setModel(run.state());
        run.addDisplay(readings);
        run.addObserver(shared);
        server.setReadings(&shared);
        run.addObserver(layer);
        run.addDisplay(recorder);
        run.addObserver(recorder);
    }

    static modbus::ModbusSettings settings() {
        modbus::ModbusSettings chosen;
        chosen.listen = *modbus::parseEndpoint("127.0.0.1:0");
        chosen.watchdog = 100ms;
        return chosen;
    }

    modbus::SteadyClock steady;
    modbus::ServerThread serverThread{steady};
    modbus::ModbusPortDriver server;
    SilentSound sound;
    const testing::ManualClock noon;
    faults::FaultLayer layer;
    Run run;
    ErrorReport errorReport;
    WindowReadings readings;
    SharedReadings shared;
    RunFeed feed;
    Recorder recorder;
};

// A controller on its own thread: reads the inputs and the readings, writes the outputs (all off), over
// and over.
class PollingController {
public:
    explicit PollingController(std::uint16_t port)
        : m_thread([this, port] { poll(port); }) {}
    ~PollingController() {
        m_stop = true;
        m_thread.join();
    }
    PollingController(const PollingController&) = delete;
    PollingController& operator=(const PollingController&) = delete;

    [[nodiscard]] int answered() const { return m_answered.load(); }

private:
    void poll(std::uint16_t port) {
        modbus_t* context = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(context, 1, 0);
        if (modbus_connect(context) == 0) {
            std::array<std::uint8_t, 8> inputs{};
            std::array<std::uint16_t, 4> registers{};
            while (!m_stop) {
                const std::array<std::uint8_t, 4> coils{0, 0, 0, 0}; // all off: the plant stays as it is
                const bool answered = modbus_read_input_bits(context, 0, 8, inputs.data()) == 8 &&
                                      modbus_read_input_registers(context, 0, 4, registers.data()) == 4 &&
                                      modbus_write_bits(context, 0, 4, coils.data()) == 4;
                m_answered += answered ? 1 : 0;
            }
        }
        modbus_close(context);
        modbus_free(context);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// The scan's side of the Modbus port while a controller polls it as fast as it is answered: the status
// byte and the data byte cross to the server's thread, the readings are shared, the connection is asked,
// without an allocation or a mutex on the ticking thread.
TEST(TickCost, AModbusTickAllocatesNothingAndTakesNoMutex) {
    ModbusWired wired;
    ASSERT_EQ(wired.run.load(), Run::LoadResult::Ready);
    const PollingController plc(wired.server.boundPort());
    RunTime t = wired.run.now();
    // Until the controller is served, so that the connection's text has grown to its length.
    for (int i = 0; i < 1'000'000 && plc.answered() < 1; ++i) {
        wired.run.advanceTo(t += 10ms, false);
    }
    wired.run.advanceTo(t += 10s, false);
    ASSERT_GT(plc.answered(), 0) << "the controller was never answered";
    const int before = plc.answered();
    std::uint32_t scans = 0;
    {
        const Counting counted;
        const std::uint32_t first = wired.run.scans();
        for (int i = 0; i < 10'000'000 && (plc.answered() < before + 200 || wired.run.scans() < first + 500);
             ++i) {
            wired.run.advanceTo(t += 10ms, false);
        }
        scans = wired.run.scans() - first;
    }
    EXPECT_GE(plc.answered(), before + 200) << "answers while the run ticked";
    EXPECT_GE(scans, 500U);
    EXPECT_EQ(wired.run.exitStatus(), 0) << "the port served every read and write";
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(locks, 0U);
    wired.run.shutdown();
}
#endif

} // namespace
} // namespace pasteurizer
