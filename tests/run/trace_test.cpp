// The recording of a whole batch on the virtual bench, ticked by hand on the run's clock: the samples
// against the port, the trace files read back by independent readers, and a disk that fails.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/trace_file.h"
#include "tests/support/noted_port.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"
#include "tests/support/virtual_batch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A batch on the virtual bench: START at 1 s, then the built-in controller runs it to the drained tank.
struct BatchBench {
    VirtualPort port;
    VirtualController controller{port};
    NotedPort noted{port};
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    Run run{noted, sound, clock};
    Recorder recorder{run};

    BatchBench() {
        noted.run = &run;
        run.addDisplay(recorder);
        run.addObserver(recorder);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }

    void runBatch() { ASSERT_TRUE(runVirtualBatch(run, controller)); }

    [[nodiscard]] std::vector<TraceRecord> records() const { return allRecords(recorder); }
};

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// The rising edges of each wire in a VCD, by name: name -> times in the file's unit.
std::map<std::string, std::vector<long long>> risingEdges(const std::string& vcd) {
    std::map<std::string, std::string> names; // id -> name
    std::map<std::string, std::vector<long long>> edges;
    std::istringstream in(vcd);
    std::string token;
    long long now = 0;
    while (in >> token) {
        if (token == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            names[id] = name;
        } else if (token[0] == '#') {
            now = std::stoll(token.substr(1));
        } else if ((token[0] == '1' || token[0] == '0') && token.size() > 1 &&
                   names.contains(token.substr(1))) {
            if (token[0] == '1') {
                edges[names[token.substr(1)]].push_back(now);
            }
        }
    }
    return edges;
}

// The time of the first scan tick's sample with the controller's `output` on; -1 when none has it.
std::int64_t firstSampleWith(const std::vector<TraceRecord>& records,
                             bool signal::ControllerOutputs::*output) {
    for (const TraceRecord& r : records) {
        if (r.kind == RecordKind::Sample && r.scan > 0 && signal::outputsIn(r.status).*output) {
            return r.time;
        }
    }
    return -1;
}

// A CSV file's rows; each must end in CR LF.
std::vector<std::string> csvRows(const std::string& table) {
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < table.size();) {
        const auto end = table.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "every row ends in CR LF";
            break;
        }
        rows.push_back(table.substr(at, end - at));
        at = end + 2;
    }
    return rows;
}

std::vector<std::string> csvFields(const std::string& row) {
    std::vector<std::string> fields;
    std::stringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');) {
        fields.push_back(cell);
    }
    return fields;
}

class RecordedBatch : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("pasteurizer-trace-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(RecordedBatch, TheSamplesAgreeWithThePortTickByTick) {
    BatchBench b;
    b.runBatch();
    const auto records = b.records();
    std::size_t read = 0;
    std::uint8_t lastWrite = 0;
    int samples = 0;
    std::size_t access = 0;
    for (const TraceRecord& r : records) {
        if (r.kind == RecordKind::Write) {
            // Every write, in order, at its own time.
            while (access < b.noted.accesses.size() && !b.noted.accesses[access].write) {
                ++access;
            }
            ASSERT_LT(access, b.noted.accesses.size());
            EXPECT_EQ(r.data, b.noted.accesses[access].value);
            EXPECT_EQ(r.time, b.noted.accesses[access].time.count());
            lastWrite = r.data;
            ++access;
        } else if (r.kind == RecordKind::Sample && r.scan > 0) {
            // The status byte the scan read, and the data register as the port last received it.
            while (read < b.noted.accesses.size() && b.noted.accesses[read].write) {
                ++read;
            }
            ASSERT_LT(read, b.noted.accesses.size());
            EXPECT_EQ(r.status, b.noted.accesses[read].value) << "scan " << r.scan;
            EXPECT_EQ(r.time, b.noted.accesses[read].time.count()) << "scan " << r.scan;
            EXPECT_EQ(r.data, lastWrite) << "scan " << r.scan;
            EXPECT_EQ(r.time, static_cast<std::int64_t>(r.scan) * scanPeriod.count());
            ++read;
            ++samples;
        }
    }
    EXPECT_EQ(static_cast<std::uint32_t>(samples), b.run.scans());
    EXPECT_GT(samples, 250) << "a whole batch";
    EXPECT_EQ(records.back().kind, RecordKind::Event);
    EXPECT_EQ(records.back().event, TraceEvent::End);
}

