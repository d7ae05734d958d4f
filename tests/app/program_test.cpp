// The program itself, run as a child process: its command line, its start-up failures with the cause
// and the fix, and its shutdown on a signal. The parallel port is the fake ppdev device, preloaded into
// the program, which notes every request in a file.

#include "tests/app/program_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef PASTEURIZER_HAVE_MODBUS
#include "tests/plant/modbus/pty_pair.h"
#include "tests/support/test_paths.h"

#include <modbus/modbus.h>
#endif
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer {
namespace {

using pasteurizer::testing::testPath;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The program on the offscreen platform, on the fake parallel port.
std::map<std::string, std::string> onTheFakePort(const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> environment{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"LD_PRELOAD", testPath("FAKE_PARPORT")},
        // The preloaded device comes before the sanitizer's runtime in an instrumented build.
        {"ASAN_OPTIONS",
         std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
             ":verify_asan_link_order=0"},
    };
    for (const auto& [name, value] : more) {
        environment[name] = value;
    }
    return environment;
}

// With no display at all.
const std::map<std::string, std::string> withoutDisplay{
    {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

TEST(ProgramCommandLine, HelpVersionAndABadValueNeedNoDisplay) {
    {
        ProgramRun run({"--help"}, withoutDisplay);
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited && ending.status == 0) << ending.err;
        EXPECT_THAT(ending.out, HasSubstr("--port <PORT>"));
        EXPECT_THAT(ending.out, HasSubstr("virtual[:auto|manual]"));
    }
    {
        ProgramRun run({"--version"}, withoutDisplay);
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited && ending.status == 0) << ending.err;
        EXPECT_EQ(ending.out, "pasteurizer-sim " PASTEURIZER_VERSION "\n");
    }
    {
        ProgramRun run({"--port", "virtual:turbo"}, withoutDisplay);
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited && ending.status == 2) << ending.err;
        EXPECT_THAT(ending.err,
                    HasSubstr("pasteurizer-sim: --port virtual takes auto, manual or script:FILE"));
        EXPECT_EQ(ending.out, "");
    }
}

// A window run with --until closes its window by itself once the run has come to its end, and reports
// the checks as they stood there: the end and the outcomes both come through the run's feed. At --speed
// max the run ticks on the window's own event loop, and the window closes in the middle of a tick: the
// tick ends on a port still open, and no error report waits for a click.
class ProgramWindowUntil : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramWindowUntil, ClosesAtTheEndAndReportsTheChecks) {
    ProgramRun run({"--port", "virtual", "--until", "3s", "--speed", GetParam(), "--no-dialog", "--check",
                    testPath("BATCH_CHECKS")},
                   onTheFakePort());
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 3) << "no START was pressed: the batch's rules failed\n" << ending.err;
    EXPECT_THAT(ending.out, HasSubstr("phases in order"));
    EXPECT_THAT(ending.out, HasSubstr("FAILED"));
    EXPECT_THAT(ending.err, Not(HasSubstr("Run-time error")));
}

INSTANTIATE_TEST_SUITE_P(Speeds, ProgramWindowUntil, ::testing::Values("10", "max"),
                         [](const ::testing::TestParamInfo<const char*>& speed) {
                             return std::string(speed.param) == "max" ? std::string("AsFastAsItGoes")
                                                                      : "Times" + std::string(speed.param);
                         });

// A headless run, --version and --help start without the window toolkit, the display or the sound: their
// libraries are in the desktop's module, which only a run that needs it loads.
TEST(ProgramHeadless, LoadsNoWindowDisplayOrSoundLibrary) {
    const std::vector<std::vector<std::string>> commands{
        {"--version"},
        {"--headless", "--port", "virtual", "--speed", "max", "--until", "1s", "--no-defaults"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        auto environment = withoutDisplay;
        environment["LD_DEBUG"] = "files"; // each library the dynamic loader opens, on standard error
        ProgramRun run(command, environment);
        const auto ending = run.finish(60s);
        EXPECT_TRUE(ending.exited && ending.status == 0) << ending.err;
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libxcb.so", "libSDL2", "libfluidsynth",
                                    "libpulse", "pasteurizer-sim-desktop"}) {
            EXPECT_THAT(ending.err, Not(HasSubstr(library)));
        }
    }
}

