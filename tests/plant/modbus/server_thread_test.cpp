// The Modbus servers on a thread of their own, as the program runs them: a controller is answered while
// the plant's thread only reads and writes the port, the watchdog turns outputs off on the server's own
// time, START is pressed from the server's thread, and stop() ends the thread with the connections.

#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/server_thread.h"
#include "plant/signal_map.h"
#include "tests/plant/modbus/server_fixture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <mutex>
#include <thread>

namespace pasteurizer::modbus::testing {
namespace {

using namespace std::chrono_literals;

// The server's lines, written on its thread and read on the test's.
class SharedLog final : public LogSink {
public:
    void line(std::string_view text) override {
        const std::lock_guard lock(m_lock);
        m_lines.emplace_back(text);
    }
    [[nodiscard]] std::vector<std::string> lines() const {
        const std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A libmodbus client, as a PLC's runtime would be.
class Client {
public:
    explicit Client(std::uint16_t port)
        : m_context(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_response_timeout(m_context, 2, 0);
        m_connected = modbus_connect(m_context) == 0;
    }
    ~Client() {
        modbus_close(m_context);
        modbus_free(m_context);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] bool writeCoil(int coil, bool on) {
        return modbus_write_bit(m_context, coil, on ? 1 : 0) == 1;
    }
    /// Discrete inputs 0-7 as a byte; -1 when no answer came.
    [[nodiscard]] int inputs() {
        std::array<std::uint8_t, 8> bits{};
        if (modbus_read_input_bits(m_context, 0, 8, bits.data()) != 8) {
            return -1;
        }
        int byte = 0;
        for (int i = 0; i < 8; ++i) {
            byte |= bits[static_cast<std::size_t>(i)] << i;
        }
        return byte;
    }
    /// True when the server has closed the connection: a request gets no answer.
    [[nodiscard]] bool closedByTheServer() {
        std::array<std::uint16_t, 1> value{};
        return modbus_read_registers(m_context, 0, 1, value.data()) < 0;
    }

private:
    modbus_t* m_context;
    bool m_connected = false;
};

// Waits up to two seconds for `holds`, looking every millisecond: the server's thread works on its own.
template <typename Condition> bool soon(Condition holds) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ThreadedServer : public ::testing::Test {
protected:
    void start(std::optional<std::chrono::milliseconds> watchdog = std::nullopt,
               std::function<void()> startButton = {}) {
        ModbusSettings settings;
        settings.listen = *parseEndpoint("127.0.0.1:0");
        settings.watchdog = watchdog;
        server = std::make_unique<ModbusPortDriver>(std::move(settings), thread, clock);
        server->setLog(&log);
        server->setStartButton(std::move(startButton)); // before the server's thread reads it
        const auto serverStarted = server->start();
        ASSERT_TRUE(serverStarted) << serverStarted.error().message();
    }

    /// The status byte as the plant's thread reads it.
    std::uint32_t status() {
        std::uint32_t value = 0;
        EXPECT_TRUE(server->read(signal::statusRegister, value));
        return value;
    }

    SteadyClock clock;
    ServerThread thread{clock};
    SharedLog log;
    std::unique_ptr<ModbusPortDriver> server;
};

TEST_F(ThreadedServer, AnswersWhileThePlantOnlyReadsAndWritesThePort) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(server->write(signal::dataRegister, 0x0C));
    Client plc(server->boundPort());
    ASSERT_TRUE(plc.connected());
    EXPECT_EQ(plc.inputs(), 0x0C) << "the data byte the plant wrote";
    EXPECT_EQ(server->connection(),
              "Modbus TCP 127.0.0.1:" + std::to_string(server->boundPort()) + ", 1 controller connected");
    EXPECT_EQ(status(), 0x78U) << "nothing written yet";
    ASSERT_TRUE(plc.writeCoil(1, true));
    // The write takes effect as its answer leaves: the plant may read it a moment after the client has
    // its answer, never a tick later.
    EXPECT_TRUE(soon([this] { return status() == 0x58U; })) << "the inlet valve";
    ASSERT_TRUE(server->write(signal::dataRegister, 0x08));
    EXPECT_EQ(plc.inputs(), 0x08);
}

TEST_F(ThreadedServer, TheWatchdogTurnsOutputsOffOnTheServersOwnTime) {
    ASSERT_NO_FATAL_FAILURE(start(30ms));
    Client plc(server->boundPort());
    ASSERT_TRUE(plc.writeCoil(2, true));
    EXPECT_TRUE(soon([this] { return status() == 0x78U; })) << "the heater went off";
    // Told by the server's thread, though nothing came in and the plant asked nothing.
    EXPECT_TRUE(soon([this] {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(),
                         "watchdog: no output write for 30 ms; the outputs read as off") != lines.end();
    }));
}

TEST_F(ThreadedServer, StartIsPressedOnTheServersThread) {
    std::atomic<int> presses{0};
    std::atomic<bool> onThisThread{false};
    const auto tests = std::this_thread::get_id();
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt, [&] {
        onThisThread = onThisThread || std::this_thread::get_id() == tests;
        ++presses;
    }));
    Client hmi(server->boundPort());
    ASSERT_TRUE(hmi.writeCoil(4, true));
    EXPECT_TRUE(soon([&presses] { return presses.load() == 1; })) << "pressed once the answer has left";
    EXPECT_FALSE(onThisThread.load());
}

TEST_F(ThreadedServer, StopEndsTheThreadAndEveryConnectionAndStartServesAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::uint16_t first = server->boundPort();
    Client plc(first);
    ASSERT_TRUE(plc.writeCoil(0, true));
    server->stop();
    std::uint32_t value = 0;
    EXPECT_FALSE(server->read(signal::statusRegister, value)) << "a stopped server serves no read";
    EXPECT_TRUE(plc.closedByTheServer());
    const auto serverStarted = server->start();
    ASSERT_TRUE(serverStarted) << serverStarted.error().message();
    Client again(server->boundPort());
    EXPECT_EQ(again.inputs(), 0);
    EXPECT_EQ(status(), 0x78U) << "a new start begins with nothing connected";
}

} // namespace
} // namespace pasteurizer::modbus::testing