TEST_F(RecordedBatch, AnIndependentReaderSeesTheLevelAndTemperatureSensorsAtTheirTicks) {
    BatchBench b;
    auto vcd = TraceFile::create((folder / "batch.vcd").string(), b.recorder, {});
    auto csv = TraceFile::create((folder / "batch.csv").string(), b.recorder, {});
    ASSERT_TRUE(vcd) << vcd.error().message();
    ASSERT_TRUE(csv) << csv.error().message();
    b.runBatch();
    (*vcd)->finish();
    (*csv)->finish();
    ASSERT_TRUE((*vcd)->problem().empty() && (*csv)->problem().empty());
    fs::copy_file(folder / "batch.vcd", "/tmp/last-batch.vcd", fs::copy_options::overwrite_existing);

    // Where the sensors should come on: the 15th tick of filling, the 90th tick of heating.
    const auto records = b.records();
    const std::int64_t firstFill = firstSampleWith(records, &signal::ControllerOutputs::inletValve);
    const std::int64_t firstHeat = firstSampleWith(records, &signal::ControllerOutputs::heater);
    ASSERT_GT(firstFill, 0);
    ASSERT_GT(firstHeat, firstFill);
    const long long d3At = firstFill + 14 * scanPeriod.count();
    const long long d2At = firstHeat + 89 * scanPeriod.count();

    // sigrok reads the file and writes its own dump of the lines it understood.
    const std::string reread = runCommand(std::string(testPath("SIGROK_CLI")) + " -I vcd -i " +
                                          (folder / "batch.vcd").string() + " -O vcd 2>&1");
    const auto edges = risingEdges(reread);
    ASSERT_TRUE(edges.contains("D3")) << reread.substr(0, 2000);
    ASSERT_TRUE(edges.contains("D2")) << reread.substr(0, 2000);
    EXPECT_EQ(edges.at("D3").front(), d3At);
    EXPECT_EQ(edges.at("D2").front(), d2At);
    EXPECT_EQ(edges.at("D0").front(), 1000000) << "the START pulse, pressed at 1 s";

    // GTKWave's converter takes the file too.
    const std::string converted =
        runCommand(std::string(testPath("VCD2FST")) + " " + (folder / "batch.vcd").string() + " " +
                   (folder / "batch.fst").string() + " 2>&1; echo status=$?");
    EXPECT_THAT(converted, ::testing::HasSubstr("status=0"));

    // The spreadsheet's rows: a header, tick 0, one row per scan tick, and the shutdown's row.
    const std::vector<std::string> rows = csvRows(readAll(folder / "batch.csv"));
    EXPECT_THAT(rows.front(), ::testing::StartsWith("t,tick,status,data,pump,valve,heater,chiller,d0,"));
    EXPECT_EQ(rows.size(), 1 + 1 + b.run.scans() + 1);
    const auto d3Row = std::find_if(rows.begin() + 1, rows.end(), [](const std::string& row) {
        const std::vector<std::string> fields = csvFields(row);
        return fields.size() > 11 && fields[11] == "1";
    });
    ASSERT_NE(d3Row, rows.end());
    EXPECT_THAT(*d3Row, ::testing::StartsWith(std::to_string(d3At / 1000000) + "."));
}