// A window is the student's: a recording its command line asks for holds the plant's view only, as
// "Save recording…" does until the instructor shows the faults, so a fault from --fault (or the lab) shows
// in no file a student opens: no fault event, no wire of the controller's, no note of a fault inside the
// plant. Headless there is no student's window, and the same recording holds everything.
TEST(ProgramWindowRecording, HoldsNoFaultTheStudentsWindowHides) {
    char folder[] = "/tmp/pasteurizer-window-record-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    for (const bool headless : {false, true}) {
        const std::string trace = std::string(folder) + (headless ? "/headless.vcd" : "/window.vcd");
        std::vector<std::string> arguments{"--port",   "virtual", "--until",   "2s",      "--speed",
                                           "10",       "--fault", "d3=stuck1", "--fault", "valve=leak:20",
                                           "--record", trace};
        if (headless) {
            arguments.insert(arguments.begin(), "--headless");
        }
        ProgramRun run(arguments, onTheFakePort());
        const auto ending = run.finish(60s);
        ASSERT_TRUE(ending.exited && ending.status == 0) << ending.err;
        const std::string text = testing::readFile(trace);
        EXPECT_NE(text.find("$enddefinitions"), std::string::npos) << trace;
        EXPECT_EQ(text.find("\n1i\n") != std::string::npos, headless) << trace << ": a fault's marker";
        EXPECT_EQ(text.find("wire_D3") != std::string::npos, headless) << trace;
        EXPECT_EQ(text.find("fault kinds inside the plant") != std::string::npos, headless) << trace;
        std::filesystem::remove(trace);
    }
    std::filesystem::remove(folder);
}

TEST(ProgramCommandLine, WithoutADisplayItSaysSoInOneLine) {
    ProgramRun run({"--port", "virtual"}, withoutDisplay);
    const auto ending = run.finish(30s);
    EXPECT_TRUE(ending.exited) << "no abort with a core dump";
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.err, StartsWith("pasteurizer-sim: no display to show the window on"));
    EXPECT_EQ(std::count(ending.err.begin(), ending.err.end(), '\n'), 1) << ending.err;
}

// A DISPLAY that names an X server nobody answers on: a stale DISPLAY, ssh without X forwarding.
TEST(ProgramCommandLine, AnUnreachableDisplayIsSaidInOneLine) {
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        ProgramRun run({"--port", "virtual"},
                       {{"QT_QPA_PLATFORM", platform}, {"DISPLAY", ":4093"}, {"WAYLAND_DISPLAY", ""}});
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited) << "no abort with a core dump: " << ending.err;
        EXPECT_EQ(ending.status, 1);
        EXPECT_THAT(ending.err,
                    StartsWith("pasteurizer-sim: cannot reach the X display DISPLAY=:4093 names"));
        EXPECT_EQ(std::count(ending.err.begin(), ending.err.end(), '\n'), 1) << ending.err;
    }
}

