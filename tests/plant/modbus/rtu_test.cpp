// The serial-line slave as a master on the line sees it: its own unit answered, other units, broken
// frames and CRC errors ignored; the watchdog after silence; a port that will not open, with the cause
// and the fix; a line that goes away mid-run.

#include "plant/modbus/modbus_rtu_driver.h"
#include "plant/signal_map.h"
#include "tests/plant/modbus/poll_loop.h"
#include "tests/plant/modbus/pty_pair.h"
#include "tests/plant/modbus/server_fixture.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pasteurizer::modbus::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8U));
    return frame;
}

/// The master's end of the line at the byte level, on the test's thread.
class LineEnd {
public:
    explicit LineEnd(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    /// Takes over an open descriptor.
    explicit LineEnd(int fd)
        : m_fd(fd) {}
    ~LineEnd() { ::close(m_fd); }
    LineEnd(const LineEnd&) = delete;
    LineEnd& operator=(const LineEnd&) = delete;

    void send(const Bytes& bytes) const { (void)!::write(m_fd, bytes.data(), bytes.size()); }

    /// Turns the loop until `expected` bytes came back or `rounds` quiet rounds passed; what came.
    Bytes await(PollLoop& loop, WatchedDriver& slave, std::size_t expected, int rounds = 20) {
        Bytes got;
        for (int quiet = 0; quiet < rounds && got.size() < expected;) {
            if (loop.runOnce(slave, 5) == 0) {
                ++quiet;
            }
            pollfd p{m_fd, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
                std::array<std::uint8_t, 256> chunk{};
                const ssize_t n = ::read(m_fd, chunk.data(), chunk.size());
                if (n <= 0) {
                    break;
                }
                got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            }
        }
        return got;
    }

private:
    int m_fd;
};

class ModbusRtu : public ::testing::Test {
protected:
    // A line that could not be made fails the test with socat's reason before its body runs.
    void SetUp() override { ASSERT_TRUE(line.ready()) << line.failure(); }

    void start(SerialSettings settings = {}) {
        settings.device = line.simulator();
        slave = std::make_unique<ModbusRtuDriver>(settings, loop, clock);
        slave->setLog(&log);
        const auto slaveStarted = slave->start();
        ASSERT_TRUE(slaveStarted) << slaveStarted.error().message();
        master = std::make_unique<LineEnd>(line.master());
    }

    /// The status byte as the plant's next scan tick reads it, the server's timers serviced as they fall
    /// due on its own thread meanwhile.
    std::uint32_t status() {
        loop.serviceDueTimers(*slave);
        std::uint32_t value = 0;
        EXPECT_TRUE(slave->read(signal::statusRegister, value));
        return value;
    }

    /// Sends bytes and turns the loop until the slave has taken them all (bounded), so that a silence
    /// on its clock can only come after them.
    void send(const Bytes& bytes) {
        sent += bytes.size();
        master->send(bytes);
        for (int round = 0; round < 400 && slave->counts().received < sent; ++round) {
            loop.runOnce(*slave, 5);
        }
        ASSERT_EQ(slave->counts().received, sent) << "the line did not deliver";
    }

    /// The silence after a frame, on the slave's clock.
    void silence() {
        clock.time += std::chrono::seconds(1);
        loop.runOnce(*slave, 0);
    }

