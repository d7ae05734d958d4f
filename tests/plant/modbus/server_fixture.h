#pragma once

#include "plant/modbus/modbus_port_driver.h"
#include "plant/signal_map.h"
#include "tests/plant/modbus/poll_loop.h"
#include "tests/plant/modbus/raw_client.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::modbus::testing {

/// The status byte with no controller connected: every output off.
inline constexpr std::uint8_t nothingConnected = 0x78;

/// Fixed numbers for input registers 1-3.
struct FixedReadings final : PlantReadings {
    [[nodiscard]] std::int32_t level() const override { return levelSteps; }
    [[nodiscard]] std::int32_t temperature() const override { return degrees; }
    [[nodiscard]] std::int32_t pasteurizingSeconds() const override { return seconds; }
    std::int32_t levelSteps = 0;
    std::int32_t degrees = 0;
    std::int32_t seconds = 0;
};

/// The server's lines for the user, as they came.
struct RecordingLog final : LogSink {
    void line(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

/// A server on a free loopback port, its loop and a hand-moved clock.
class ModbusServer : public ::testing::Test {
protected:
    static ModbusSettings loopbackSettings() {
        ModbusSettings settings;
        settings.listen = *parseEndpoint("127.0.0.1:0");
        return settings;
    }

    void start(ModbusSettings settings = loopbackSettings()) {
        server = std::make_unique<ModbusPortDriver>(std::move(settings), loop, clock);
        server->setLog(&log);
        const auto serverStarted = server->start();
        ASSERT_TRUE(serverStarted) << serverStarted.error().message();
        port = server->boundPort();
    }

    /// The status byte as the plant's next scan tick reads it.
    std::uint32_t status() {
        std::uint32_t value = 0;
        EXPECT_TRUE(server->read(signal::statusRegister, value));
        return value;
    }

    ManualMonotonicClock clock;
    PollLoop loop{clock};
    RecordingLog log;
    std::unique_ptr<ModbusPortDriver> server;
    std::uint16_t port = 0;
};

} // namespace pasteurizer::modbus::testing
