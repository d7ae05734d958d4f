#pragma once

#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/rate_limited_log.h"
#include "plant/plant_readings.h"
#include "run/run_feed.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// libmodbus's type, kept out of the users of this header. The name is the library's own.
struct _modbus_mapping_t; // NOLINT(bugprone-reserved-identifier)

namespace pasteurizer::modbus {

/// When the outputs a client wrote stop counting.
struct SafetyRules {
    /// Outputs not written again within this time read as off, like a pulled cable. None: no watchdog.
    std::optional<std::chrono::milliseconds> watchdog;
    /// True: outputs stay as last written when their writer goes (the watchdog still applies). False:
    /// they read as off at once, as after a pulled cable.
    bool holdOutputs = false;
};

/// What a request deserves before the register map is touched: a Modbus exception code, or 0 when it
/// is well formed and inside the map. `pdu` is the function code and its data, `length` bytes of it.
int exceptionFor(const std::uint8_t* pdu, std::size_t length);

/// The plant's port as a Modbus slave sees it, whatever carries the requests (TCP, a serial line):
///
///   coils 0-3             the controller's outputs, 1 = on: drain pump, inlet valve, heater, chiller
///   coil 4                START: writing 1 presses the operator's START button once; reads as 0
///   discrete inputs 0-7   D0-D7 as the data register last received them
///   holding register 0    the status byte (same bits and polarity as the parallel port's status register)
///   input register 0      the data byte as last written
///   input registers 1-3   level in steps, temperature in whole degrees, pasteurizing seconds
///
/// and the safety rules: until a master writes outputs, after the one that wrote them goes (unless
/// outputs are held), and when the watchdog runs out, the status byte reads as a port with nothing
/// connected (0x78).
///
/// Two threads use it: the plant's (the scan thread) reads the status byte and writes the data byte;
/// the server's does everything else. The two bytes cross without a lock: the data byte in an atomic,
/// the outputs (the status byte and when the watchdog ends them) in a triple buffer the server writes
/// and the plant reads, so that a scan never waits for a request being answered.
class ModbusSlave {
public:
    ModbusSlave(SafetyRules rules, const MonotonicClock& clock, RateLimitedLog& log);
    ~ModbusSlave();
    ModbusSlave(const ModbusSlave&) = delete;
    ModbusSlave& operator=(const ModbusSlave&) = delete;

    /// Makes the map, every output off and the data byte 0. False when out of memory.
    [[nodiscard]] bool open();
    /// Frees the map; pending START presses are dropped.
    void close();

    /// The status byte, for the plant's read of the status register: as the server last published it,
    /// or off once the watchdog's time has run out since. The plant's thread; never waits.
    [[nodiscard]] std::uint8_t status();
    /// The data byte the plant wrote. The plant's thread; never waits.
    void setData(std::uint8_t data) { m_data.store(data, std::memory_order_relaxed); }

    /// When the watchdog turns the outputs off, if it is to; the server calls serviceWatchdog() then.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;
    /// Outputs not written within the watchdog's time read as off from now on, and the log says so.
    void serviceWatchdog() { releaseOutputsIfStale(); }

    /// The map filled from the plant, for the library to answer a request checked by exceptionFor().
    [[nodiscard]] _modbus_mapping_t* prepare();
    /// After the answer to `pdu` has gone: what it wrote takes effect. `writer` names the master (a
    /// connection; never 0) so that its going can release the outputs.
    void answered(const std::uint8_t* pdu, std::uint64_t writer);
    /// The master `writer` has gone: the outputs it wrote read as off, unless they are held. True when
    /// they were its and have gone off now.
    bool writerGone(std::uint64_t writer);

    /// Presses START once for every write of 1 to the START coil answered since the last call.
    void pressStart();

    /// Where input registers 1-3 come from; null reads them as 0. Must outlive the slave.
    void setReadings(const PlantReadings* readings) { m_readings = readings; }
    /// What a write of 1 to the START coil calls (through pressStart()).
    void setStartButton(std::function<void()> press) { m_startButton = std::move(press); }

private:
    /// The outputs as the plant reads them.
    struct Outputs {
        std::uint8_t status = 0;
        bool expires = false; // the watchdog turns them off after `until`
        std::chrono::steady_clock::time_point until;
    };

    void publish();
    void fillMap();
    void takeWrite(const std::uint8_t* pdu, std::uint64_t writer);
    void releaseOutputs();
    void releaseOutputsIfStale();

    SafetyRules m_rules;
    const MonotonicClock& m_clock;
    RateLimitedLog* m_log;
    const PlantReadings* m_readings = nullptr;
    std::function<void()> m_startButton;
    _modbus_mapping_t* m_map = nullptr;

    std::uint8_t m_status;
    std::atomic<std::uint8_t> m_data{0}; // the plant's thread writes it, the server's reads it
    bool m_outputsLive = false;          // the outputs are as a master wrote them, not the released state
    std::uint64_t m_outputsWriter = 0;   // the master that last wrote outputs and is still there; 0 for none
    std::chrono::steady_clock::time_point m_outputsWritten;
    int m_startPresses = 0;          // START coil writes answered, not yet handed to the button
    TripleBuffer<Outputs> m_outputs; // the server's thread writes, the plant's reads
};

} // namespace pasteurizer::modbus