TEST(ProgramCommandLine, ARepeatedPortAndAHugeValueAreRefusedReadably) {
    {
        ProgramRun run({"--port", "virtual", "--port", "ppdev"}, withoutDisplay);
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited && ending.status == 2) << ending.err;
        EXPECT_THAT(ending.err, HasSubstr("--port is given 2 times"));
    }
    {
        ProgramRun run({"--port", std::string(100'000, 'x')}, withoutDisplay);
        const auto ending = run.finish(30s);
        EXPECT_TRUE(ending.exited && ending.status == 2) << ending.err;
        EXPECT_LT(ending.err.size(), 400U) << "the value is cut to a readable length";
    }
}

struct StartUpFailure {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> port;
    std::vector<std::string> says;
};

void PrintTo(const StartUpFailure& row, std::ostream* out) {
    *out << row.name;
}

class ProgramStartUpFailureTest : public ::testing::TestWithParam<StartUpFailure> {};

TEST_P(ProgramStartUpFailureTest, EndsAtOnceWithTheCauseAndTheFixAndNoPortAccess) {
    const StartUpFailure& row = GetParam();
    ProgramRun run(row.arguments, onTheFakePort(row.port), true);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_NE(ending.status, 0);
    EXPECT_THAT(ending.err, HasSubstr("pasteurizer-sim: the port driver did not start: "));
    for (const std::string& part : row.says) {
        EXPECT_THAT(ending.err, HasSubstr(part));
    }
    EXPECT_THAT(ending.err, HasSubstr("--port virtual"));
    for (const std::string& request : run.portRequests()) {
        EXPECT_THAT(request, ::testing::Not(StartsWith("PPWDATA")));
        EXPECT_THAT(request, ::testing::Not(StartsWith("PPRSTATUS")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ProgramStartUpFailureTest,
    ::testing::Values(
        StartUpFailure{
            "NoSuchDevice", {}, {{"FAKE_PARPORT_DEVICES", ":"}}, {"/dev/parport0", "modprobe ppdev"}},
        StartUpFailure{"NoPortBehindTheDevice",
                       {"--port", "ppdev"},
                       {{"FAKE_PARPORT_CLAIM_ERROR", "ENXIO"}},
                       {"/dev/parport0", "modprobe ppdev"}},
        StartUpFailure{"PermissionDenied",
                       {"--port", "ppdev:/dev/parport1"},
                       {{"FAKE_PARPORT_DEVICES", "/dev/parport1"}, {"FAKE_PARPORT_OPEN_ERROR", "EACCES"}},
                       {"/dev/parport1: permission denied", "group lp"}},
        StartUpFailure{"PortHeld", {}, {{"FAKE_PARPORT_CLAIM_ERROR", "EBUSY"}}, {"Another program"}},
        StartUpFailure{"RawPortAccessRefused",
                       {"--port", "ioport"},
                       {},
                       {"Direct access to the I/O ports at 0x378 was refused", "CAP_SYS_RAWIO"}}),
    [](const ::testing::TestParamInfo<StartUpFailure>& row) { return std::string(row.param.name); });

// A crash (here a SIGSEGV or SIGABRT sent from outside, as a fault inside would raise it) writes 0 to the
// data register before the program ends by the signal, as a crash does, core dump and all.
TEST(ProgramCrash, LeavesEveryControllerInputLowAndStillEndsByTheSignal) {
    for (const int crash : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(crash);
        // Under the sanitizers, their own crash report stays out of the way of the program's handler.
        auto environment = onTheFakePort();
        environment["ASAN_OPTIONS"] += ":handle_segv=0:handle_abort=0";
        ProgramRun run({"--port", "ppdev"}, environment);
        ASSERT_TRUE(run.waitForRequest("PPRSTATUS 120", 60s)) << run.finish(1s).err;
        ASSERT_TRUE(run.waitForRequest("PPWDATA 112", 60s));
        run.signal(crash);
        const auto ending = run.finish(60s);
        EXPECT_FALSE(ending.exited);
        EXPECT_EQ(ending.signal, crash);
        const auto requests = run.portRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), "PPWDATA 0") << "the last gasp is the last request";
    }
}

// Waits for the program's end: status 0, and on the port 0 as the last write, then the port released.
void expectCleanEnd(ProgramRun& run) {
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 0) << ending.err;
    const auto requests = run.portRequests();
    const auto zero = std::find(requests.begin(), requests.end(), "PPWDATA 0");
    ASSERT_NE(zero, requests.end()) << "no write of 0";
    EXPECT_EQ(std::vector<std::string>(zero, requests.end()),
              (std::vector<std::string>{"PPWDATA 0", "PPGETMODES", "PPRELEASE", "close"}))
        << "0 is the last write, then the port is released";
}

// A termination signal at each step of the start-up: after the port's claim, right at the reset write,
// at the first scan tick's read. The run still ends with the shutdown's write of 0 and the port released.
TEST(ProgramSignalAtStartUp, EndsWithZeroOnTheDataRegisterAndThePortReleased) {
    for (const char* step : {"PPCLAIM", "PPWDATA 112", "PPRSTATUS 120"}) {
        SCOPED_TRACE(step);
        ProgramRun run({"--port", "ppdev"}, onTheFakePort({{"FAKE_PARPORT_SIGNAL_AT", step}}));
        expectCleanEnd(run);
    }
}

// Standard error a pipe that nobody reads any more: the error report's write fails, but the run ends
// as reported (status 2) and lets go of the port, instead of dying of SIGPIPE.
TEST(ProgramSignalAtStartUp, AClosedStandardErrorDoesNotKillTheErrorReport) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]); // nobody reads
    ProgramRun run({"--port", "ppdev"}, onTheFakePort({{"FAKE_PARPORT_UNPLUG_AFTER", "3"}}), false,
                   pipeFds[1]);
    ::close(pipeFds[1]);
    // The pulled adapter ends the run with error 999: the driver lets go of the port, the report is
    // written to the dead pipe and shown in its box, which a TERM then closes.
    // The report is written in the same handler, right after the port is closed.
    ASSERT_TRUE(run.waitForRequest("close", 60s)) << "the failed read did not end the run";
    run.signal(SIGTERM);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << "not killed by SIGPIPE";
    EXPECT_EQ(ending.status, 2);
    const auto requests = run.portRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), "close");
}