// The last value of each one-bit wire in a VCD, by name, and when it came.
std::map<std::string, std::pair<char, long long>> lastValues(const std::string& vcd) {
    std::map<std::string, std::string> names; // id -> name
    std::map<std::string, std::pair<char, long long>> last;
    std::istringstream in(vcd);
    std::string token;
    long long now = 0;
    while (in >> token) {
        if (token == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            names[id] = name;
        } else if (token[0] == '#') {
            now = std::stoll(token.substr(1));
        } else if ((token[0] == '1' || token[0] == '0') && token.size() > 1 &&
                   names.contains(token.substr(1))) {
            last[names[token.substr(1)]] = {token[0], now};
        }
    }
    return last;
}

TEST_F(RecordedBatch, TheShutdownsWriteOfZeroIsTheLastRowAndTheDumpsLastChange) {
    BatchBench b;
    auto vcd = TraceFile::create((folder / "batch.vcd").string(), b.recorder, {});
    auto csv = TraceFile::create((folder / "batch.csv").string(), b.recorder, {});
    ASSERT_TRUE(vcd) << vcd.error().message();
    ASSERT_TRUE(csv) << csv.error().message();
    b.runBatch();
    (*vcd)->finish();
    (*csv)->finish();
    const auto records = b.records();
    const auto lastSample = std::find_if(records.rbegin(), records.rend(),
                                         [](const TraceRecord& r) { return r.kind == RecordKind::Sample; });
    ASSERT_NE(lastSample, records.rend());
    ASSERT_NE(lastSample->data, 0) << "inputs high at the last tick, low after the shutdown";
    const std::int64_t shutdownAt = b.run.now().count();

    // The spreadsheet's last row: the lines as the shutdown left them, on the wires too.
    const std::vector<std::string> rows = csvRows(readAll(folder / "batch.csv"));
    const std::vector<std::string> header = csvFields(rows.front());
    const std::vector<std::string> last = csvFields(rows.back());
    ASSERT_EQ(last.size(), header.size()) << rows.back();
    std::map<std::string, std::string> shutdown;
    for (std::size_t n = 0; n < header.size(); ++n) {
        shutdown[header[n]] = last[n];
    }
    EXPECT_EQ(shutdown["data"], "0") << rows.back();
    EXPECT_EQ(shutdown["wire_data"], "0") << rows.back();
    for (const char* line : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}) {
        EXPECT_EQ(shutdown[line], "0") << line << " in " << rows.back();
    }
    EXPECT_THAT(shutdown["writes"], ::testing::EndsWith("=0"));
    EXPECT_EQ(shutdown["events"], "end");
    EXPECT_EQ(csvFields(rows[rows.size() - 2])[3], std::to_string(lastSample->data)) << "the last tick's row";

    // sigrok keeps the shutdown's changes: every data line ends low, at the shutdown's time.
    const std::string reread = runCommand(std::string(testPath("SIGROK_CLI")) + " -I vcd -i " +
                                          (folder / "batch.vcd").string() + " -O vcd 2>&1");
    const auto ends = lastValues(reread);
    for (int n = 0; n < 8; ++n) {
        const std::string line = "D" + std::to_string(n);
        ASSERT_TRUE(ends.contains(line)) << reread.substr(0, 2000);
        EXPECT_EQ(ends.at(line).first, '0') << line;
        if ((lastSample->data >> n & 1) != 0) {
            EXPECT_EQ(ends.at(line).second, shutdownAt) << line << " falls with the shutdown";
        }
    }
}

