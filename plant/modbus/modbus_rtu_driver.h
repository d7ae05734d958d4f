#pragma once

#include "plant/modbus/line_reader.h"
#include "plant/modbus/modbus_slave.h"
#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/slave_driver.h"
#include "plant/modbus/socket_watch.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// libmodbus's type, kept out of the users of this header. The name is the library's own.
struct _modbus; // NOLINT(bugprone-reserved-identifier)

namespace pasteurizer::modbus {

/// The serial line and the simulator's place on it.
struct SerialSettings {
    /// The serial port: /dev/ttyUSB0, /dev/ttyS0, /dev/serial/by-id/...
    std::string device;
    /// Bits per second.
    int baud = 19200;
    /// 'E' (even), 'O' (odd) or 'N' (none); the Modbus serial line's default is even.
    char parity = 'E';
    /// 1 or 2. The standard asks for 2 without parity, so that a character stays 11 bits long.
    int stopBits = 1;
    /// The simulator's unit (slave) address, 1-247.
    int unit = 1;
    /// When the outputs written stop counting.
    SafetyRules rules;
};

/// Counts of what came in on the line, for the curious and for tests.
struct LineCounts {
    std::uint64_t received = 0;   // bytes that came in
    std::uint64_t answered = 0;   // requests to this unit, answered (or carried out, when broadcast)
    std::uint64_t crcErrors = 0;  // frames whose check sum was wrong: ignored
    std::uint64_t malformed = 0;  // fragments and frames that cannot be a request: ignored
    std::uint64_t otherUnits = 0; // requests to other slaves on the line: ignored
};

/// The plant's port served as a Modbus RTU slave on a serial line (RS-485 or RS-232), with the register
/// map and the safety rules of ModbusSlave. The master (the controller) writes the outputs and reads
/// the inputs; as on the line there is no connection, only the watchdog turns outputs off once written.
///
/// The frames are found by their length, from the function code, and checked by their CRC; a frame with
/// a wrong CRC, a fragment and a request for another unit are ignored, as the standard asks, and
/// counted. Unit 0 (broadcast) writes are carried out without an answer.
///
/// The line is read on a thread of its own, which stamps the bytes as they arrive: the silence that ends
/// a frame is timed on the line, however late the server takes them. The requests are answered as for
/// the TCP server: the SocketWatch's thread (the server's) watches the reader and calls service() when
/// bytes wait, from start() until stop(); read(), write() and connection() may come from the scan's
/// thread meanwhile. When the line goes away (a USB adapter pulled), read() and write() fail from then
/// on, and the plant's logic ends the run.
class ModbusRtuDriver final : public SlaveDriver {
public:
    ModbusRtuDriver(SerialSettings settings, SocketWatch& watch, const MonotonicClock& clock);
    ~ModbusRtuDriver() override;

    /// Opens and sets up the serial line; the Failure gives the cause and the fix when it cannot.
    [[nodiscard]] Expected<void> start() override;
    /// Closes the line.
    void stop() override;
    /// "Modbus RTU unit 1 on /dev/ttyUSB0, 19200 8E1".
    [[nodiscard]] std::string connection() const override { return m_connection; }
    void describeConnection(std::string& text) const override { text.assign(m_connection); }

    void service(int fd) override;
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextDeadline() const override;
    void serviceTimers() override;

    /// Why the serial line went away while it was served ("The serial line /dev/ttyUSB0 is gone (...):
    /// ..."); empty while it is there. Any thread.
    [[nodiscard]] std::string lineGone() const;
    /// What came in on the line since start().
    [[nodiscard]] const LineCounts& counts() const { return m_counts; }
    /// The silence that ends a frame on this line: 3.5 characters, at least the standard's 1.75 ms.
    [[nodiscard]] std::chrono::microseconds frameGap() const;

private:
    // The longest RTU frame: address, 253 bytes of PDU, CRC.
    static constexpr std::size_t maxFrame = 256;

    [[nodiscard]] Expected<void> open();
    void takeArrived();
    void take(const std::uint8_t* bytes, std::size_t count, std::chrono::steady_clock::time_point at);
    void frames();
    void handle(const std::uint8_t* frame, std::size_t length);
    void lose(const std::string& why);
    void drop();
    [[nodiscard]] bool serving() const override { return m_running && !m_lost; }

    SerialSettings m_settings;
    std::string m_connection; // "Modbus RTU unit 1 on /dev/ttyUSB0, 19200 8E1"

    _modbus* m_context = nullptr;
    int m_fd = -1;
    LineReader m_reader;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lost{false}; // set by the server's thread, read by the scan's
    std::string m_lostWhy;           // written by the server's thread before m_lost

    std::array<std::uint8_t, maxFrame> m_buffer{};
    std::size_t m_size = 0;
    bool m_skipping = false; // after a bad frame: everything until the next silence is dropped
    std::chrono::steady_clock::time_point m_lastByte; // when it arrived
    LineCounts m_counts;
};

/// The Modbus CRC-16 of `length` bytes, as it goes on the line: low byte first.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);

} // namespace pasteurizer::modbus