// A termination signal that comes as the pulled adapter is let go, before the run's error report can
// show: the program ends with the run's error status, instead of opening a report that nobody will close.
TEST(ProgramSignalAtStartUp, ASignalBeforeTheErrorReportShowsEndsTheProgram) {
    ProgramRun run({"--port", "ppdev"},
                   onTheFakePort({{"FAKE_PARPORT_UNPLUG_AFTER", "3"}, {"FAKE_PARPORT_SIGNAL_AT", "close"}}));
    const auto ending = run.finish(30s);
    EXPECT_TRUE(ending.exited) << "still open 30 s after the signal: " << ending.err;
    EXPECT_EQ(ending.status, 2) << ending.err;
    EXPECT_THAT(ending.err, HasSubstr("Run-time error '999'"));
}

class ProgramSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignalTest, ShutdownWritesZeroToTheDataRegisterBeforeReleasingThePort) {
    ProgramRun run({"--port", "ppdev"}, onTheFakePort());
    ASSERT_TRUE(run.waitForRequest("PPWDATA 112", 60s)) << run.finish(1s).err;
    ASSERT_TRUE(run.waitForRequest("PPRSTATUS 120", 60s)) << "the scan ticks run";

    run.signal(GetParam());
    expectCleanEnd(run);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGINT    ? "SIGINT"
                                                : row.param == SIGTERM ? "SIGTERM"
                                                                       : "SIGHUP");
                         });

