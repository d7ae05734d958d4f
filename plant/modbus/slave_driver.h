#pragma once

#include "plant/modbus/log_sink.h"
#include "plant/modbus/modbus_slave.h"
#include "plant/modbus/monotonic_clock.h"
#include "plant/modbus/rate_limited_log.h"
#include "plant/modbus/socket_watch.h"
#include "plant/plant_readings.h"
#include "plant/port_driver.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pasteurizer::modbus {

/// What the Modbus TCP server and the RTU slave share: the plant's port over a ModbusSlave, whose
/// register map the controller reads and writes, with its safety rules, its log and its START coil.
/// Each transport finds the requests on its own sockets or line and says when it is serving.
class SlaveDriver : public PortDriver, public WatchedDriver {
public:
    ~SlaveDriver() override = default;
    SlaveDriver(const SlaveDriver&) = delete;
    SlaveDriver& operator=(const SlaveDriver&) = delete;

    /// The status register (889) gives the status byte; any other address, or a driver not serving
    /// (stopped, or its line lost), fails.
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) final;
    /// The data register (888) takes the data byte; any other address, or a driver not serving, fails.
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) final;

    /// Where input registers 1-3 come from; null (the default) reads them as 0. Must outlive the driver.
    void setReadings(const PlantReadings* readings) { m_slave.setReadings(readings); }
    /// Where the lines for the user go ("listening on 127.0.0.1:1502", ...); null (the default): nowhere.
    /// Must outlive the driver.
    void setLog(LogSink* log) { m_log.setSink(log); }
    /// What a write of 1 to the START coil calls, once per write: the operator's START button. It is
    /// called when the request has been answered, as the last thing service() does, so it may do
    /// anything a button may, stopping the driver included. Empty (the default): the coil does nothing.
    void setStartButton(std::function<void()> press) { m_slave.setStartButton(std::move(press)); }

protected:
    SlaveDriver(SafetyRules rules, SocketWatch& watch, const MonotonicClock& clock);

    /// True while reads and writes are answered from the register map.
    [[nodiscard]] virtual bool serving() const = 0;

    SocketWatch& m_watch;
    const MonotonicClock& m_clock;
    RateLimitedLog m_log;
    ModbusSlave m_slave;
};

} // namespace pasteurizer::modbus