// A simulated board's serial lines: each whole line an event in the row of the tick after it and at its
// time in the dump, a long one whole though the ring holds it in pieces; both formats' readers still take
// the dump.
TEST_F(RecordedBatch, SerialLinesAreWholeEventsInBothFiles) {
    BatchBench b;
    b.recorder.setSerialPort(true);
    const std::string longLine = "temperature 140 F, " + std::string(40, '=') + " end"; // four records
    std::vector<std::int64_t> said;                                                     // when each line came
    b.run.setController(
        [&] {
            b.controller.scan();
            switch (b.run.now() / scanPeriod) {
            case 3:
                b.run.serialLine("batch done");
                b.run.serialLine("");
                break;
            case 5:
                b.run.serialLine(longLine);
                break;
            case 6:
                b.run.serialLine("tab\there\\");
                break;
            default:
                return;
            }
            said.push_back(b.run.now().count());
        },
        scanPeriod, true);
    auto vcd = TraceFile::create((folder / "serial.vcd").string(), b.recorder, {});
    auto csv = TraceFile::create((folder / "serial.csv").string(), b.recorder, {});
    ASSERT_TRUE(vcd) << vcd.error().message();
    ASSERT_TRUE(csv) << csv.error().message();
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    for (RunTime t = scanPeriod; t <= 10 * scanPeriod; t += scanPeriod) {
        b.run.advanceTo(t);
    }
    b.run.shutdown();
    (*vcd)->finish();
    (*csv)->finish();
    ASSERT_EQ(said.size(), 3U);

    // The spreadsheet: each line in the events of the row of its own tick (the scan comes after it).
    const std::vector<std::string> rows = csvRows(readAll(folder / "serial.csv"));
    const auto rowAt = [&rows](std::int64_t micros) {
        const std::string time =
            std::to_string(micros / 1'000'000) + "." + std::to_string(micros / 1000 % 1000);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&time](const std::string& r) { return r.starts_with(time + ","); });
        return row != rows.end() ? *row : std::string();
    };
    EXPECT_THAT(rowAt(said[0]), ::testing::HasSubstr(",serial: batch done; serial: ,"));
    EXPECT_THAT(rowAt(said[1]), ::testing::HasSubstr(",\"serial: " + longLine + "\","));
    EXPECT_THAT(rowAt(said[2]), ::testing::HasSubstr(",serial: tab?here\\,"));
    const std::string table = readAll(folder / "serial.csv");
    EXPECT_EQ(table.find(longLine), table.rfind(longLine)) << "the long line once, whole";

    // The dump: the event and the text at the line's time, white space and the backslash escaped.
    const std::string dump = readAll(folder / "serial.vcd");
    EXPECT_THAT(dump, ::testing::HasSubstr("$var event 1 j serial $end"));
    EXPECT_THAT(dump, ::testing::HasSubstr("$var string 1 U serial_line $end"));
    const auto changesAt = [&dump](std::int64_t micros) {
        const std::string mark = "\n#" + std::to_string(micros) + "\n";
        const auto at = dump.find(mark);
        return at == std::string::npos
                   ? std::string()
                   : dump.substr(at + mark.size(), dump.find('#', at + 1) - at - mark.size());
    };
    EXPECT_THAT(changesAt(said[0]), ::testing::HasSubstr("1j\nsbatch\\x20done U\n1j\ns U\n"));
    EXPECT_THAT(changesAt(said[1]), ::testing::HasSubstr("1j\nstemperature\\x20140\\x20F,\\x20" +
                                                         std::string(40, '=') + "\\x20end U\n"));
    EXPECT_THAT(changesAt(said[2]), ::testing::HasSubstr("1j\nstab\\x09here\\x5c U\n"));
    const std::string converted =
        runCommand(std::string(testPath("VCD2FST")) + " " + (folder / "serial.vcd").string() + " " +
                   (folder / "serial.fst").string() + " 2>&1; echo status=$?");
    EXPECT_THAT(converted, ::testing::HasSubstr("status=0"));
    const std::string reread = runCommand(std::string(testPath("SIGROK_CLI")) + " -I vcd -i " +
                                          (folder / "serial.vcd").string() + " -O vcd 2>&1");
    EXPECT_TRUE(lastValues(reread).contains("D0")) << reread.substr(0, 2000);
}

TEST_F(RecordedBatch, AFileThatCannotBeCreatedSaysWhy) {
    BatchBench b;
    const auto missing = TraceFile::create((folder / "no" / "such" / "folder.vcd").string(), b.recorder, {});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("No such file or directory"));
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("folder.vcd"));
    const auto text = TraceFile::create((folder / "run.txt").string(), b.recorder, {});
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error().message(), ::testing::HasSubstr(".vcd"));
}