#ifdef PASTEURIZER_HAVE_MODBUS
TEST(ProgramOnModbus, ASerialPortThatIsNotThereEndsTheStartWithTheCauseAndTheFix) {
    ProgramRun run({"--port", "modbus-rtu:/dev/ttyUSB-none:9600"},
                   {{"QT_QPA_PLATFORM", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 1) << ending.err;
    EXPECT_THAT(ending.err,
                HasSubstr("pasteurizer-sim: the port driver did not start: /dev/ttyUSB-none does not "
                          "exist: plug in the USB serial adapter"));
}

TEST(ProgramOnModbus, AControllerOnTheNetworkFillsTheTankAndTheWindowsNumbersComeBack) {
    // Port 0: the system chooses a free one, and the program says which.
    ProgramRun run({"--port", "modbus:127.0.0.1:0"},
                   {{"QT_QPA_PLATFORM", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
    const std::string listening = "pasteurizer-sim: listening on 127.0.0.1:";
    const auto line = run.waitForErrorLine(listening, 60s);
    ASSERT_TRUE(line && line->starts_with(listening)) << run.finish(1s).err;
    const int port = std::stoi(line->substr(listening.size()));
    ASSERT_GT(port, 0) << *line;
    modbus_t* plc = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(plc, 5, 0);
    // Real time, bounded: the program needs a moment to start and ticks every 60 ms.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto until = [&deadline](const auto& done) {
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_EQ(modbus_connect(plc), 0) << "the program listens before it says so";

    std::uint16_t registers[4]{};
    const auto readRegisters = [&] { return modbus_read_input_registers(plc, 0, 4, registers) == 4; };
    EXPECT_TRUE(until([&] { return readRegisters() && registers[0] == 112 && registers[2] == 70; }))
        << "the reset image and 70 degrees; got " << registers[0] << ", " << registers[2];
    ASSERT_EQ(modbus_write_bit(plc, 1, 1), 1) << "open the inlet valve";
    EXPECT_TRUE(until([&] { return readRegisters() && registers[1] >= 3; }))
        << "the level rises: " << registers[1];
    std::uint8_t coils[4]{};
    ASSERT_EQ(modbus_read_bits(plc, 0, 4, coils), 4);
    EXPECT_EQ(std::vector<int>(coils, coils + 4), (std::vector<int>{0, 1, 0, 0}));

    // The START coil: the operator's START pulse comes out on D0, discrete input 0.
    ASSERT_EQ(modbus_write_bit(plc, 4, 1), 1);
    std::uint8_t start = 0;
    EXPECT_TRUE(until([&] { return modbus_read_input_bits(plc, 0, 1, &start) == 1 && start == 1; }))
        << "the START pulse on D0";

    modbus_close(plc);
    modbus_free(plc);
    run.signal(SIGTERM);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 0) << ending.err;
}

// The START coil in a headless run, over TCP and on a serial line: the write presses START as the
// window's button does, so the pulse comes out on D0 (discrete input 0) and the trace has the press.
class ProgramHeadlessStartCoil : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramHeadlessStartCoil, PressesStartAsTheWindowsButtonDoes) {
    const bool serial = std::string(GetParam()) == "rtu";
    modbus::testing::PtyPair line;
    if (serial) {
        ASSERT_TRUE(line.ready()) << line.failure();
    }
    char folder[] = "/tmp/pasteurizer-start-coil-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string trace = std::string(folder) + "/trace.csv";
    // The run's own press comes an hour in: within the test, only the coil presses START.
    ProgramRun run({"--headless", "--press-start", "3600s", "--record", trace, "--port",
                    serial ? "modbus-rtu:" + line.simulator() + ":115200" : "modbus:127.0.0.1:0"},
                   {{"SDL_AUDIODRIVER", "dummy"}});
    const std::string ready =
        serial ? "pasteurizer-sim: serving Modbus RTU" : "pasteurizer-sim: listening on ";
    const auto said = run.waitForErrorLine(ready, 60s);
    ASSERT_TRUE(said) << run.finish(1s).err;
    modbus_t* plc = serial ? modbus_new_rtu(line.master().c_str(), 115200, 'E', 8, 1)
                           : modbus_new_tcp("127.0.0.1", std::stoi(said->substr(said->rfind(':') + 1)));
    ASSERT_NE(plc, nullptr);
    modbus_set_slave(plc, 1);
    modbus_set_response_timeout(plc, 1, 0);
    ASSERT_EQ(modbus_connect(plc), 0) << modbus_strerror(errno);

    // Real time, bounded: the run's first ticks, then the pulse of at least half a second.
    std::uint8_t d0 = 0;
    bool written = false;
    bool pulse = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !pulse && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        written = written || modbus_write_bit(plc, 4, 1) == 1;
        pulse = written && modbus_read_input_bits(plc, 0, 1, &d0) == 1 && d0 == 1;
    }
    modbus_close(plc);
    modbus_free(plc);
    EXPECT_TRUE(written) << "the write of the START coil was answered";
    EXPECT_TRUE(pulse) << "the START pulse on D0";

    run.signal(SIGTERM);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited && ending.status == 0) << ending.err;
    const std::string recorded = testing::readFile(trace);
    std::size_t presses = 0;
    for (auto at = recorded.find("START pressed"); at != std::string::npos;
         at = recorded.find("START pressed", at + 1)) {
        ++presses;
    }
    EXPECT_EQ(presses, 1U) << "the trace has the press, once:\n" << recorded.substr(0, 2000);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Ports, ProgramHeadlessStartCoil, ::testing::Values("tcp", "rtu"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param);
                         });

