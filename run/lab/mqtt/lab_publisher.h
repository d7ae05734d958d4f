#pragma once

#include "run/expected.h"
#include "run/lab/command_key.h"
#include "run/lab/lab_address.h"
#include "run/lab/lab_command.h"
#include "run/lab/lab_record.h"
#include "run/lab/state_pacing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace pasteurizer::lab {

/// Publishes a bench to the lab's MQTT broker (MQTT 5, libmosquitto) from a thread of its own: reads the
/// records the run's LabFeed writes into the channel, sends the state (retained, paced), the events
/// (QoS 1) and the instructor's faults (retained), keeps "online" retained on the status topic with
/// "offline" as its will, tells the run's key for sealed faults, and hands the commands it receives on.
/// The thread sleeps until a record comes, the socket wants it or the state falls due. With the broker
/// down the run goes on: it says so once, retries with a growing pause and, connected again, sends the
/// retained topics afresh.
class LabPublisher {
public:
    /// A command for the run, read and checked; called on the publisher's thread.
    using CommandSink = std::function<void(const LabCommand&)>;
    /// A line for standard error; called on the publisher's thread.
    using Say = std::function<void(const std::string&)>;
    /// The connection came up (true) or went down (false); called on the publisher's thread.
    using ConnectionSink = std::function<void(bool)>;

    LabPublisher(LabSettings settings, LabChannel& channel, CommandSink commands, Say say,
                 ConnectionSink connection = {});
    ~LabPublisher();
    LabPublisher(const LabPublisher&) = delete;
    LabPublisher& operator=(const LabPublisher&) = delete;

    /// Makes the client and starts its thread; the Failure says why when the client cannot be made (a CA
    /// file it cannot use). The broker need not be up.
    [[nodiscard]] Expected<void> start();
    /// Sends what the ring still holds and "offline", waits a moment for the broker to take it, and ends
    /// the thread. Runs once.
    void stop();

    /// Messages sent so far.
    [[nodiscard]] std::uint64_t published() const { return m_published.load(std::memory_order_relaxed); }
    [[nodiscard]] bool connected() const { return m_connected.load(std::memory_order_relaxed); }

private:
    class Bell;

    using Steady = std::chrono::steady_clock;

    void loop();
    void sleepUntil(Steady::time_point deadline);
    void service();
    void tryToConnect(Steady::time_point now);
    void lost(const std::string& reason, Steady::time_point now);
    void refused(int code, Steady::time_point now);
    void drain();
    void sendDue(Steady::time_point now);
    bool send(const std::string& leaf, const std::string& payload, int qos, bool retain, int* mid = nullptr);
    void sendState(const StateRecord& state, int qos);
    void sendRetained();
    void farewell();

    void onConnect(int code);
    void onDisconnect(int code);
    void onMessage(const mosquitto_message& message);
    void onPublish(int mid);

    LabSettings m_settings;
    LabChannel& m_channel;
    CommandSink m_commands;
    Say m_say;
    ConnectionSink m_connection;
    CommandKey m_key;
    std::unique_ptr<Bell> m_bell;

    mosquitto* m_client = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint64_t> m_published{0};

    // The publisher's thread only.
    bool m_socketOpen = false;
    bool m_triedOnce = false;
    bool m_saidDown = false;
    bool m_saidRefused = false;
    bool m_saidUp = false;
    bool m_everUp = false;
    Steady::duration m_backoff = std::chrono::milliseconds(500);
    Steady::duration m_refusedBackoff = std::chrono::seconds(2);
    Steady::time_point m_nextTry;
    std::optional<Steady::time_point> m_lostAt; // the connection was lost then, and is not back yet
    StatePacing m_pacing;
    std::optional<FaultsRecord> m_faults;
    std::uint64_t m_offlineDropped = 0; // events that came while the broker could not be reached
    ComplaintLimit m_badCommands{std::chrono::seconds(10)};
    int m_farewellMid = -1;
    bool m_farewellTaken = false;
};

} // namespace pasteurizer::lab
