// What recording costs a scan tick: the run's tick path with and without the recorder (and with a trace
// file streaming beside it), median and 99th percentile over an hour of a run; the bytes per tick in
// memory and in each file format; and the program's resident memory growth. Prints the figures.

#include "benchmarks/batch_devices.h"
#include "plant/signal_map.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/trace_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace pasteurizer;
using namespace pasteurizer::benchmarking;

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Figures {
    double median = 0;
    double p99 = 0;
    std::uint64_t records = 0;
    long residentKiB = 0; // at the end of the hour, the recorder still there
};

constexpr int hourOfTicks = 60'000;

// One hour of ticks; `record` adds the recorder, `file` a trace file streaming beside it.
Figures measure(bool record, const std::string& file) {
    BatchPort port;
    NoSound sound;
    NoWindow window;
    FixedClock clock;
    Run run(port, sound, clock);
    run.addDisplay(window);
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<TraceFile> trace;
    if (record) {
        recorder = std::make_unique<Recorder>(run);
        run.addDisplay(*recorder);
        run.addObserver(*recorder);
        if (!file.empty()) {
            auto created = TraceFile::create(file, *recorder, {});
            trace = created ? *std::move(created) : nullptr;
        }
    }
    if (run.load() != Run::LoadResult::Ready) {
        return {};
    }
    std::vector<double> micros;
    micros.reserve(hourOfTicks);
    for (int n = 0; n < hourOfTicks; ++n) {
        const auto start = std::chrono::steady_clock::now();
        run.advanceTo(run.now() + scanPeriod, false);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (trace && n % 1000 == 999) {
            // Real time would give the writer 60 s here; a measuring loop gives it a moment.
            while (!trace->caughtUp(recorder->written())) {
                trace->hurry();
                std::this_thread::yield();
            }
        }
    }
    run.shutdown();
    if (trace) {
        trace->finish();
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100], record ? recorder->written() : 0,
            residentKiB()};
}

} // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("pasteurizer-recording-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const long before = residentKiB();
    measure(false, {}); // warm up
    const Figures bare = measure(false, {});
    const Figures recorded = measure(true, {});
    const Figures vcd = measure(true, (folder / "hour.vcd").string());
    const Figures csv = measure(true, (folder / "hour.csv").string());

    std::printf("one scan tick on the run's path, over an hour of a run (%d ticks):\n", hourOfTicks);
    std::printf("  without recording        median %.3f us  p99 %.3f us\n", bare.median, bare.p99);
    std::printf("  with the recorder        median %.3f us  p99 %.3f us  (+%.3f / +%.3f us)\n",
                recorded.median, recorded.p99, recorded.median - bare.median, recorded.p99 - bare.p99);
    std::printf("  recorder and .vcd file   median %.3f us  p99 %.3f us\n", vcd.median, vcd.p99);
    std::printf("  recorder and .csv file   median %.3f us  p99 %.3f us\n", csv.median, csv.p99);
    std::printf("bytes per tick: in memory %.1f (%.2f records of %zu bytes)\n",
                static_cast<double>(recorded.records) * sizeof(TraceRecord) / hourOfTicks,
                static_cast<double>(recorded.records) / hourOfTicks, sizeof(TraceRecord));
    for (const char* name : {"hour.vcd", "hour.csv"}) {
        std::printf("                in %s %.1f\n", name,
                    static_cast<double>(std::filesystem::file_size(folder / name)) / hourOfTicks);
    }
    std::printf("resident memory: %ld KiB before, %ld KiB after an hour recorded (+%.1f MiB)\n", before,
                recorded.residentKiB, static_cast<double>(recorded.residentKiB - before) / 1024.0);
    std::filesystem::remove_all(folder);
    return 0;
}