// The program of a PLC on a serial line: each scan reads the inputs and the registers, moves through
// the batch's phases and writes the four outputs; START by the coil.
struct SerialLineController {
    enum Phase { wait, fill, heat, cool, drain, done };

    // One scan; false when a read failed (the program still starting, or an answer late on a loaded
    // machine): the master drops what is left of it on the line and asks again next scan.
    bool scan(modbus_t* plc) {
        if (modbus_read_input_bits(plc, 0, 8, inputs) != 8 ||
            modbus_read_input_registers(plc, 0, 4, registers) != 4) {
            modbus_flush(plc);
            return false;
        }
        maxLevel = std::max(maxLevel, int{registers[1]});
        const Phase before = phase;
        if (phase == wait && inputs[0] == 0) {
            modbus_write_bit(plc, 4, 1); // the START coil, pressed until the pulse shows on D0
        } else if (phase == wait) {
            phase = fill;
        } else if (phase == fill && inputs[3] != 0) {
            phase = heat;
        } else if (phase == heat && inputs[2] != 0) {
            phase = cool;
        } else if (phase == cool && inputs[2] == 0) {
            phase = drain;
        } else if (phase == drain && inputs[3] == 0 && registers[1] == 0) {
            phase = done;
        }
        if (phase != before) {
            static constexpr const char* names[] = {"wait", "fill", "heat", "cool", "drain", "done"};
            phases.emplace_back(names[phase]);
        }
        const std::uint8_t coils[4]{phase == drain, phase == fill, phase == heat, phase == cool};
        modbus_write_bits(plc, 0, 4, coils);
        return true;
    }

    Phase phase = wait;
    std::vector<std::string> phases;
    std::uint8_t inputs[8]{};
    std::uint16_t registers[4]{};
    int maxLevel = 0;
};

// A PLC on a serial line runs a whole batch through the program: START by the coil, the four phases
// from the sensors it reads, and the tank drained at the end.
TEST(ProgramOnModbus, AControllerOnASerialLineRunsAWholeBatch) {
    modbus::testing::PtyPair line;
    ASSERT_TRUE(line.ready()) << line.failure();
    ProgramRun run({"--port", "modbus-rtu:" + line.simulator() + ":115200"},
                   {{"QT_QPA_PLATFORM", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
    modbus_t* plc = modbus_new_rtu(line.master().c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(plc, nullptr);
    modbus_set_slave(plc, 1);
    modbus_set_response_timeout(plc, 1, 0);
    ASSERT_EQ(modbus_connect(plc), 0) << modbus_strerror(errno);

    // One scan every 20 ms: real time, bounded by the batch's length.
    SerialLineController controller;
    int failedReads = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (controller.phase != SerialLineController::done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        failedReads += controller.scan(plc) ? 0 : 1;
    }
    modbus_close(plc);
    modbus_free(plc);

    EXPECT_EQ(controller.phases, (std::vector<std::string>{"fill", "heat", "cool", "drain", "done"}))
        << failedReads << " reads failed";
    EXPECT_GE(controller.maxLevel, 15) << "filled to the level sensor";
    EXPECT_EQ(controller.registers[0], 112) << "D4, D5, D6 as after a reset; no level, no limit, no START";
    EXPECT_EQ(controller.registers[1], 0) << "the tank drained";
    run.signal(SIGTERM);
    const auto ending = run.finish(60s);
    EXPECT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 0) << ending.err;
}
#endif

} // namespace
} // namespace pasteurizer