    PtyPair line;
    ManualMonotonicClock clock;
    PollLoop loop{clock};
    RecordingLog log;
    std::unique_ptr<ModbusRtuDriver> slave;
    std::unique_ptr<LineEnd> master;
    std::uint64_t sent = 0;
};

TEST_F(ModbusRtu, AnswersItsOwnUnitAndIgnoresWhatTheStandardSaysToIgnore) {
    struct Case {
        const char* name;
        Bytes sent;   // whole frames, CRC included
        Bytes answer; // without its CRC; empty: none
        LineCounts after;
    };
    const Bytes readStatus = withCrc({1, 0x03, 0, 0, 0, 1});
    // The frame with its CRC's high byte, the last, with one bit flipped. (Built as a new frame: GCC 12
    // takes an element access into a copied vector for a possible null dereference.)
    const Bytes badCrc = [&readStatus] {
        Bytes frame(readStatus.begin(), readStatus.end() - 1);
        frame.push_back(static_cast<std::uint8_t>(readStatus[readStatus.size() - 1] ^ 0x01U));
        return frame;
    }();
    const std::vector<Case> cases{
        {"the status byte", readStatus, {1, 0x03, 2, 0, nothingConnected}, {0, 1, 0, 0, 0}},
        {"another unit", withCrc({2, 0x03, 0, 0, 0, 1}), {}, {0, 1, 0, 0, 1}},
        {"a CRC error", badCrc, {}, {0, 1, 1, 0, 1}},
        {"the coils", withCrc({1, 0x01, 0, 0, 0, 5}), {1, 0x01, 1, 0}, {0, 2, 1, 0, 1}},
        {"an address beyond the map", withCrc({1, 0x03, 0, 1, 0, 1}), {1, 0x83, 2}, {0, 3, 1, 0, 1}},
        {"a function in the exception range", withCrc({1, 0x81, 0, 0, 0, 4}), {1, 0x81, 1}, {0, 4, 1, 0, 1}},
        {"a function without a length of its own", withCrc({1, 0x41, 9}), {1, 0xC1, 1}, {0, 5, 1, 0, 1}},
        {"a fragment", {1, 0x03, 0}, {}, {0, 5, 1, 1, 1}},
        {"a broadcast write: carried out, not answered",
         withCrc({0, 0x05, 0, 2, 0xFF, 0}),
         {},
         {0, 6, 1, 1, 1}},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    for (const Case& c : cases) {
        send(c.sent);
        const std::size_t expected = c.answer.empty() ? 1 : c.answer.size() + 2;
        Bytes got = master->await(loop, *slave, expected, 5);
        silence(); // which ends a frame that has no length of its own
        const Bytes rest = master->await(loop, *slave, expected - std::min(expected, got.size()), 5);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, c.answer.empty() ? Bytes{} : withCrc(c.answer)) << c.name;
        const LineCounts& counts = slave->counts();
        EXPECT_EQ(counts.answered, c.after.answered) << c.name;
        EXPECT_EQ(counts.crcErrors, c.after.crcErrors) << c.name;
        EXPECT_EQ(counts.malformed, c.after.malformed) << c.name;
        EXPECT_EQ(counts.otherUnits, c.after.otherUnits) << c.name;
    }
    EXPECT_EQ(status(), 0x38U) << "the broadcast switched the heater on";
}

TEST_F(ModbusRtu, AfterABadFrameTheNextFrameAfterSilenceIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(start());
    Bytes junk{1, 0x03, 0, 0, 0, 1, 0x12, 0x34, 0x55, 0x66};
    send(junk);
    EXPECT_TRUE(master->await(loop, *slave, 1, 3).empty());
    send(withCrc({1, 0x03, 0, 0, 0, 1}));
    EXPECT_TRUE(master->await(loop, *slave, 1, 3).empty()) << "no silence yet: still part of the junk";
    silence();
    send(withCrc({1, 0x03, 0, 0, 0, 1}));
    EXPECT_EQ(master->await(loop, *slave, 7), withCrc({1, 0x03, 2, 0, nothingConnected}));
    EXPECT_EQ(slave->counts().crcErrors, 1U);
}

// Junk, then 30 ms of silence, then a request: the silence ends the junk and the request is answered,
// also when the event loop was busy (a long scan tick, a repaint) as the junk came and read it late.
// The silence is timed on the line, from the bytes' arrival. Real time: the silences are what is tested.
// The master writes straight into the pseudo-terminal, without socat in between, whose own delays on a
// loaded machine would shorten the silences before they reach the line.
TEST_F(ModbusRtu, ARequestAfterJunkAnd30MsOfSilenceIsAnsweredThoughTheLoopReadsLate) {
    using std::chrono::steady_clock;
    const int masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(masterFd, 0) << "no pseudo-terminal: " << std::strerror(errno);
    LineEnd plc(masterFd);
    ASSERT_EQ(::grantpt(masterFd) | ::unlockpt(masterFd), 0) << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(::tcgetattr(masterFd, &raw), 0) << std::strerror(errno);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(masterFd, TCSANOW, &raw), 0) << std::strerror(errno);
    SteadyClock steady;
    PollLoop busyLoop(steady);
    SerialSettings settings;
    settings.device = ::ptsname(masterFd);
    ModbusRtuDriver rtu(settings, busyLoop, steady);
    const auto rtuStarted = rtu.start();
    ASSERT_TRUE(rtuStarted) << rtuStarted.error().message();
    const Bytes junk{1, 0x03, 0, 0, 0, 1, 0x12, 0x34}; // a whole read, its CRC wrong
    const Bytes request = withCrc({1, 0x03, 0, 0, 0, 1});
    const Bytes answer = withCrc({1, 0x03, 2, 0, nothingConnected});
    constexpr int rounds = 40;
    int unanswered = 0;
    for (int round = 0; round < rounds; ++round) {
        plc.send(junk);
        const auto junkSent = steady_clock::now();
        std::this_thread::sleep_until(junkSent + milliseconds(25)); // the loop is busy elsewhere
        busyLoop.runOnce(rtu, 0);
        std::this_thread::sleep_until(junkSent + milliseconds(30));
        plc.send(request);
        unanswered += plc.await(busyLoop, rtu, answer.size()) == answer ? 0 : 1;
    }
    // Timed by the loop's late reading, every one went unanswered. A machine loaded by other work can
    // now and then keep the line's reader off the processor for the whole gap, so that junk and request
    // reach it as one; that is the rare exception, not the rule.
    EXPECT_LE(unanswered, 2) << "of " << rounds << " requests after 30 ms of silence";
    EXPECT_EQ(rtu.counts().crcErrors, static_cast<std::uint64_t>(rounds)) << "each junk frame";
}