TEST_F(RecordedBatch, AFullDiskIsReportedOnceAndThePlantRunsOn) {
    fs::create_symlink("/dev/full", folder / "full.vcd");
    BatchBench b;
    std::vector<std::string> reports;
    auto trace = TraceFile::create((folder / "full.vcd").string(), b.recorder,
                                   [&reports](const std::string& problem) { reports.push_back(problem); });
    ASSERT_TRUE(trace) << trace.error().message();
    b.runBatch();
    (*trace)->finish();
    EXPECT_THAT(reports, ::testing::ElementsAre(::testing::HasSubstr("No space left on device")));
    EXPECT_EQ((*trace)->problem(), reports.front());
    EXPECT_GT(b.run.scans(), 250U) << "the batch ran to its end";
    EXPECT_EQ(b.port.dataLines(), 0);
}

// A run that waits for the writer (headless at --speed max) hurries it: the writer takes up the ring at
// once, not at the end of its rest, and the file's end comes as soon as the run finishes it.
TEST_F(RecordedBatch, AHurriedWriterWritesAtOnceHoweverLongItsRest) {
    BatchBench b;
    auto trace = TraceFile::create((folder / "hurried.csv").string(), b.recorder, {}, 0,
                                   TraceContent::Everything, std::chrono::hours(1));
    ASSERT_TRUE(trace) << trace.error().message();
    // Up to `written`, hurrying the writer; false when it is not there within the (generous) deadline.
    const auto catchUp = [&trace](std::uint64_t written) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!(*trace)->caughtUp(written) && std::chrono::steady_clock::now() < deadline) {
            (*trace)->hurry();
            std::this_thread::yield();
        }
        return (*trace)->caughtUp(written);
    };
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    // The writer's first look takes up the load, wherever it comes; from then on it rests for an hour.
    ASSERT_TRUE(catchUp(b.recorder.written()));
    for (RunTime t = 1s; t <= 10s; t += 1s) {
        b.run.advanceTo(t, false);
        EXPECT_TRUE(catchUp(b.recorder.written()))
            << "the writer slept on through the hurry at " << t.count();
    }
    b.run.shutdown();
    (*trace)->finish();
    EXPECT_EQ((*trace)->problem(), "");
    const std::string csv = readAll(folder / "hurried.csv");
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 160) << "a row for every tick";
}

// A reader on another thread that falls behind a small ring: the run never waits for it, and what it
// keeps is whole records in order, the rest counted as lost.
TEST(RecorderRing, AReaderFallingBehindLosesRecordsButNeverReadsATornOne) {
    VirtualPort port;
    VirtualController controller{port};
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    Recorder recorder{run, 64};
    run.addDisplay(recorder);
    run.addObserver(recorder);
    run.setController([&] { controller.scan(); }, VirtualController::scanInterval);

    std::uint64_t kept = 0;
    std::uint64_t lostInAll = 0;
    std::uint64_t torn = 0;
    std::thread reader([&] {
        std::vector<TraceRecord> chunk;
        std::uint64_t next = 0;
        std::int64_t lastTime = 0;
        for (bool done = false; !done;) {
            done = recorder.finished(); // read before the copy: what follows the end is all there
            chunk.clear();
            std::uint64_t lost = 0;
            next = recorder.copy(next, chunk, 16, lost);
            lostInAll += lost;
            for (const TraceRecord& r : chunk) {
                const bool whole = r.time >= lastTime &&
                                   (r.kind != RecordKind::Sample || r.time == std::int64_t{r.scan} * 60'000);
                torn += whole ? 0 : 1;
                lastTime = r.time;
            }
            kept += chunk.size();
            done = done && next == recorder.written();
        }
    });
    const bool ran = runVirtualBatch(run, controller);
    reader.join();

    ASSERT_TRUE(ran);
    EXPECT_EQ(torn, 0U);
    EXPECT_EQ(kept + lostInAll, recorder.written());
    EXPECT_GE(kept, 63U); // at least what the ring holds at the end, but for the one it may be overwriting
}

} // namespace
} // namespace pasteurizer::testing
