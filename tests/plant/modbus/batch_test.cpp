// A whole batch driven over Modbus TCP by a controller program: the START pulse seen on discrete
// input 0, the outputs written as coils, the sensors read back, through to the drained tank. Once
// with a libmodbus client, once with pymodbus, a client nobody here wrote.
//
// The controller and the plant take turns: after every controller scan the plant makes one scan tick,
// so the batch runs the same way each time, at any speed of the machine.

#include "model/pasteurizer.h"
#include "model/window_readings.h"
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/modbus_rtu_driver.h"
#include "sound/cues.h"
#include "tests/plant/modbus/poll_loop.h"
#include "tests/plant/modbus/pty_pair.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pasteurizer::modbus::testing {
namespace {

using pasteurizer::testing::Log;
using pasteurizer::testing::ManualClock;
using pasteurizer::testing::RecordingSound;
using pasteurizer::testing::RecordingWindow;
using pasteurizer::testing::testPath;

constexpr int startPressedAtTick = 5;
constexpr int ticksPerPulseTick = 8; // 60 ms scan ticks per 500 ms pulse tick

ModbusSettings loopbackSettings() {
    ModbusSettings settings;
    settings.listen = *parseEndpoint("127.0.0.1:0");
    return settings;
}

/// The simulator with its window, speakers and clock recorded, on a Modbus driver: the TCP server or
/// the serial-line slave.
template <typename Driver> struct PlantOn {
    template <typename Settings>
    explicit PlantOn(Settings settings)
        : driver(std::make_unique<Driver>(std::move(settings), loop, steady)) {}

    void load() {
        ASSERT_TRUE(plant.Form_Load());
        readings.setModel(plant.state());
        driver->setReadings(&readings);
    }

    /// One scan tick, with the operator's START press and the pulse timer at their times.
    void tick() {
        clock.now += 0.06F;
        plant.Timer1_Timer();
        ++ticks;
        if (ticks == startPressedAtTick) {
            plant.D0_Click();
        }
        if (ticks % ticksPerPulseTick == 0) {
            plant.Timer2Pulse_Timer();
        }
    }

    Log log;
    RecordingWindow window{log};
    RecordingSound sound{log};
    ManualClock clock;
    ManualMonotonicClock steady;
    PollLoop loop{steady};
    std::unique_ptr<Driver> driver;
    WindowReadings readings{window};
    Pasteurizer plant{*driver, readings, sound, clock};
    int ticks = 0;
};

using PlantOnModbus = PlantOn<ModbusPortDriver>;

/// What the controller saw during the batch.
struct Batch {
    std::vector<std::string> phases;
    bool startSeen = false;
    int maxLevel = 0;
    int maxTemperature = INT_MIN;
    int minTemperature = INT_MAX;
    std::vector<int> finalRegisters; // input registers 0-3
    int finalInputs = -1;            // discrete inputs 0-7 as a byte
    std::string error;
};

template <typename Driver> void expectDrainedBatch(const Batch& batch, const PlantOn<Driver>& bench) {
    EXPECT_EQ(batch.error, "");
    EXPECT_TRUE(batch.startSeen) << "the START pulse on discrete input 0";
    EXPECT_EQ(batch.phases, (std::vector<std::string>{"fill", "heat", "cool", "drain", "done"}));
    EXPECT_EQ(batch.maxLevel, 15) << "the valve closed on the scan that saw the level sensor";
    EXPECT_EQ(batch.maxTemperature, 160) << "the heater went off on the scan that saw the limit";
    EXPECT_EQ(batch.minTemperature, 44) << "the chiller went off on the scan that saw the limit clear";

    const std::string shownSeconds = bench.window.text(Indicator::Text_elapse).value_or("?");
    EXPECT_NE(shownSeconds, "0") << "the batch was pasteurized for some seconds";
    EXPECT_EQ(batch.finalRegisters, (std::vector<int>{112, 0, 70, std::stoi(shownSeconds)}))
        << "data byte, drained tank, 70 degrees, the seconds the window shows";
    EXPECT_EQ(batch.finalInputs, 112) << "D4, D5, D6 as after a reset; no level, no limit, no START";
    EXPECT_EQ(bench.window.text(Indicator::Text_TEMPERATURE), "70");
    EXPECT_NE(std::find(bench.sound.commands.begin(), bench.sound.commands.end(),
                        "wave " + std::string(cue::thankYou) + " x2"),
              bench.sound.commands.end())
        << "the drained tank was announced";
}

enum class Phase { wait, fill, heat, cool, drain, done };

// The controller's batch: the phase after `phase` with these inputs (D0 START, D2 limit, D3 level).
Phase nextPhase(Phase phase, const std::uint8_t (&inputs)[8]) {
    if (phase == Phase::wait && inputs[0] != 0) {
        return Phase::fill;
    }
    if (phase == Phase::fill && inputs[3] != 0) {
        return Phase::heat;
    }
    if (phase == Phase::heat && inputs[2] != 0) {
        return Phase::cool;
    }
    if (phase == Phase::cool && inputs[2] == 0) {
        return Phase::drain;
    }
    if (phase == Phase::drain && inputs[3] == 0) {
        return Phase::done;
    }
    return phase;
}

// The input registers and the discrete inputs once the batch is over.
void readFinal(modbus_t* ctx, Batch& batch) {
    std::uint16_t registers[4]{};
    std::uint8_t inputs[8]{};
    if (batch.error.empty() && modbus_read_input_registers(ctx, 0, 4, registers) == 4 &&
        modbus_read_input_bits(ctx, 0, 8, inputs) == 8) {
        batch.finalRegisters = {registers[0], registers[1], static_cast<std::int16_t>(registers[2]),
                                registers[3]};
        batch.finalInputs = 0;
        for (int bit = 0; bit < 8; ++bit) {
            batch.finalInputs |= inputs[bit] != 0 ? 1 << bit : 0;
        }
    }
}

// The controller program of the batch, on libmodbus.
void runLibmodbusController(modbus_t* ctx, Batch& batch, std::atomic<int>& scans, std::atomic<int>& ticks,
                            std::atomic<bool>& finished) {
    static constexpr const char* names[] = {"wait", "fill", "heat", "cool", "drain", "done"};
    modbus_set_response_timeout(ctx, 10, 0);
    if (modbus_connect(ctx) != 0) {
        batch.error = "cannot connect";
    }
    Phase phase = Phase::wait;
    for (int scan = 0; batch.error.empty() && scan < 2000; ++scan) {
        std::uint8_t inputs[8]{};
        std::uint16_t sensors[3]{};
        if (modbus_read_input_bits(ctx, 0, 8, inputs) != 8 ||
            modbus_read_input_registers(ctx, 1, 3, sensors) != 3) {
            batch.error = std::string("read failed: ") + modbus_strerror(errno);
            break;
        }
        const int temperature = static_cast<std::int16_t>(sensors[1]);
        batch.maxLevel = std::max(batch.maxLevel, int{sensors[0]});
        if (phase != Phase::wait) {
            batch.maxTemperature = std::max(batch.maxTemperature, temperature);
            batch.minTemperature = std::min(batch.minTemperature, temperature);
        }
        const Phase before = phase;
        phase = nextPhase(phase, inputs);
        if (phase != before) {
            if (before == Phase::wait) {
                batch.startSeen = true; // the controller left waiting on D0: START
            }
            batch.phases.emplace_back(names[static_cast<int>(phase)]);
        }
        const std::uint8_t coils[4]{phase == Phase::drain, phase == Phase::fill, phase == Phase::heat,
                                    phase == Phase::cool};
        if (modbus_write_bits(ctx, 0, 4, coils) != 4) {
            batch.error = std::string("write failed: ") + modbus_strerror(errno);
            break;
        }
        const int done = scans.fetch_add(1) + 1;
        for (int seen = ticks.load(); seen < done; seen = ticks.load()) {
            ticks.wait(seen);
        }
        if (phase == Phase::done) {
            break;
        }
    }
    readFinal(ctx, batch);
    modbus_close(ctx);
    modbus_free(ctx);
    finished = true;
}

// The batch with the controller on its own thread, taking turns with the plant's scan ticks.
template <typename Driver> void runBatch(PlantOn<Driver>& bench, modbus_t* ctx, Batch& batch) {
    std::atomic<int> scans{0};
    std::atomic<int> ticks{0};
    std::atomic<bool> finished{false};
    std::thread controller(runLibmodbusController, ctx, std::ref(batch), std::ref(scans), std::ref(ticks),
                           std::ref(finished));
    // Bounded: a controller that stops answering ends the run here, not in a hang.
    for (int round = 0; round < 200000 && !finished; ++round) {
        bench.loop.runOnce(*bench.driver, 5);
        if (scans.load() > bench.ticks) {
            bench.tick();
            ticks = bench.ticks;
            ticks.notify_one();
        }
    }
    ticks = INT_MAX;
    ticks.notify_one();
    controller.join();
}

TEST(ModbusBatch, ALibmodbusControllerRunsAWholeBatch) {
    PlantOnModbus bench(loopbackSettings());
    bench.load();
    Batch batch;
    runBatch(bench, modbus_new_tcp("127.0.0.1", bench.driver->boundPort()), batch);
    expectDrainedBatch(batch, bench);
}

TEST(ModbusBatch, AnRtuMasterRunsAWholeBatchOnASerialLine) {
    PtyPair line;
    ASSERT_TRUE(line.ready()) << line.failure();
    SerialSettings settings;
    settings.device = line.simulator();
    settings.unit = 7;
    PlantOn<ModbusRtuDriver> bench(settings);
    bench.load();
    modbus_t* master = modbus_new_rtu(line.master().c_str(), 19200, 'E', 8, 1);
    modbus_set_slave(master, 7);
    Batch batch;
    runBatch(bench, master, batch);
    expectDrainedBatch(batch, bench);
    EXPECT_EQ(bench.driver->counts().crcErrors, 0U);
    EXPECT_EQ(bench.driver->counts().malformed, 0U);
}

// The pymodbus controller as a child process: its standard output and input are the turn-taking.
class PythonController {
public:
    explicit PythonController(std::uint16_t port) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string portText = std::to_string(port);
        // The system interpreter: Debian's pymodbus is installed for it, not for others on the PATH.
        char python[] = "/usr/bin/python3";
        std::string scriptText = testPath("PYMODBUS_CONTROLLER");
        char* script = scriptText.data();
        std::vector<char> portArg(portText.begin(), portText.end());
        portArg.push_back('\0');
        char* argv[] = {python, script, portArg.data(), nullptr};
        m_spawned = posix_spawn(&m_pid, python, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }
    ~PythonController() {
        ::close(m_in);
        ::close(m_out);
        if (m_spawned && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PythonController(const PythonController&) = delete;
    PythonController& operator=(const PythonController&) = delete;

    [[nodiscard]] bool spawned() const { return m_spawned; }

    /// The next whole line it printed, when one is there; empty without waiting otherwise.
    std::optional<std::string> line() {
        pollfd p{m_out, POLLIN, 0};
        while (m_pending.find('\n') == std::string::npos && ::poll(&p, 1, 0) > 0) {
            char chunk[256];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0) {
                m_eof = true;
                break;
            }
            m_pending.append(chunk, static_cast<std::size_t>(got));
        }
        const auto end = m_pending.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string whole = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return whole;
    }

    void go() const { (void)!::write(m_in, "go\n", 3); }
    [[nodiscard]] bool ended() const { return m_eof; }

    /// Waits for it to end; its exit status.
    int exitStatus() {
        int status = -1;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_spawned = false;
    bool m_reaped = false;
    bool m_eof = false;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

TEST(ModbusBatch, APymodbusControllerRunsAWholeBatch) {
    PlantOnModbus bench(loopbackSettings());
    bench.load();
    PythonController controller(bench.driver->boundPort());
    ASSERT_TRUE(controller.spawned());
    Batch batch;
    bool done = false;
    for (int round = 0; round < 200000 && !done && !controller.ended(); ++round) {
        bench.loop.runOnce(*bench.driver, 2);
        while (const auto line = controller.line()) {
            std::istringstream words(*line);
            std::string word;
            words >> word;
            if (word == "scan") {
                bench.tick();
                controller.go();
            } else if (word == "phase") {
                words >> word;
                batch.phases.push_back(word);
            } else if (word == "done") {
                int start = 0;
                batch.finalRegisters.resize(4);
                words >> start >> batch.maxLevel >> batch.maxTemperature >> batch.minTemperature >>
                    batch.finalRegisters[0] >> batch.finalRegisters[1] >> batch.finalRegisters[2] >>
                    batch.finalRegisters[3] >> batch.finalInputs;
                batch.startSeen = start == 1;
                done = true;
            } else {
                batch.error += *line + "\n";
            }
        }
    }
    // It closes its connection before it reports: let the server see that.
    bench.loop.drain(*bench.driver);
    EXPECT_TRUE(done) << "the controller did not finish";
    EXPECT_EQ(controller.exitStatus(), 0);
    expectDrainedBatch(batch, bench);
}

} // namespace
} // namespace pasteurizer::modbus::testing
