#pragma once

#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/network.h"
#include "plant/modbus/slave_driver.h"
#include "plant/modbus/socket_watch.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// libmodbus's types, kept out of the users of this header. The names are the library's own.
struct _modbus; // NOLINT(bugprone-reserved-identifier)

namespace pasteurizer::modbus {

/// How the Modbus TCP server listens and whom it lets in.
struct ModbusSettings {
    /// Where to listen; this machine only unless an address is given.
    Endpoint listen = defaultEndpoint();
    /// Peers allowed to connect. Empty: loopback peers only, and listening beyond loopback refuses to start.
    std::vector<Network> allow;
    /// Outputs not written again within this time read as off, like a pulled cable. None: no watchdog.
    std::optional<std::chrono::milliseconds> watchdog;
    /// Connections served at once. A newcomer when all are taken closes one that has never sent a request
    /// the map answered, the oldest of them, or else the one idle the longest.
    std::size_t maxConnections = 8;
    /// A connection that sends no complete request within this time is closed. Zero: never.
    std::chrono::seconds idleTimeout{60};
    /// True: outputs stay as last written when their writer disconnects (the watchdog still applies).
    /// False: they read as off at once, as after a pulled cable.
    bool holdOutputs = false;
};

/// The plant's port served as a Modbus TCP server: the controller, a Modbus client, writes its four
/// outputs and reads its inputs, in the register map of ModbusSlave, with its safety rules.
///
/// Any unit identifier is answered. An address outside the map gets exception 02, an unknown function
/// exception 01, a malformed request exception 03, a broken frame a closed connection. Each connection
/// is a master of its own: the outputs read as off when the one that wrote them last disconnects.
///
/// start() and stop() hand the sockets to the SocketWatch, whose thread (the server's, ServerThread)
/// calls service() when one has input and serviceTimers() once nextDeadline() has passed, from start()
/// until stop(). No call blocks, whatever the clients send. read(), write() and connection() may come
/// from another thread (the scan's) meanwhile: they touch only what crosses without a lock.
class ModbusPortDriver final : public SlaveDriver {
public:
    ModbusPortDriver(ModbusSettings settings, SocketWatch& watch, const MonotonicClock& clock);
    ~ModbusPortDriver() override;

    /// Binds and listens; the Failure says why when it cannot.
    [[nodiscard]] Expected<void> start() override;
    /// Closes every connection and the listening socket.
    void stop() override;
    /// "Modbus TCP 127.0.0.1:1502, 1 controller connected": where it listens and the live connections.
    [[nodiscard]] std::string connection() const override;
    void describeConnection(std::string& text) const override;

    /// Called by the event loop when a watched socket has input: accepts or answers what has arrived.
    void service(int fd) override;

    /// When serviceTimers() has work next, on the driver's clock; none while nothing waits for time.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextDeadline() const override;
    /// Called by the event loop once nextDeadline() has passed (calling it early is harmless): closes
    /// connections idle beyond the idle timeout.
    void serviceTimers() override;

    /// The port it listens on (the one the system chose when the settings asked for port 0); 0 when stopped.
    [[nodiscard]] std::uint16_t boundPort() const { return m_boundPort; }

private:
    // A request can be up to 260 bytes; room for two lets a read never split work across calls needlessly.
    static constexpr std::size_t bufferSize = 520;

    struct Connection {
        int fd = -1;
        std::uint64_t serial = 0;
        std::chrono::steady_clock::time_point lastRequest; // or the time it was accepted
        bool served = false; // it has sent a request the register map answered: a client, not a bystander
        std::string peer;    // "ADDRESS:PORT", for the log
        std::size_t size = 0;
        std::array<std::uint8_t, bufferSize> buffer{};
    };

    void acceptPending();
    [[nodiscard]] bool makeRoom();
    void closeHungUp();
    void receive(Connection& connection);
    [[nodiscard]] bool answer(Connection& connection, const std::uint8_t* frame, std::size_t length);
    [[nodiscard]] std::optional<std::size_t> indexOf(std::uint64_t serial) const;
    void close(std::size_t index, std::string_view why);
    [[nodiscard]] bool allowed(const IpAddress& peer) const;
    [[nodiscard]] bool serving() const override { return m_running.load(std::memory_order_acquire); }

    ModbusSettings m_settings;
    std::string m_where; // "127.0.0.1:1502" once listening, for connection()

    std::atomic<bool> m_running{false};
    std::atomic<std::size_t> m_connected{0}; // m_connections.size(), for connection() on any thread
    int m_listener = -1;
    std::uint16_t m_boundPort = 0;
    _modbus* m_context = nullptr;
    std::vector<Connection> m_connections;
    std::uint64_t m_nextSerial = 1;
};

} // namespace pasteurizer::modbus
