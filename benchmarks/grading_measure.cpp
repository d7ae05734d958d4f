// Grading at full speed: batches per second and times real time of a batch on the virtual bench run as
// fast as it goes (as --headless --speed max does), with recording and checks on and off; and the
// checks' cost per scan tick with the shipped rule file, median and 99th percentile. A measuring
// program: run it by hand (from the source folder, or with the rule file's path), it prints the figures.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/checker.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "run/trace_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace pasteurizer {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class Silence final : public Sound {
public:
    void PlayWaveCue(std::string_view /*file*/, int /*plays*/, CueForm /*form*/) override {}
    void PlayMidiFile(std::string_view /*file*/) override {}
    void StopSound(SoundInstance /*instance*/) override {}
};

class Noon final : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 12 * 3600.0F; }
};

// Times the checker's work at the end of each scan tick; every other call goes straight on.
class TimedChecks final : public RunObserver {
public:
    TimedChecks(Checker& checker, std::vector<double>& nanoseconds)
        : m_checker(checker)
        , m_nanoseconds(nanoseconds) {}
    void started() override { m_checker.started(); }
    void tickBegins(Timer timer, RunTime time, std::uint32_t scan) override {
        m_checker.tickBegins(timer, time, scan);
    }
    void tickEnds(Timer timer) override {
        const auto begin = Steady::now();
        m_checker.tickEnds(timer);
        if (timer == Timer::Scan) {
            m_nanoseconds.push_back(std::chrono::duration<double, std::nano>(Steady::now() - begin).count());
        }
    }
    void statusRead(std::uint8_t status) override { m_checker.statusRead(status); }
    void dataWritten(std::uint8_t data) override { m_checker.dataWritten(data); }
    void ended(RunTime time) override { m_checker.ended(time); }

private:
    Checker& m_checker;
    std::vector<double>& m_nanoseconds;
};

struct Setup {
    const char* name;
    bool record;
    bool traceFile;
    bool checks;
};

// One batch from the start-up to the drained tank; its run time. `running` gets the wall time from the
// start-up to the end of the trace file, without making the run, its recorder and its checks.
// With `batches` above 1, one run of that many batches, START pressed every 30 s.
RunTime oneBatch(const Setup& setup, const CheckFile& rules, std::vector<double>* checkTimes,
                 Steady::duration& running, int batches = 1) {
    VirtualPort port;
    VirtualController controller(port);
    Silence sound;
    const Noon noon;
    Run run(port, sound, noon);
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<TraceFile> trace;
    if (setup.record) {
        recorder = std::make_unique<Recorder>(run, std::size_t{1} << 13); // a batch is about 1,100 records
        run.addDisplay(*recorder);
        run.addObserver(*recorder);
        if (setup.traceFile) {
            auto created = TraceFile::create("/tmp/pasteurizer-grading-measure.vcd", *recorder, {});
            trace = created ? *std::move(created) : nullptr;
        }
    }
    std::unique_ptr<Checker> checker;
    std::unique_ptr<TimedChecks> timed;
    std::vector<double> unused;
    if (setup.checks) {
        checker = std::make_unique<Checker>(run, rules);
        run.addDisplay(*checker);
        if (checkTimes != nullptr) {
            timed = std::make_unique<TimedChecks>(*checker, *checkTimes);
            run.addObserver(*timed);
        } else {
            run.addObserver(*checker);
        }
    }
    std::vector<RunTime> presses;
    for (int i = 0; i < batches; ++i) {
        presses.push_back(1s + i * 30s);
    }
    RunPlan plan(run, presses,
                 batches == 1 ? RunEnd{RunEnd::Kind::Batch, 0s} : RunEnd{RunEnd::Kind::Time, batches * 30s});
    run.addObserver(plan);
    run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
    const auto begin = Steady::now();
    if (run.load() != Run::LoadResult::Ready) {
        std::fputs("the run did not load\n", stderr);
        return 0s;
    }
    plan.advanceTo(batches * 30s + 600s);
    run.shutdown();
    if (trace) {
        trace->finish();
    }
    running += Steady::now() - begin;
    return run.now();
}

void measureBatches(const CheckFile& rules, int perRun) {
    const Setup setups[] = {{"no recording, no checks", false, false, false},
                            {"recording (ring), no checks", true, false, false},
                            {"no recording, checks", false, false, true},
                            {"recording (ring) and checks", true, false, true},
                            {"recording to a .vcd file and checks", true, true, true}};
    std::printf("%-40s %12s %16s %14s %12s\n", "", "batches/s", "times real time", "µs per batch",
                "µs set-up");
    for (const Setup& setup : setups) {
        const int batches = perRun == 1 ? 300 : perRun;
        RunTime runTime{0};
        Steady::duration running{};
        const auto begin = Steady::now();
        for (int i = 0; i < batches; ++i) {
            runTime += oneBatch(setup, rules, nullptr, running, perRun);
            i += perRun - 1;
        }
        const double total = std::chrono::duration<double>(Steady::now() - begin).count();
        const double wall = std::chrono::duration<double>(running).count();
        std::printf("%-40s %12.0f %16.0f %14.1f %12.1f\n", setup.name, batches / wall,
                    std::chrono::duration<double>(runTime).count() / wall, wall / batches * 1e6,
                    (total - wall) / batches * 1e6);
    }
}

void measureChecksPerTick(const CheckFile& rules) {
    std::vector<double> nanoseconds;
    const Setup setup{"checks", false, false, true};
    Steady::duration running{};
    for (int i = 0; i < 200; ++i) {
        oneBatch(setup, rules, &nanoseconds, running);
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&nanoseconds](double q) {
        return nanoseconds[static_cast<std::size_t>(q * static_cast<double>(nanoseconds.size() - 1))];
    };
    std::printf("\nchecks per scan tick (%zu rules, %zu ticks): median %.0f ns, 99th percentile %.0f ns\n",
                rules.rules.size(), nanoseconds.size(), at(0.5), at(0.99));
}

} // namespace
} // namespace pasteurizer

int main(int argc, char* argv[]) {
    using namespace pasteurizer;
    const std::string path = argc > 1 ? argv[1] : "examples/checks/batch.toml";
    auto loaded = loadCheckFile(path);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
        return 1;
    }
    const CheckFile rules = *std::move(loaded);
    std::puts("A run of one batch, 300 times over:");
    measureBatches(rules, 1);
    std::puts("\nOne run of 300 batches, START every 30 s (9,000 s of run time):");
    measureBatches(rules, 300);
    measureChecksPerTick(rules);
    return 0;
}