TEST_F(ModbusRtu, OutputsReadOffUntilWrittenAndAfterTheWatchdogsSilence) {
    SerialSettings settings;
    settings.rules.watchdog = milliseconds(500);
    ASSERT_NO_FATAL_FAILURE(start(settings));
    EXPECT_EQ(status(), nothingConnected);
    send(withCrc({1, 0x05, 0, 1, 0xFF, 0}));
    EXPECT_EQ(master->await(loop, *slave, 8), withCrc({1, 0x05, 0, 1, 0xFF, 0}));
    EXPECT_EQ(status(), 0x58U) << "the inlet valve";
    clock.time += milliseconds(500);
    EXPECT_EQ(status(), 0x58U);
    clock.time += milliseconds(1);
    EXPECT_EQ(status(), nothingConnected) << "silence beyond the watchdog";
    EXPECT_THAT(log.lines,
                ::testing::Contains("watchdog: no output write for 500 ms; the outputs read as off"));
}

TEST_F(ModbusRtu, ALinePulledMidRunMakesThePortFail) {
    ASSERT_NO_FATAL_FAILURE(start());
    master.reset();
    line.unplug();
    for (int round = 0; round < 50 && slave->lineGone().empty(); ++round) {
        loop.runOnce(*slave, 10);
    }
    std::uint32_t value = 0;
    EXPECT_FALSE(slave->read(signal::statusRegister, value));
    EXPECT_FALSE(slave->write(signal::dataRegister, 0));
    EXPECT_THAT(slave->lineGone(), HasSubstr("is gone"));
    EXPECT_EQ(loop.watched(), 0U) << "a hung-up line is not watched on";
}

// Runs `what` on a thread that has given up the capability to pass file permissions (root's): the
// rest of the tests keep it.
template <typename What> void withoutOverridingPermissions(What what) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        std::array<__user_cap_data_struct, 2> caps{};
        ::syscall(SYS_capget, &header, caps.data());
        caps[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
        ::syscall(SYS_capset, &header, caps.data());
        what();
    }).join();
}

TEST_F(ModbusRtu, APortThatWillNotOpenSaysWhyAndWhatToDo) {
    const auto failure = [this](const std::string& device) {
        SerialSettings settings;
        settings.device = device;
        ModbusRtuDriver driver(settings, loop, clock);
        const auto started = driver.start();
        EXPECT_FALSE(started) << device;
        return started ? std::string() : started.error().message();
    };
    EXPECT_THAT(failure("/dev/ttyUSB-none"), HasSubstr("/dev/ttyUSB-none does not exist: plug in the USB"));
    EXPECT_THAT(failure("/dev/null"), HasSubstr("/dev/null is not a serial port"));

    const int holder = ::open(line.simulator().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_THAT(failure(line.simulator()), HasSubstr("is in use by another program"));
    ::close(holder);

    const std::string target = std::filesystem::canonical(line.simulator()).string();
    struct stat before {};
    ::stat(target.c_str(), &before);
    ::chmod(target.c_str(), 0);
    std::string denied;
    withoutOverridingPermissions([&] { denied = failure(line.simulator()); });
    ::chmod(target.c_str(), before.st_mode & 07777);
    EXPECT_THAT(denied, HasSubstr("permission denied: join the dialout group"));
}

} // namespace
} // namespace pasteurizer::modbus::testing
